#pragma once
// Running one reviewed tool to its end: a process in a session and process group of its own, with
// no terminal, standard input at end of file and both output streams collected into one bounded
// buffer. A stop (the task generation moving on) or the time limit ends the whole process group.
// Nothing here reads what the tool printed.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace dorv {

// A prepared start: the program (a full path, never searched for), its arguments one by one (each
// reaches the program exactly as given; no shell ever sees them) and the folder to run in.
struct ToolProcess {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> working_folder;  // none: the program's own
};

struct ToolResult {
  std::string summary;
  std::string output;
  std::optional<std::int32_t> exit_code;  // none for results that carry only a message

  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// {"summary", "output", "exitCode"} in this order; exitCode is null when absent.
Json tool_result_json(const ToolResult& result);

// A result that is only a sentence: a launch that starts a program and does not wait for it.
ToolResult tool_result_message(std::string summary);

struct ToolRunLimits {
  std::chrono::milliseconds time_limit{120'000};
  std::chrono::milliseconds poll_interval{50};
  // How long output written just before the exit may still arrive when a descendant keeps the
  // pipes open.
  std::chrono::milliseconds late_output_allowance{100};
  std::size_t output_cap = 65'536;
};

inline constexpr const char* kToolStoppedMessage =
    "Command stopped or exceeded 120 seconds. Inspect the project: changes already made are not rolled back.";
inline constexpr const char* kToolWorkerFailed = "Tool worker failed";

// Runs the process to its end and answers its exit code and output (at most `output_cap` bytes of
// standard output and standard error together, in arrival order, invalid UTF-8 replaced), or one
// message. The run is stopped as soon as `task_generation` differs from `generation`. Blocks its
// thread for the whole run: run it on the blocking-work pool.
Result<ToolResult> run_tool_process(ToolProcess process, const std::atomic<std::uint64_t>& task_generation,
                                    std::uint64_t generation, const ToolRunLimits& limits = {});

// Starts a program that lives on by itself (the editor, a browser, a terminal): a session of its
// own, no terminal, standard streams on the null device, reaped in the background. A stop does not
// end it. False when it could not be started.
bool launch_detached(const ToolProcess& process);

}  // namespace dorv
