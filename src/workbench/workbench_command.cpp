/*
 * Turns a tool request from JSON into a git, gh or PowerShell run, or into the detached start of
 * an editor, browser or sign-in terminal, and turns the outcome back into JSON.
 * decode_tool_request checks the shape of the request; run_workbench then refuses an unreviewed
 * one, takes the task permit, notes the task generation and has WorkbenchOperations check the
 * fields its kind needs. The result of prepare is either a process still to be run, which goes to
 * run_tool_process inside a job, or a finished answer. The permit must be held before prepare,
 * because some kinds start their program inside it.
 */
#include "workbench/workbench_command.h"

#include <algorithm>
#include <array>
#include <exception>

#include <fmt/core.h>

#include "common/base64.h"
#include "common/https_url.h"
#include "common/record_refusal.h"
#include "common/strict_json.h"
#include "common/unicode_text.h"
#include "common/utf8.h"
#include "workbench/project_writer.h"
#include "workbench/tool_paths.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;

// Counts UTF-8 bytes of the script without its wrapper. The encoded argument is longer: 10,000
// ASCII bytes become 20,000 in UTF-16 and 26,668 characters in Base64, before the wrapper is
// added.
constexpr std::size_t kMaxScriptBytes = 10'000;
constexpr std::size_t kMaxCommitMessageBytes = 1'000;

// Stop turns ordinary cmdlet errors into ones the catch sees. LASTEXITCODE is set so that the
// suffix can test it even when the script runs no native program, and the output is switched to
// UTF-8 because the runner replaces invalid UTF-8. The try block opened here is closed by
// kScriptSuffix, so the two must change together.
constexpr std::string_view kScriptPrefix =
    "$ErrorActionPreference='Stop'; $global:LASTEXITCODE=0; "
    "[Console]::OutputEncoding=[System.Text.UTF8Encoding]::new(); try { ";
// Just the last native program counts: one that exits with 3 at the end gives exit code 3, but a
// later success hides it. An error caught from the script gives 1.
constexpr std::string_view kScriptSuffix =
    "; if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE } } catch { Write-Error $_; exit 1 }";

std::string request_message(const JsonError& error) {
  return record_refusal_message("run_workbench", "request", error);
}

std::vector<std::uint8_t> utf16le(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  // Enough for well-formed text: one to three UTF-8 bytes give one unit, and four give two, so the
  // size at most doubles.
  bytes.reserve(text.size() * 2);
  // Low byte first: "A" becomes 41 00, and U+1F600, the pair D83D DE00, becomes 3D D8 00 DE.
  const auto unit = [&](char16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = utf8_step(text, at);
    at += step.length;
    const Utf16Units encoded = utf16_units(step.code_point);
    unit(encoded.first);
    if (encoded.count == 2) unit(encoded.second);
  }
  return bytes;
}

// PowerShell ends a single-quoted string at any of its four typographic single quotes as well as
// at the ASCII one; doubling each of them keeps it a literal character.
bool is_powershell_single_quote(std::string_view bytes) {
  // The comparison is by bytes, so the caller must pass exactly one whole character; the
  // typographic quotes are three bytes each in UTF-8.
  static constexpr std::array<std::string_view, 5> kQuotes = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  return std::ranges::find(kQuotes, bytes) != kQuotes.end();
}

// Inside single quotes PowerShell expands neither $ nor backticks, so quotes are the one thing to
// escape. The path /opt/it's/gh becomes '/opt/it''s/gh'.
std::string powershell_single_quoted(std::string_view text) {
  std::string quoted = "'";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_step(text, at).length;
    const std::string_view character = text.substr(at, length);
    quoted += character;
    if (is_powershell_single_quote(character)) quoted += character;
    at += length;
  }
  quoted += "'";
  return quoted;
}

bool contains_name(const std::vector<std::string>& ids, std::string_view name) {
  return std::ranges::find(ids, name) != ids.end();
}

// When run is set, answer is a placeholder that run_workbench overwrites; when run is empty,
// answer is final. The type does not enforce this, so build values through the three helpers
// below.
struct Operation {
  // A tool run the command waits for, or a launch that has already answered.
  std::optional<ToolProcess> run;
  Result<ToolResult> answer = ToolResult{};
};

Operation answered(Result<ToolResult> answer) { return Operation{std::nullopt, std::move(answer)}; }
Operation refused(std::string message) { return answered(failure(std::move(message))); }
Operation tool_run(ToolProcess process) { return Operation{std::move(process), ToolResult{}}; }

class WorkbenchOperations {
 public:
  explicit WorkbenchOperations(const WorkbenchServices& services) : services_(services) {}

  // The powershell, github and github_status kinds just describe a process here, while
  // github_login, cursor and browser have already started theirs on a successful return. Call it
  // once per request, after the review check and with the permit held.
  Operation prepare(const ToolRequest& request) const {
    if (request.kind == "powershell") return powershell(request);
    if (request.kind == "github") return github(request);
    if (request.kind == "github_status") return github_status();
    if (request.kind == "github_login") return github_login();
    if (request.kind == "cursor") return cursor(request);
    if (request.kind == "browser") return browser(request);
    return refused("Unsupported tool");
  }

 private:
  Result<fs::path> resolve(std::string_view tool) const {
    return services_.resolve_tool ? services_.resolve_tool(tool) : resolve_tool_path(tool);
  }

  Operation powershell(const ToolRequest& request) const {
    auto folder = resolve_project_folder(request.cwd);
    if (!folder) return refused(std::move(folder.error()));
    if (is_blank(request.script) || request.script.size() > kMaxScriptBytes) {
      return refused("Use a nonempty script under 10,000 bytes.");
    }
    const std::string encoded = encoded_powershell_command(request.script);
    auto pwsh = resolve("powershell");
    if (!pwsh) return refused(std::move(pwsh.error()));
    // Base64 spares the script any quoting on the command line. With -NonInteractive a prompt
    // fails instead of waiting for input that cannot come, and the Text format keeps redirected
    // errors from arriving as serialized XML.
    return tool_run(ToolProcess{
        *pwsh, {"-NoProfile", "-NonInteractive", "-OutputFormat", "Text", "-EncodedCommand", encoded}, *folder});
  }

  // git is looked up before the operation is checked, so a missing git is reported ahead of an
  // empty commit message. The runner gives git no terminal, so a push cannot ask for a password
  // there.
  Operation github(const ToolRequest& request) const {
    auto folder = resolve_project_folder(request.cwd);
    if (!folder) return refused(std::move(folder.error()));
    auto git = resolve("git");
    if (!git) return refused(std::move(git.error()));
    auto arguments = git_arguments(request.operation, request.message);
    if (!arguments) return refused(std::move(arguments.error()));
    return tool_run(ToolProcess{*git, std::move(*arguments), *folder});
  }

  // A nonzero exit from gh, as when nobody is signed in, is still an ordinary answer carrying that
  // exit code, not a failure.
  Operation github_status() const {
    auto gh = resolve("gh");
    if (!gh) return refused(std::move(gh.error()));
    return tool_run(ToolProcess{*gh, {"auth", "status", "--hostname", std::string(kGitHubHost)}, std::nullopt});
  }

  // PowerShell with -NoExit keeps the terminal open after the sign-in, so the user can read it.
  Operation github_login() const {
    auto gh = resolve("gh");
    if (!gh) return refused(std::move(gh.error()));
    auto pwsh = resolve("powershell");
    if (!pwsh) return refused(std::move(pwsh.error()));
    // The terminal runs what follows -e. The login command stays a single argument, which
    // PowerShell itself parses; that is why the gh path inside it is quoted.
    const ToolProcess terminal{services_.terminal,
                               {"-e", pwsh->string(), "-NoProfile", "-NoExit", "-Command", github_login_command(*gh)},
                               std::nullopt};
    if (!launch_detached(terminal)) return refused("Cannot open GitHub login terminal");
    return answered(tool_result_message(
        "GitHub CLI sign-in opened in a visible terminal. Complete the browser/device-code flow there; login is not "
        "yet verified."));
  }

  Operation cursor(const ToolRequest& request) const {
    auto folder = resolve_project_folder(request.cwd);
    if (!folder) return refused(std::move(folder.error()));
    auto editor = resolve("cursor");
    if (!editor) return refused(std::move(editor.error()));
    // The folder is absolute, so the editor can never read it as one of its options.
    if (!launch_detached(ToolProcess{*editor, {folder->string()}, std::nullopt})) return refused("Cannot open Cursor");
    return answered(
        tool_result_message("Cursor launch requested for this project. No code was changed by this launch."));
  }

  Operation browser(const ToolRequest& request) const {
    if (auto checked = validate_https_url(request.url); !checked) return refused(std::move(checked.error()));
    if (!services_.chrome_profile_ids) return refused("Select an existing Chrome profile.");
    auto profiles = services_.chrome_profile_ids();
    if (!profiles) return refused(std::move(profiles.error()));
    // Chrome creates a new profile when given an unknown directory name, so the requested one must
    // match a listed id byte for byte.
    if (!contains_name(*profiles, request.profile)) return refused("Select an existing Chrome profile.");
    auto chrome = resolve("chrome");
    if (!chrome) return refused(std::move(chrome.error()));
    // The address passed the link rule, so it begins with "https:" and is never an option.
    const ToolProcess launch{*chrome, {"--profile-directory=" + request.profile, request.url}, std::nullopt};
    if (!launch_detached(launch)) return refused("Cannot open Chrome");
    return answered(tool_result_message(
        "Chrome launch requested for the selected profile. Page load and account login are not yet verified."));
  }

  // Held by reference, so the services must outlive this object; run_workbench uses it as a
  // temporary within one statement.
  const WorkbenchServices& services_;
};

}  // namespace

// Stops at the first member that is wrong. An unknown kind, or a text that is empty though its
// kind needs it, passes here and is refused later by prepare.
Result<ToolRequest> decode_tool_request(const Json& request) {
  auto object =
      StrictObject::read(request, {"kind", "profile", "url", "cwd", "script", "operation", "message", "reviewed"});
  if (!object) return failure(request_message(object.error()));
  ToolRequest decoded;
  auto kind = object->string("kind");
  if (!kind) return failure(request_message(kind.error()));
  decoded.kind = std::move(*kind);
  // Pairs each optional text with the field it fills. A new text member needs an entry here and
  // its name in the list given to StrictObject::read.
  const std::pair<std::string_view, std::string*> texts[] = {
      {"profile", &decoded.profile},
      {"url", &decoded.url},
      {"cwd", &decoded.cwd},
      {"script", &decoded.script},
      {"operation", &decoded.operation},
      {"message", &decoded.message},
  };
  for (const auto& [key, target] : texts) {
    auto text = object->optional_string(key);
    if (!text) return failure(request_message(text.error()));
    *target = std::move(text->value_or(""));
  }
  // A missing flag is refused here, whereas false decodes normally and is refused by
  // run_workbench.
  auto reviewed = object->boolean("reviewed");
  if (!reviewed) return failure(request_message(reviewed.error()));
  decoded.reviewed = *reviewed;
  return decoded;
}

Result<std::vector<std::string>> git_arguments(std::string_view operation, std::string_view message) {
  if (operation == "status") return std::vector<std::string>{"status", "--short", "--branch"};
  if (operation == "diff") return std::vector<std::string>{"diff", "--stat"};
  if (operation == "stage") return std::vector<std::string>{"add", "--all"};
  if (operation == "push") return std::vector<std::string>{"push"};
  if (operation == "commit") {
    if (message.size() > kMaxCommitMessageBytes || is_blank(message)) return failure("Enter a commit message");
    // The message follows -m as an argument of its own, so git takes even "--amend" as commit text
    // and not as an option.
    return std::vector<std::string>{"commit", "-m", std::string(message)};
  }
  return failure("Unsupported Git operation");
}

// The wrapper is joined on before the conversion, so both parts share one encoding. The text
// starts with "$E", bytes 24 00 45, and the result therefore with "JABF".
std::string encoded_powershell_command(std::string_view script) {
  std::string wrapped;
  wrapped.reserve(kScriptPrefix.size() + script.size() + kScriptSuffix.size());
  wrapped.append(kScriptPrefix).append(script).append(kScriptSuffix);
  return base64_encode(utf16le(wrapped));
}

// Without the & operator PowerShell would treat the quoted path as a plain string and not run it.
// For /usr/bin/gh the text begins & '/usr/bin/gh' auth login.
std::string github_login_command(const fs::path& gh) {
  return fmt::format("& {} auth login --hostname {} --web --git-protocol https --skip-ssh-key",
                     powershell_single_quoted(gh.string()), kGitHubHost);
}

std::optional<Result<ToolResult>> run_tool_job_here(ToolJob job) {
  try {
    return job();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Result<Json> run_workbench(const ToolRequest& request, TaskGate& task_gate,
                           const std::atomic<std::uint64_t>& task_generation, const WorkbenchServices& services) {
  if (!request.reviewed) return failure("Review the exact operation before running it.");
  // Must stay a local of this function: its lifetime keeps a second task out until the run has
  // ended and its answer is built.
  std::optional<TaskGate::Permit> permit = task_gate.try_acquire();
  if (!permit) return failure(kAnotherTaskRunning);
  // Read, never advanced: only the stop routine moves it on, and that is what ends the run.
  const std::uint64_t generation = task_generation.load(std::memory_order_acquire);

  Operation operation = WorkbenchOperations(services).prepare(request);
  Result<ToolResult> answer = std::move(operation.answer);
  if (operation.run) {
    // The job moves its process out, so it can be called once. It refers to the caller's
    // task_generation but copies the noted generation; a stop during prepare therefore makes the
    // two differ, and run_tool_process refuses before launch.
    ToolJob job = [process = std::move(*operation.run), &task_generation, generation,
                   limits = services.limits]() mutable {
      return run_tool_process(std::move(process), task_generation, generation, limits);
    };
    std::optional<Result<ToolResult>> outcome =
        services.run_job ? services.run_job(std::move(job)) : run_tool_job_here(std::move(job));
    // An empty outcome means the job gave no answer at all; a failure reported by the runner
    // itself passes through with its own message.
    answer = outcome ? std::move(*outcome) : failure(kToolWorkerFailed);
  }
  return tool_result_json(TRY(std::move(answer)));
}

// Looks the tools up afresh on each call and drops the reason for a failed lookup. The loginNeeded
// value is fixed per row and says nothing about whether the user is signed in.
Json tool_availability(const std::function<Result<fs::path>(std::string_view tool_name)>& resolve_tool) {
  struct Row {
    std::string_view name;
    std::string_view tool;
    bool login_needed;
  };
  static constexpr Row kRows[] = {
      {"PowerShell", "powershell", false},
      {"Cursor", "cursor", false},
      {"Git", "git", false},
      {"GitHub CLI", "gh", true},
  };
  Json answer = Json::array();
  for (const Row& row : kRows) {
    const bool installed = resolve_tool ? resolve_tool(row.tool).has_value() : resolve_tool_path(row.tool).has_value();
    answer.push_back(Json{{"name", row.name}, {"installed", installed}, {"loginNeeded", row.login_needed}});
  }
  return answer;
}

}  // namespace dorv
