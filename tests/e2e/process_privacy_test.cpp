// The shipped program keeps other processes of its user out of its memory and out of that of the
// web engine's page processes it starts: none may open their /proc/PID/mem (nor attach to them,
// which takes the same right), while the test launcher and its processes stay open to them so that
// WebDriver and the tests can drive it. Both run as one unprivileged user here, and so does the
// reader: as root the test drops to the user "nobody" for all three, since root may read any
// process. The program's data folder, WebKit's storage in it included, is closed to other users.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/process_tree.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

struct User {
  uid_t uid;
  gid_t gid;
};

// Root drops to "nobody"; anyone else stays who they are.
User unprivileged_user() {
  if (geteuid() != 0) return {geteuid(), getegid()};
  const passwd* nobody = getpwnam("nobody");
  return nobody ? User{nobody->pw_uid, nobody->pw_gid} : User{65534, 65534};
}

void become(const User& user) {
  if (geteuid() == user.uid) return;
  if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(126);
}

// A program started as `user` in a folder of its own; its output comes to this process through a
// pipe, so the test waits for its lines as they are written.
class Started {
 public:
  Started(const User& user, std::vector<std::string> argv, const std::filesystem::path& home) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      become(user);
      if (dup2(ends[1], STDOUT_FILENO) < 0 || dup2(ends[1], STDERR_FILENO) < 0) _exit(126);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    ::close(ends[1]);
    output_ = ends[0];
  }
  ~Started() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  pid_t pid() const { return pid_; }
  // Reads the program's output as it comes until the page's ready line; false when the output ends
  // first (the program and its helpers are gone) or nothing more comes for two minutes.
  bool wait_until_ready() {
    char buffer[4096];
    while (said_.find("page ready") == std::string::npos) {
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, 120'000) <= 0) return false;
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) return false;
      said_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  const std::string& log() const { return said_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string said_;
};

// What `user` gets trying to open `pid`'s memory: 0, or the error number.
int open_memory_as(const User& user, pid_t pid) {
  const pid_t reader = fork();
  if (reader == 0) {
    become(user);
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    _exit(memory >= 0 ? 0 : (errno & 0x7f));
  }
  int status = 0;
  waitpid(reader, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProcessPrivacy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    user_ = unprivileged_user();
    home_ = std::filesystem::temp_directory_path() / ("dorv-privacy-" + std::to_string(getpid()));
    for (const char* folder : {"", "data", "config", "cache", "runtime"}) {
      std::filesystem::create_directories(home_ / folder);
      ASSERT_EQ(chown((home_ / folder).c_str(), user_.uid, user_.gid), 0) << std::strerror(errno);
      chmod((home_ / folder).c_str(), 0700);
    }
  }
  void TearDown() override {
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }

  User user_{};
  std::filesystem::path home_;
};

// The process and those it started, each by the name of its program ("WebKitWebProcess"), from
// its command line: the kernel's short name is cut at 15 characters.
std::map<pid_t, std::string> processes_of(pid_t root) {
  std::map<pid_t, std::string> named;
  for (const pid_t pid : process_tree(root)) {
    std::ifstream command_line("/proc/" + std::to_string(pid) + "/cmdline");
    std::string program;
    if (std::getline(command_line, program, '\0')) {
      named.emplace(pid, std::filesystem::path(program).filename().string());
    }
  }
  return named;
}

// Every entry below `folder` (and the folder itself) with its permission bits; links not followed.
std::map<std::filesystem::path, mode_t> modes_below(const std::filesystem::path& folder) {
  std::map<std::filesystem::path, mode_t> modes;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0) modes.emplace(folder, info.st_mode & 07777);
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (::lstat(entry->path().c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
      modes.emplace(entry->path(), info.st_mode & 07777);
    }
  }
  return modes;
}

std::string listed(const std::map<std::filesystem::path, mode_t>& modes) {
  std::string text;
  char mode[8];
  for (const auto& [path, bits] : modes) {
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(bits));
    text += std::string(mode) + " " + path.string() + "\n";
  }
  return text;
}

TEST_F(ProcessPrivacy, TheShippedProgramAndItsPageProcessesAreClosedToItsOwnUserAndTheLaunchersAreNot) {
  std::filesystem::path data_folder;
  std::map<std::filesystem::path, mode_t> left_by_the_program;
  {
    Started program(user_, {DORV_PROGRAM}, home_);
    ASSERT_TRUE(program.wait_until_ready()) << "the program did not start as uid " << user_.uid << ":\n"
                                            << program.log();
    const std::map<pid_t, std::string> processes = processes_of(program.pid());
    int page_processes = 0;
    for (const auto& [pid, name] : processes) {
      const int opened = open_memory_as(user_, pid);
      // WebKit gives the network process no extension; it never holds what the page holds (the
      // secret-memory suite searches it), and it is reported here.
      if (name == "WebKitNetworkProcess") {
        RecordProperty("the network process's memory opens to the program's user", opened == 0 ? "yes" : "no");
        std::cout << "[ report   ] " << name << " (" << pid << "): " << (opened == 0 ? "open" : std::strerror(opened))
                  << "\n";
        continue;
      }
      if (name == "WebKitWebProcess") ++page_processes;
      EXPECT_EQ(opened, EACCES) << "another process of the program's user opened the memory of " << name << " (" << pid
                                << ")";
    }
    EXPECT_GE(page_processes, 1) << "the page's process was not found among the program's:\n" << program.log();

    // One folder of the program's own under the data home; the test made only the home.
    for (const auto& entry : std::filesystem::directory_iterator(home_ / "data")) data_folder = entry.path();
    ASSERT_FALSE(data_folder.empty()) << "the program made no data folder";
    const auto modes = modes_below(data_folder);
    EXPECT_EQ(modes.at(data_folder), 0700u) << listed(modes);
    ASSERT_TRUE(modes.contains(data_folder / "webview")) << listed(modes);
    EXPECT_EQ(modes.at(data_folder / "webview"), 0700u) << listed(modes);
    // What the program writes itself is private as it is made; WebKit makes its files with the
    // usual modes inside its closed folder, and they are closed at the next start.
    for (const auto& [path, bits] : modes) {
      const bool webkits = path.string().starts_with((data_folder / "webview").string() + "/");
      if (webkits) continue;
      EXPECT_EQ(bits & 077, 0u) << "open to other users: " << path << "\n" << listed(modes);
    }
    left_by_the_program = modes;
  }

  // The launcher on the program's data folder: what the program's run left is private now.
  Started launcher(user_, {DORV_TEST_LAUNCHER, "--data-dir", data_folder.string()}, home_);
  ASSERT_TRUE(launcher.wait_until_ready()) << "the launcher did not start:\n" << launcher.log();
  for (const auto& [pid, name] : processes_of(launcher.pid())) {
    EXPECT_EQ(open_memory_as(user_, pid), 0) << name << " (" << pid << ") must stay open to the tests";
  }
  const auto modes = modes_below(data_folder);
  for (const auto& [path, bits] : modes) {
    if (left_by_the_program.contains(path)) {
      EXPECT_EQ(bits & 077, 0u) << "still open to other users: " << path << "\n" << listed(modes);
    }
  }
}

}  // namespace
}  // namespace dorv::test
