#pragma once
// The command harness as a child process, with its standard input and output on pipes: for tests
// that kill it, watch its memory, or need it apart from the test's own process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/http_client.h"
#include "support/process_exit.h"

extern char** environ;

namespace dorv::test {

// The most memory a process has held so far (VmHWM of /proc/PID/status), in KiB; 0 when it
// cannot be read.
inline long peak_memory_kib(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  const std::string status(std::istreambuf_iterator<char>(file), {});
  const auto at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

// The harness's command line for a data folder and the HTTP settings of a test's fakes.
inline std::vector<std::string> harness_arguments(const std::string& harness, const std::string& data_dir,
                                                  const HttpClientOptions& http) {
  std::vector<std::string> arguments = {harness, "--data-dir", data_dir};
  if (http.ca_file) {
    arguments.push_back("--cacert");
    arguments.push_back(*http.ca_file);
  }
  for (const std::string& mapping : http.connect_to) {
    arguments.push_back("--connect-to");
    arguments.push_back(mapping);
  }
  return arguments;
}

// One harness process with its standard input and output on pipes.
class HarnessProcess {
 public:
  // With `error_file`, its standard error goes to that file (made anew) instead of the test's.
  HarnessProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const std::string& error_file = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!error_file.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string_view text = *variable;
      const auto name = text.substr(0, text.find('=') + 1);
      bool replaced = false;
      for (const std::string& own : environment) replaced = replaced || own.starts_with(name);
      if (!replaced) variables.emplace_back(text);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~HarnessProcess() {
    kill();
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Ends its input: the harness answers what is open, then exits.
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  void send(const Json& line) {
    const std::string text = to_json_text(line) + "\n";
    (void)!::write(input_, text.data(), text.size());
  }

  // The next line that satisfies `wanted`, or nothing once `limit` has passed or the output ended.
  std::optional<Json> wait_for_line(const std::function<bool(const Json&)>& wanted,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        auto parsed = parse_json(std::string_view(buffer_).substr(0, end));
        buffer_.erase(0, end + 1);
        if (parsed && wanted(*parsed)) return parsed;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  std::optional<Json> answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_for_line([id](const Json& line) { return line.contains("id") && line["id"] == id; }, limit);
  }

  // Sends `number` to the process and leaves it to end by itself, or not.
  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // How the process ended (waitpid's status) once it has, within `limit`; nothing while it runs.
  std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
    if (pid_ <= 0 || !wait_for_exit(pid_, limit)) return std::nullopt;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    pid_ = -1;
    return status;
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

}  // namespace dorv::test
