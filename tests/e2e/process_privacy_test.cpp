// The shipped program keeps other processes of its user out of its memory: none may open its
// /proc/PID/mem (nor attach to it, which takes the same right), while the test launcher stays open
// to them so that WebDriver and the tests can drive it. Both run as one unprivileged user here,
// and so does the reader: as root the test drops to the user "nobody" for all three, since root may
// read any process.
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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
    for (const char* folder : {"", "data", "config", "cache", "runtime", "launcher"}) {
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

TEST_F(ProcessPrivacy, TheShippedProgramIsClosedToItsOwnUserAndTheLauncherIsNot) {
  {
    Started program(user_, {DORV_PROGRAM}, home_);
    ASSERT_TRUE(program.wait_until_ready()) << "the program did not start as uid " << user_.uid << ":\n"
                                            << program.log();
    EXPECT_EQ(open_memory_as(user_, program.pid()), EACCES)
        << "another process of the program's user opened its memory";
  }
  Started launcher(user_, {DORV_TEST_LAUNCHER, "--data-dir", (home_ / "launcher").string()}, home_);
  ASSERT_TRUE(launcher.wait_until_ready()) << "the launcher did not start:\n" << launcher.log();
  EXPECT_EQ(open_memory_as(user_, launcher.pid()), 0) << "the test launcher must stay open to the tests";
}

}  // namespace
}  // namespace dorv::test
