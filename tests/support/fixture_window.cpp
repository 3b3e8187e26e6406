/*
 * Runs a fixture program as a child process and turns what it prints into lines a test can wait
 * for. start() connects two pipes, spawns the program, starts a reader thread and succeeds only
 * after a ready line. The reader appends to lines_ under mutex_ and signals arrived_, on which the
 * waiting methods sleep. Closing the child's input asks it to quit, and the end of its output ends
 * the reader.
 */
#include "support/fixture_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <string_view>

#include "support/process_exit.h"

extern char** environ;

namespace dorv::test {

std::string FixtureWindow::program_path() { return DORV_FIXTURE_WINDOW_PATH; }
std::string FixtureWindow::entry_program_path() { return DORV_FIXTURE_ENTRY_PATH; }

std::unique_ptr<FixtureWindow> FixtureWindow::start(const FixtureWindowOptions& options) {
  std::vector<std::string> arguments{options.program.empty() ? program_path() : options.program,
                                     "--title",
                                     options.title,
                                     "--class",
                                     options.class_name,
                                     "--colour",
                                     options.colour,
                                     "--pid",
                                     std::to_string(options.process_id),
                                     "--geometry",
                                     options.geometry};
  if (!options.split_colour.empty()) arguments.insert(arguments.end(), {"--split", options.split_colour});
  if (!options.type.empty()) arguments.insert(arguments.end(), {"--type", options.type});
  if (options.iconic) arguments.push_back("--iconic");
  if (options.override_redirect) arguments.push_back("--override");
  if (options.xterm_cursor) arguments.push_back("--xterm-cursor");
  arguments.insert(arguments.end(), options.more_arguments.begin(), options.more_arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of arguments, so that vector must not change from here until the
  // spawn.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The test session turns the toolkits' accessibility bridge off for every program; one that
  // should speak on the bus goes without that switch.
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!options.accessible || !std::string_view(*variable).starts_with("NO_AT_BRIDGE="))
      environment.push_back(*variable);
  }
  environment.push_back(nullptr);

  int to_child[2], from_child[2];
  // Close-on-exec keeps these ends out of other children, where a stray copy would hold the pipe
  // open and hide its end. The dup2 copies made below do not inherit the flag.
  if (pipe2(to_child, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: with its own copy of the write end open, the reader
  // would never see the output end.
  close(to_child[0]);
  close(from_child[1]);
  std::unique_ptr<FixtureWindow> fixture(new FixtureWindow);
  fixture->stdin_fd_ = to_child[1];
  fixture->stdout_fd_ = from_child[0];
  if (spawned != 0) return nullptr;
  fixture->pid_ = pid;
  fixture->reader_ = std::jthread([raw = fixture.get()] { raw->read_lines(); });
  if (!fixture->wait_for_event("ready ", std::chrono::seconds(10))) return nullptr;
  for (const std::string& line : fixture->events()) {
    // For ready 0x1c00007 the text after six characters is 0x1c00007; base 16 accepts the prefix
    // and gives 29360135.
    if (line.starts_with("ready ")) fixture->id_ = std::stoull(line.substr(6), nullptr, 16);
  }
  return fixture;
}

FixtureWindow::~FixtureWindow() {
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the fixture ends when its input closes
  if (pid_ > 0) {
    int status = 0;
    (void)wait_for_exit(pid_, std::chrono::seconds(2));  // time to go on its own
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  // The join comes after the child is gone, because the reader leaves its loop only when read has
  // nothing more to give, and before stdout_fd_ is closed under it.
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

void FixtureWindow::read_lines() {
  char chunk[512];
  while (true) {
    const ssize_t read = ::read(stdout_fd_, chunk, sizeof chunk);
    if (read <= 0) {
      std::lock_guard lock(mutex_);
      ended_ = true;
      arrived_.notify_all();
      return;
    }
    std::lock_guard lock(mutex_);
    // A read can end inside a line: mot and then ion 5 6 with its newline make one entry, and an
    // unfinished rest waits in partial_.
    partial_.append(chunk, static_cast<std::size_t>(read));
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    arrived_.notify_all();
  }
}

std::optional<std::vector<std::string>> FixtureWindow::events_after(const std::string& marker) const {
  if (!wait_for_event(marker, std::chrono::seconds(20))) return std::nullopt;
  std::vector<std::string> lines = events();
  const auto found = std::ranges::find(lines, marker);
  if (found == lines.end()) return std::nullopt;
  // With lines a, b, c and marker b this gives c; a marker on the last line gives an empty list,
  // not nothing.
  return std::vector<std::string>(found + 1, lines.end());
}

std::vector<std::string> FixtureWindow::events() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool FixtureWindow::wait_for_event(const std::string& prefix, std::chrono::milliseconds timeout) const {
  return wait_for_lines(
      [&](const std::vector<std::string>& lines) {
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(prefix); });
      },
      timeout);
}

bool FixtureWindow::wait_for_lines(const std::function<bool(const std::vector<std::string>&)>& done,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Once the output has ended no more lines can come, so the wait stops early; the lines then
  // decide the result, not the reason for waking. done runs with mutex_ held and must not call
  // back into events() or the waits.
  arrived_.wait_for(lock, timeout, [&] { return ended_ || done(lines_); });
  return done(lines_);
}

}  // namespace dorv::test
