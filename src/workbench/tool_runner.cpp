#include "workbench/tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "common/task_control.h"
#include "common/utf8.h"
#include "platform/posix_file.h"

extern char** environ;

namespace dorv {
namespace {

constexpr const char* kStoppedBeforeLaunch = "Stopped before launch";
constexpr const char* kCouldNotLaunch = "Could not launch the selected tool";
constexpr const char* kCannotReadStatus = "Cannot read command status";
constexpr std::size_t kChunkSize = 4096;

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

// Close-on-exec on both ends, so that no other process started meanwhile inherits them.
std::optional<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ready() const { return actions_ok_ && attributes_ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actions_ok_ = false;
  bool attributes_ok_ = false;
};

// Starts the program in a new session (so a new process group whose id is its pid, and no
// controlling terminal: a tool can never stop to ask on a terminal), with standard input from the
// null device and the given descriptors as standard output and error (-1: the null device). Every
// other descriptor of this program is closed in the child, and signal handling starts from the
// defaults whatever this program ignores or blocks.
std::optional<pid_t> spawn(const ToolProcess& process, int output_fd, int error_fd) {
  SpawnSetup setup;
  if (!setup.ready()) return std::nullopt;
  posix_spawn_file_actions_t* actions = setup.actions();
  bool prepared = ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
  prepared = prepared && (output_fd >= 0 ? ::posix_spawn_file_actions_adddup2(actions, output_fd, STDOUT_FILENO)
                                         : ::posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null",
                                                                              O_WRONLY, 0)) == 0;
  prepared = prepared && (error_fd >= 0 ? ::posix_spawn_file_actions_adddup2(actions, error_fd, STDERR_FILENO)
                                        : ::posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null",
                                                                             O_WRONLY, 0)) == 0;
  prepared = prepared && ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1) == 0;
  if (process.working_folder) {
    prepared = prepared && ::posix_spawn_file_actions_addchdir_np(actions, process.working_folder->c_str()) == 0;
  }

  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTTIN, SIGTTOU})
    sigaddset(&defaults, signal);
  posix_spawnattr_t* attributes = setup.attributes();
  prepared = prepared &&
             ::posix_spawnattr_setflags(attributes,
                                        POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
             ::posix_spawnattr_setsigmask(attributes, &no_signals) == 0 &&
             ::posix_spawnattr_setsigdefault(attributes, &defaults) == 0;
  if (!prepared) return std::nullopt;

  std::string program = process.program.string();
  std::vector<char*> argv;
  argv.reserve(process.arguments.size() + 2);
  argv.push_back(program.data());
  for (const std::string& argument : process.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a failed exec or chdir in the child as the result here.
  if (::posix_spawn(&pid, program.c_str(), actions, attributes, argv.data(), environ) != 0) return std::nullopt;
  return pid;
}

void wait_for_exit(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Ends the tool and every descendant still in its process group, forcibly, and reaps it. The pid
// is not reaped before the kill, so the group id cannot belong to anyone else yet.
void end_process_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  wait_for_exit(pid);
}

// Shared by the runner and both pumps. Room for the whole cap is reserved up front, so appending
// under the lock never allocates and cannot fail half-way.
struct OutputBuffer {
  explicit OutputBuffer(std::size_t cap) : cap(cap) { bytes.reserve(cap); }
  std::mutex mutex;
  std::condition_variable pump_ended;
  std::string bytes;
  const std::size_t cap;
  int open_pumps = 0;
};

// Reads one pipe until every writer has closed it. Bytes past the cap are read and dropped, so a
// tool that prints a lot never blocks on a full pipe. May outlive the run: a descendant that keeps
// the pipe open keeps its pump reading.
void pump_output(std::shared_ptr<OutputBuffer> buffer, FileDescriptor pipe) {
  std::array<char, kChunkSize> chunk;
  while (true) {
    const ssize_t count = ::read(pipe.get(), chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    std::lock_guard lock(buffer->mutex);
    const std::size_t room = buffer->cap - buffer->bytes.size();
    buffer->bytes.append(chunk.data(), std::min(room, static_cast<std::size_t>(count)));
  }
  (void)pipe.close();
  {
    std::lock_guard lock(buffer->mutex);
    --buffer->open_pumps;
  }
  buffer->pump_ended.notify_all();
}

bool start_pump(const std::shared_ptr<OutputBuffer>& buffer, FileDescriptor& pipe) {
  {
    std::lock_guard lock(buffer->mutex);
    ++buffer->open_pumps;
  }
  try {
    std::thread(pump_output, buffer, std::move(pipe)).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(buffer->mutex);
    --buffer->open_pumps;
    return false;
  }
}

std::int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention for a process ended by a signal.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

ToolResult finished_result(std::int32_t exit_code, std::string output) {
  std::string summary = exit_code == 0 ? std::string("Process exited successfully; inspect its output and files.")
                                       : fmt::format("Process failed with exit code {}.", exit_code);
  return ToolResult{std::move(summary), std::move(output), exit_code};
}

}  // namespace

Json tool_result_json(const ToolResult& result) {
  Json json = Json::object();
  json["summary"] = result.summary;
  json["output"] = result.output;
  json["exitCode"] = result.exit_code ? Json(*result.exit_code) : Json(nullptr);
  return json;
}

ToolResult tool_result_message(std::string summary) { return ToolResult{std::move(summary), {}, std::nullopt}; }

Result<ToolResult> run_tool_process(ToolProcess process, const std::atomic<std::uint64_t>& task_generation,
                                    std::uint64_t generation, const ToolRunLimits& limits) {
  if (stopped_since(task_generation, generation)) return failure(kStoppedBeforeLaunch);

  auto buffer = std::make_shared<OutputBuffer>(limits.output_cap);
  std::optional<Pipe> output = make_pipe();
  std::optional<Pipe> errors = make_pipe();
  if (!output || !errors) return failure(kCouldNotLaunch);
  const std::optional<pid_t> started = spawn(process, output->write.get(), errors->write.get());
  // Only the child may hold the write ends now: the pumps see the end of the stream once the tool
  // and its descendants have all closed them.
  (void)output->write.close();
  (void)errors->write.close();
  if (!started) return failure(kCouldNotLaunch);
  const pid_t pid = *started;

  if (!start_pump(buffer, output->read) || !start_pump(buffer, errors->read)) {
    end_process_group(pid);
    return failure(kToolWorkerFailed);
  }

  const auto start = std::chrono::steady_clock::now();
  while (true) {
    if (stopped_since(task_generation, generation) || std::chrono::steady_clock::now() - start > limits.time_limit) {
      // What was collected so far is not returned: it would look like a finished run.
      end_process_group(pid);
      return failure(kToolStoppedMessage);
    }
    int status = 0;
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited < 0) {
      if (errno == EINTR) continue;
      return failure(kCannotReadStatus);
    }
    if (waited == 0) {
      std::this_thread::sleep_for(limits.poll_interval);
      continue;
    }
    std::string collected;
    {
      std::unique_lock lock(buffer->mutex);
      buffer->pump_ended.wait_for(lock, limits.late_output_allowance, [&] { return buffer->open_pumps == 0; });
      collected = buffer->bytes;
    }
    return finished_result(exit_code_of(status), utf8_replacing_invalid(collected));
  }
}

bool launch_detached(const ToolProcess& process) {
  const std::optional<pid_t> pid = spawn(process, -1, -1);
  if (!pid) return false;
  try {
    std::thread([pid = *pid] { wait_for_exit(pid); }).detach();
  } catch (const std::system_error&) {
    // Started all the same; without a reaper it only lingers as an entry in the process table
    // once it ends.
  }
  return true;
}

}  // namespace dorv
