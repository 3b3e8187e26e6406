#pragma once
// The tools panel's command: one operation the user has reviewed on screen, carried out on this
// computer with the user's own rights. Scripts, Git and the GitHub sign-in check run through the
// tool runner under its time limit and stop; the editor, Chrome and the sign-in terminal are only
// started. Only executables found by resolve_tool_path are ever started.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/task_control.h"
#include "workbench/tool_runner.h"

namespace dorv {

inline constexpr std::string_view kGitHubHost = "github.com";
inline constexpr const char* kAnotherTaskRunning = "Another task is running. Stop it first.";

struct ToolRequest {
  std::string kind;
  std::string profile;
  std::string url;
  std::string cwd;
  std::string script;
  std::string operation;
  std::string message;
  bool reviewed = false;
};

// The command's `request` argument: an object with the strings kind (required), profile, url, cwd,
// script, operation and message (absent or null: empty) and the boolean reviewed (required). Other
// members are ignored. The failure names the member that is wrong.
Result<ToolRequest> decode_tool_request(const Json& request);

// The arguments given to git for one of "status", "diff", "stage", "commit" (with its message,
// exactly as received) and "push"; or "Enter a commit message" / "Unsupported Git operation".
Result<std::vector<std::string>> git_arguments(std::string_view operation, std::string_view message);

// The script inside the wrapper that makes every error stop it and the process exit with the code
// of the last failed native program, as UTF-16LE in standard Base64 (for pwsh -EncodedCommand).
std::string encoded_powershell_command(std::string_view script);

// The command text that the sign-in terminal's PowerShell runs: the gh path as a single-quoted
// PowerShell string, then the sign-in arguments.
std::string github_login_command(const std::filesystem::path& gh);

using ToolJob = std::move_only_function<Result<ToolResult>()>;
// Runs one tool job to its end on the blocking-work pool and hands back its answer; nothing when
// the job ended without one (it threw, or was dropped).
using ToolJobRunner = std::function<std::optional<Result<ToolResult>>(ToolJob job)>;

// Runs the job on the calling thread.
std::optional<Result<ToolResult>> run_tool_job_here(ToolJob job);

struct WorkbenchServices {
  // The ids (directory names) of the user's Chrome profiles, or the profile list's message.
  std::function<Result<std::vector<std::string>>()> chrome_profile_ids = {};
  std::function<Result<std::filesystem::path>(std::string_view tool_name)> resolve_tool =
      {};                      // empty: resolve_tool_path
  ToolJobRunner run_job = {};  // empty: run_tool_job_here
  // The desktop's terminal, where the GitHub sign-in runs visibly.
  std::filesystem::path terminal = "/usr/bin/x-terminal-emulator";
  ToolRunLimits limits = {};
};

// The whole command after its argument was decoded: the review rule, the one-task gate (taken
// without waiting, held until the answer and released on every path), then the operation. Answers
// {"summary", "output", "exitCode"} or one message. Blocks for a tool run: call it from a command
// task, never the window's thread.
Result<Json> run_workbench(const ToolRequest& request, TaskGate& task_gate,
                           const std::atomic<std::uint64_t>& task_generation, const WorkbenchServices& services);

// The tools card: PowerShell, Cursor, Git and GitHub CLI in this order, each
// {"name", "installed", "loginNeeded"}; a tool is installed when its name resolves.
Json tool_availability(
    const std::function<Result<std::filesystem::path>(std::string_view tool_name)>& resolve_tool = {});

}  // namespace dorv
