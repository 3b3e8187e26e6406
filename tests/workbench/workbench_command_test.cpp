/*
 * Drives run_workbench from a decoded request to its JSON answer, with recording scripts in place
 * of most outside programs. A request passes the review flag, then the task gate, then the checks
 * of its kind, and after that a tool is either run for its output or launched without waiting. The
 * fixture's services read tools_ and profiles_ at call time, so a test changes what is installed
 * between calls. Many tests start with several things wrong and mend them one by one, which fixes
 * the order in which faults are told. Argument building, command encoding and the availability
 * list are tested directly.
 */
#include "workbench/workbench_command.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "common/base64.h"
#include "common/https_url.h"
#include "support/temp_folder.h"
#include "support/wait_and_read.h"
#include "workbench/project_writer.h"
#include "workbench/tool_paths.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::read_file;
using namespace std::chrono_literals;

// Treats NUL as a terminator, not a separator: "a", NUL, NUL gives "a" and an empty part, and the
// last NUL adds nothing. Text after the last NUL is kept as a final part, and empty input gives no
// parts.
std::vector<std::string> split_nul(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

// The C library's own converter, so the check does not share the encoder it checks.
std::string utf16le_to_utf8(const std::vector<std::uint8_t>& bytes) {
  iconv_t converter = iconv_open("UTF-8", "UTF-16LE");
  // Two bytes of UTF-16 become at most three of UTF-8, so twice the input size is enough, and the
  // extra 16 leaves room even for empty input.
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  std::size_t in_left = bytes.size();
  char* at = out.data();
  std::size_t out_left = out.size();
  const std::size_t converted = iconv(converter, &in, &in_left, &at, &out_left);
  iconv_close(converter);
  if (converted == static_cast<std::size_t>(-1)) return "<not UTF-16LE>";
  // iconv counts out_left down as it writes, so the difference is the number of bytes produced.
  out.resize(out.size() - out_left);
  return out;
}

// The failure text, or a marker that cannot equal one when it succeeded.
template <typename T>
std::string message_of(const Result<T>& result) {
  return result ? std::string("<succeeded>") : result.error();
}

std::string not_installed(std::string_view name) {
  return std::string(name) + " is not installed in a supported location. Install it or use desktop mode.";
}

// Sets the review flag, without which a request is refused before its kind matters.
ToolRequest request_of(std::string kind) {
  ToolRequest request;
  request.kind = std::move(kind);
  request.reviewed = true;
  return request;
}

// Stand-ins for the outside programs: each one records how it was started. A tool that is run
// prints its folder and arguments; a launched one writes them to a file, since nobody reads its
// output.
class Workbench : public ::testing::Test {
 protected:
  // The folder must exist before a request can name it as cwd. The callbacks capture the fixture
  // and look at its members when called, so a test may alter tools_ and profiles_ afterwards.
  void SetUp() override {
    fs::create_directories(project_);
    services_.resolve_tool = [this](std::string_view name) -> Result<fs::path> {
      auto found = tools_.find(std::string(name));
      if (found == tools_.end()) return failure(not_installed(name));
      return found->second;
    };
    services_.chrome_profile_ids = [this] { return profiles_; };
    services_.terminal = launch_recorder("terminal");
  }

  fs::path program(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // Prints its working folder, then each argument, each followed by a NUL.
  fs::path run_recorder(const std::string& name) {
    // pwd -P prints the folder with links resolved, which is why expected folders are compared in
    // canonical form.
    return program(temp_ / "bin" / name, "printf '%s\\0' \"$(pwd -P)\" \"$@\"");
  }
  fs::path record_of(const std::string& name) { return temp_ / (name + ".record"); }
  fs::path launch_recorder(const std::string& name, const fs::path& folder = {}) {
    // The script writes under a temporary name and renames it, so launch_record, which waits for
    // the final name, does not read half a record.
    const fs::path record = record_of(name);
    return program((folder.empty() ? temp_ / "bin" : folder) / name,
                   "printf '%s\\0' \"$(pwd -P)\" \"$@\" > '" + record.string() + ".tmp'; mv '" + record.string() +
                       ".tmp' '" + record.string() + "'");
  }
  // A launch returns before the program has done its work, so the record is awaited. If it does
  // not appear, the marker text makes the comparison fail readably.
  std::vector<std::string> launch_record(const std::string& name) {
    if (!eventually([&] { return fs::exists(record_of(name)); })) return {"<never started>"};
    return split_nul(read_file(record_of(name)));
  }

  Result<Json> run(const ToolRequest& request) { return run_workbench(request, gate_, generation_, services_); }
  // Turns the JSON answer back into a ToolResult so that tests can compare fields; a null exit
  // code becomes an empty optional. A refusal passes through with its text unchanged.
  Result<ToolResult> run_result(const ToolRequest& request) {
    auto answer = run(request);
    if (!answer) return failure(answer.error());
    const Json& json = *answer;
    return ToolResult{json["summary"].get<std::string>(), json["output"].get<std::string>(),
                      json["exitCode"].is_null() ? std::nullopt : std::optional(json["exitCode"].get<std::int32_t>())};
  }

  test::TempFolder temp_{"dorv-workbench"};
  // Made canonical because the recorders report resolved paths. The space in the name would split
  // the path if it went through a shell unquoted.
  const fs::path project_ = fs::canonical(temp_.path()) / "my project";
  std::map<std::string, fs::path> tools_;
  Result<std::vector<std::string>> profiles_ = std::vector<std::string>{"Default", "Profile 1"};
  WorkbenchServices services_;
  TaskGate gate_;
  // Any starting value would do for requests through run; the direct run_tool_process calls below
  // pass 4 and depend on this one.
  std::atomic<std::uint64_t> generation_{4};
};

TEST(ToolRequestDecoding, ReadsEveryKeyAndRefusesMissingOrMistypedOnes) {
  // All known keys are present, along with an unknown one, "extra", which must not cause a
  // refusal.
  auto full = decode_tool_request(Json::parse(
      R"({"kind":"github","profile":"P","url":"https://x.test","cwd":"/c","script":"s","operation":"commit",
          "message":"m","reviewed":true,"extra":[1]})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->kind, "github");
  EXPECT_EQ(full->profile, "P");
  EXPECT_EQ(full->url, "https://x.test");
  EXPECT_EQ(full->cwd, "/c");
  EXPECT_EQ(full->script, "s");
  EXPECT_EQ(full->operation, "commit");
  EXPECT_EQ(full->message, "m");
  EXPECT_TRUE(full->reviewed);

  // Optional text keys may be absent or null, and both read as an empty string.
  auto minimal = decode_tool_request(Json::parse(R"({"kind":"cursor","reviewed":false,"cwd":null})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->cwd, "");
  EXPECT_FALSE(minimal->reviewed);

  // Each refusal names the command, the key and the place of the fault in plain words; the
  // reader's own wording stays out.
  struct Case {
    const char* json;
    const char* refusal;
  };
  // kind and reviewed are required, and types are not converted: the text "true" is no boolean.
  // When the request is not an object at all, the message names the request itself and no key
  // within it.
  for (const Case& c : {Case{R"({"reviewed":true})", "`request.kind` is missing."},
                        Case{R"({"kind":"git"})", "`request.reviewed` is missing."},
                        Case{R"({"kind":1,"reviewed":true})", "`request.kind` has the wrong type."},
                        Case{R"({"kind":"git","reviewed":"true"})", "`request.reviewed` has the wrong type."},
                        Case{R"({"kind":"git","reviewed":true,"script":5})", "`request.script` has the wrong type."},
                        Case{R"(["kind"])", "`request` has the wrong type."}}) {
    auto decoded = decode_tool_request(Json::parse(c.json));
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_EQ(decoded.error(),
              std::string("Invalid value for the key `request` of command `run_workbench`: ") + c.refusal);
  }
}

TEST(GitArguments, MapsEachOperationAndChecksTheCommitMessage) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(git_arguments("status", "ignored").value_or(Args{}), (Args{"status", "--short", "--branch"}));
  EXPECT_EQ(git_arguments("diff", "").value_or(Args{}), (Args{"diff", "--stat"}));
  EXPECT_EQ(git_arguments("stage", "").value_or(Args{}), (Args{"add", "--all"}));
  EXPECT_EQ(git_arguments("push", "").value_or(Args{}), (Args{"push"}));
  // Surrounding spaces are disregarded when judging whether the message is blank, yet Git gets
  // them as typed.
  EXPECT_EQ(git_arguments("commit", "  fix  ").value_or(Args{}), (Args{"commit", "-m", "  fix  "}));
  EXPECT_EQ(git_arguments("commit", std::string(1000, 'x')).value_or(Args{}),
            (Args{"commit", "-m", std::string(1000, 'x')}));

  // A message of 1000 characters passes above and 1001 fails here. The last entry is an
  // ideographic space, so blankness is not limited to ASCII whitespace.
  for (const std::string& message :
       {std::string(1001, 'x'), std::string(""), std::string(" \n\t "), std::string("\u3000")}) {
    EXPECT_EQ(message_of(git_arguments("commit", message)), "Enter a commit message") << message.size();
  }
  // Operation names match exactly: another case or a trailing space is refused, and so is a real
  // Git command outside the five.
  for (std::string_view operation : {"Status", "", "log", "commit ", "PUSH"}) {
    EXPECT_EQ(message_of(git_arguments(operation, "m")), "Unsupported Git operation") << operation;
  }
}

TEST(PowerShellCommand, WrapsTheScriptAndEncodesItAsUtf16Base64) {
  // The accented letter is one UTF-16 unit, while the emoji lies above U+FFFF and needs a
  // surrogate pair, so both encoding paths are exercised.
  const std::string script = "Write-Output 'h\u00e9llo \U0001F600'; exit 3";
  auto bytes = base64_decode(encoded_powershell_command(script));
  ASSERT_TRUE(bytes);
  // LASTEXITCODE is set to 0 first, so a script that starts no outside program is not judged by an
  // unset value. The Stop preference turns ordinary errors into ones that reach the catch block,
  // which exits with 1.
  EXPECT_EQ(utf16le_to_utf8(*bytes),
            "$ErrorActionPreference='Stop'; $global:LASTEXITCODE=0; "
            "[Console]::OutputEncoding=[System.Text.UTF8Encoding]::new(); try { " +
                script + "; if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE } } catch { Write-Error $_; exit 1 }");
  EXPECT_EQ(encoded_powershell_command("").back(), '=');  // trailing padding kept
}

TEST(GitHubLoginCommand, QuotesTheGhPathAsOnePowerShellLiteral) {
  // PowerShell needs the call operator & because a quoted string on its own is just a value.
  // Inside single quotes a quote is written twice, so it's becomes it''s.
  EXPECT_EQ(github_login_command("/opt/it's/gh"),
            "& '/opt/it''s/gh' auth login --hostname github.com --web --git-protocol https --skip-ssh-key");
  // PowerShell also ends a single-quoted string at the typographic single quotes.
  EXPECT_TRUE(github_login_command("/a\u2019b\u2018c\u201Ad\u201Be/gh")
                  .starts_with("& '/a\u2019\u2019b\u2018\u2018c\u201A\u201Ad\u201B\u201Be/gh' auth login"));
}

TEST_F(Workbench, RefusesAnUnreviewedRequestBeforeLookingAtTheGate) {
  ToolRequest request = request_of("github");
  request.reviewed = false;
  EXPECT_EQ(message_of(run(request)), "Review the exact operation before running it.");
  // The handle is kept in a variable so that the gate stays taken during the call. The same
  // refusal as before shows that the review flag is tested first, and the last check that a
  // refused request does not free a gate held by someone else.
  auto held = gate_.try_acquire();
  EXPECT_EQ(message_of(run(request)), "Review the exact operation before running it.");
  EXPECT_TRUE(gate_.is_taken());
}

TEST_F(Workbench, RefusesWhileAnotherTaskHoldsTheGate) {
  auto held = gate_.try_acquire();
  EXPECT_EQ(message_of(run(request_of("github_status"))), "Another task is running. Stop it first.");
}

TEST_F(Workbench, RefusesAnUnknownKindAndFreesTheGate) {
  // Git work is requested under the kind "github", so "git" is as unknown as the misspelt kinds.
  // The gate is checked after every refusal, since one that kept it would block all later
  // requests.
  for (std::string kind : {"Git", "git", "", "PowerShell", "browser "}) {
    EXPECT_EQ(message_of(run(request_of(kind))), "Unsupported tool") << kind;
    EXPECT_FALSE(gate_.is_taken());
  }
}

TEST_F(Workbench, RunsAScriptInPowerShellInsideTheProjectFolder) {
  tools_["powershell"] = run_recorder("pwsh");
  ToolRequest request = request_of("powershell");
  request.cwd = project_.string();
  // 9,990 spaces and the 8 letters of Get-Date make 9,998 bytes. The spaces must survive into the
  // encoded command, which shows that the script is not trimmed and that such a long argument
  // still reaches the program.
  request.script = std::string(9'990, ' ') + "Get-Date";
  ASSERT_EQ(request.script.size(), 9'998u);
  auto result = run_result(request);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(split_nul(result->output),
            (std::vector<std::string>{project_.string(), "-NoProfile", "-NonInteractive", "-OutputFormat", "Text",
                                      "-EncodedCommand", encoded_powershell_command(request.script)}));
  EXPECT_FALSE(gate_.is_taken());
}

TEST_F(Workbench, ChecksTheFolderThenTheScriptThenPowerShell) {
  ToolRequest request = request_of("powershell");
  // The folder, the script and the missing program are all wrong at first. Mending one at a time
  // reveals the next message and so the order of the checks.
  request.cwd = (temp_ / "gone").string();
  request.script = "";
  EXPECT_EQ(message_of(run(request)), "Choose an existing absolute project folder path.");

  request.cwd = project_.string();
  for (const std::string& script : {std::string(""), std::string(" \r\n\t "), std::string(10'001, 'x')}) {
    request.script = script;
    EXPECT_EQ(message_of(run(request)), "Use a nonempty script under 10,000 bytes.") << script.size();
  }
  // 10,000 bytes gets past the script check and on to the lookup of PowerShell, while 10,001 was
  // refused above.
  request.script = std::string(10'000, 'x');
  EXPECT_EQ(message_of(run(request)), not_installed("powershell"));

  tools_["powershell"] = run_recorder("pwsh");
  EXPECT_TRUE(run(request));
}

TEST_F(Workbench, PassesTheToolsExitCodeAndOutputThrough) {
  // The pause keeps the two streams in a known order in the joined output.
  tools_["powershell"] = program(temp_ / "bin/pwsh", "echo 'caf\u00e9'; sleep 0.2; echo oops >&2; exit 2");
  ToolRequest request = request_of("powershell");
  request.cwd = project_.string();
  request.script = "Write-Output 'caf\u00e9'";
  auto answer = run(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_json_text(*answer), R"({"summary":"Process failed with exit code 2.","output":"caf)"
                                   "\u00e9"
                                   R"(\noops\n","exitCode":2})");
}

TEST_F(Workbench, RunsGitOperationsOnARealRepository) {
  auto git = resolve_tool_path("git");
  if (!git) GTEST_SKIP() << git.error();
  tools_["git"] = *git;
  // Prepares the repository by calling the runner directly, past the gate and the request checks,
  // so that the tests of run below start from a known state.
  const auto setup = [&](std::vector<std::string> arguments) {
    auto result = run_tool_process(ToolProcess{*git, std::move(arguments), project_}, generation_, 4);
    ASSERT_TRUE(result && result->exit_code == 0) << (result ? result->output : result.error());
  };
  // The branch name is fixed because the status line below contains it and Git's default can be
  // configured. The identity is set in this repository so that a commit works on a machine without
  // one.
  setup({"init", "--quiet", "--initial-branch=main"});
  setup({"config", "user.email", "dev@example.test"});
  setup({"config", "user.name", "Dev"});
  std::ofstream(project_ / "index.html") << "<h1>hi</h1>\n";

  ToolRequest request = request_of("github");
  request.cwd = project_.string();
  // Reuses one request and overwrites both fields each time, so a commit message does not linger
  // into the next operation.
  const auto operation = [&](std::string name, std::string message = "") {
    request.operation = std::move(name);
    request.message = std::move(message);
    return run_result(request);
  };
  auto status = operation("status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->output, "## No commits yet on main\n?? index.html\n");
  EXPECT_EQ(status->summary, "Process exited successfully; inspect its output and files.");

  ASSERT_TRUE(operation("stage"));
  auto commit = operation("commit", "first \"page\" it's done");
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_EQ(commit->exit_code, 0) << commit->output;
  // Reads the subject back from Git itself, which shows that the quotes and the apostrophe arrived
  // untouched.
  auto subject = run_tool_process(ToolProcess{*git, {"log", "-1", "--format=%s"}, project_}, generation_, 4);
  ASSERT_TRUE(subject);
  EXPECT_EQ(subject->output, "first \"page\" it's done\n");

  auto push = operation("push");  // no remote: git's own failure comes back as it is
  ASSERT_TRUE(push) << push.error();
  EXPECT_NE(push->exit_code, 0);
  EXPECT_EQ(push->summary, "Process failed with exit code " + std::to_string(*push->exit_code) + ".");

  EXPECT_EQ(message_of(operation("Status")), "Unsupported Git operation");
  EXPECT_EQ(message_of(operation("commit", "   ")), "Enter a commit message");
}

TEST_F(Workbench, GivesGitTheCommitMessageAsOneUntrimmedArgument) {
  ToolRequest request = request_of("github");
  request.cwd = project_.string();
  request.operation = "Status";
  EXPECT_EQ(message_of(run(request)), not_installed("git"));  // the missing program is told first

  tools_["git"] = run_recorder("git");
  request.operation = "commit";
  request.message = "  fix  ";
  auto result = run_result(request);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(split_nul(result->output), (std::vector<std::string>{project_.string(), "commit", "-m", "  fix  "}));
}

TEST_F(Workbench, ChecksTheGitHubSignInWithoutAProjectFolder) {
  tools_["gh"] = run_recorder("gh");
  auto result = run_result(request_of("github_status"));
  ASSERT_TRUE(result) << result.error();
  // No folder is given, so the tool runs in the test's own current folder, resolved here because
  // the recorder prints it that way.
  EXPECT_EQ(split_nul(result->output), (std::vector<std::string>{fs::canonical(fs::current_path()).string(), "auth",
                                                                 "status", "--hostname", "github.com"}));
}

TEST_F(Workbench, OpensTheGitHubSignInInAVisibleTerminal) {
  EXPECT_EQ(message_of(run(request_of("github_login"))), not_installed("gh"));
  // The apostrophe and the space in this folder name test the quoting of the gh path inside the
  // PowerShell command.
  const fs::path gh = program(temp_ / "it's here" / "gh", "exit 0");
  tools_["gh"] = gh;
  // With gh now present the complaint moves on to PowerShell, so gh is looked up first.
  EXPECT_EQ(message_of(run(request_of("github_login"))), not_installed("powershell"));
  tools_["powershell"] = run_recorder("pwsh");

  auto answer = run_result(request_of("github_login"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, tool_result_message("GitHub CLI sign-in opened in a visible terminal. Complete the "
                                         "browser/device-code flow there; login is not yet verified."));
  const std::vector<std::string> record = launch_record("terminal");
  // Seven entries: the working folder, then -e, the PowerShell path, three switches and the
  // command as a single argument. The folder is left out of the comparison.
  ASSERT_EQ(record.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(record.begin() + 1, record.end()),
            (std::vector<std::string>{"-e", tools_["powershell"].string(), "-NoProfile", "-NoExit", "-Command",
                                      "& '" + (temp_ / "it''s here" / "gh").string() +
                                          "' auth login --hostname github.com --web --git-protocol https "
                                          "--skip-ssh-key"}));

  // Both tools resolve by now, so the terminal that does not exist is the one remaining cause of
  // failure.
  services_.terminal = temp_ / "no-terminal";
  EXPECT_EQ(message_of(run(request_of("github_login"))), "Cannot open GitHub login terminal");
}

TEST_F(Workbench, OpensTheDefaultProjectsFolderInCursor) {
  // The request has an empty cwd, which stands for the default projects folder; that folder must
  // exist after the run.
  EXPECT_EQ(message_of(run(request_of("cursor"))), not_installed("cursor"));
  tools_["cursor"] = launch_recorder("cursor");
  auto answer = run_result(request_of("cursor"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->summary, "Cursor launch requested for this project. No code was changed by this launch.");
  EXPECT_EQ(answer->exit_code, std::nullopt);
  auto projects = projects_folder();
  ASSERT_TRUE(projects);
  EXPECT_TRUE(fs::is_directory(*projects));
  const std::vector<std::string> record = launch_record("cursor");
  // The record holds the working folder and one argument, the resolved path of the project to
  // open.
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[1], fs::canonical(*projects).string());

  // The lookup succeeds here but the file does not exist, so the failure comes from the launch and
  // has a message of its own.
  tools_["cursor"] = temp_ / "bin" / "vanished";
  EXPECT_EQ(message_of(run(request_of("cursor"))), "Cannot open Cursor");
}

TEST_F(Workbench, OpensAnHttpsLinkInAnExistingChromeProfile) {
  ToolRequest request = request_of("browser");
  request.profile = "Profile 1";
  request.url = "http://example.test/";
  // The expected text is taken from the URL validator, so the workbench must pass its message on
  // unchanged. Chrome is missing at this point too, yet the URL is told first.
  EXPECT_EQ(message_of(run(request)), validate_https_url(request.url).error());

  request.url = "https://example.test/a b?q=1&r=2";
  request.profile = "Profile 9";
  EXPECT_EQ(message_of(run(request)), "Select an existing Chrome profile.");
  // Profile names are compared with their case, so this near match is refused like an unknown one.
  request.profile = "profile 1";
  EXPECT_EQ(message_of(run(request)), "Select an existing Chrome profile.");
  request.profile = "Profile 1";
  EXPECT_EQ(message_of(run(request)), not_installed("chrome"));

  tools_["chrome"] = launch_recorder("chrome");
  auto answer = run_result(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->summary,
            "Chrome launch requested for the selected profile. Page load and account login are not yet verified.");
  const std::vector<std::string> record = launch_record("chrome");
  ASSERT_EQ(record.size(), 3u);
  // The profile name contains a space and still arrives within one argument, as does the address
  // with its space and ampersand.
  EXPECT_EQ(record[1], "--profile-directory=Profile 1");
  EXPECT_EQ(record[2], request.url);

  tools_["chrome"] = temp_ / "bin" / "vanished";
  EXPECT_EQ(message_of(run(request)), "Cannot open Chrome");

  // Chrome is still set to a vanished program, so getting the list's own error shows that the
  // profiles are read before any launch.
  profiles_ = failure("Chrome profile list unavailable. Open Chrome once or use desktop mode.");
  EXPECT_EQ(message_of(run(request)), "Chrome profile list unavailable. Open Chrome once or use desktop mode.");
}

TEST_F(Workbench, HoldsTheGateForTheWholeRunAndAStopEndsIt) {
  const fs::path started = temp_ / "started";
  tools_["powershell"] = program(temp_ / "bin/pwsh", "touch '" + started.string() + "'; sleep 1000 & wait");
  ToolRequest request = request_of("powershell");
  request.cwd = project_.string();
  request.script = "Start-Sleep 1000";
  std::optional<Result<Json>> second;
  services_.run_job = [&](ToolJob job) {
    // The outer run already holds the gate when it calls this job, so the nested request is
    // refused and does not enter the job a second time.
    second = run(request);
    // The stop routine moves the generation on while the tool runs.
    std::jthread stopper([&] {
      // Waits for the file that the program touches, so the stop arrives while the tool is running
      // and not before its launch.
      if (eventually([&] { return fs::exists(started); })) generation_.fetch_add(1);
    });
    // Runs the job on this thread. The stopper is joined when the lambda ends, so generation_ is
    // no longer being changed when the checks begin.
    return run_tool_job_here(std::move(job));
  };
  auto answer = run(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kToolStoppedMessage);
  ASSERT_TRUE(second);
  EXPECT_EQ(message_of(*second), "Another task is running. Stop it first.");
  EXPECT_FALSE(gate_.is_taken());
}

TEST_F(Workbench, AnswersToolWorkerFailedWhenTheJobEndsWithoutAnAnswer) {
  tools_["gh"] = run_recorder("gh");
  // An empty optional means that the job ended without any answer; this must become an ordinary
  // error and still free the gate.
  services_.run_job = [](ToolJob) -> std::optional<Result<ToolResult>> { return std::nullopt; };
  EXPECT_EQ(message_of(run(request_of("github_status"))), "Tool worker failed");
  EXPECT_FALSE(gate_.is_taken());
  // An exception thrown by the job does not escape from run_tool_job_here but comes back as the
  // same empty optional.
  EXPECT_FALSE(run_tool_job_here([]() -> Result<ToolResult> { throw std::runtime_error("pump"); }).has_value());
}

TEST_F(Workbench, ToolsThatAreNotInstalledHereAreReportedUnavailable) {
  services_.resolve_tool = {};  // this machine's own installs
  struct Case {
    std::string kind;
    std::string tool;
  };
  for (const Case& c : {Case{"powershell", "powershell"}, Case{"github_status", "gh"}, Case{"cursor", "cursor"}}) {
    if (resolve_tool_path(c.tool)) continue;  // installed on this machine: nothing to see
    ToolRequest request = request_of(c.kind);
    request.cwd = project_.string();
    request.script = "Get-Date";
    EXPECT_EQ(message_of(run(request)), not_installed(c.tool)) << c.kind;
  }
}

TEST(ToolAvailability, ListsTheFourToolsInOrderWithTheirFixedLoginFlags) {
  const auto none = [](std::string_view name) -> Result<fs::path> { return failure(not_installed(name)); };
  // The names shown differ from the names looked up, so each entry needs both. With nothing
  // installed, the GitHub entry already says that a login is needed.
  EXPECT_EQ(to_json_text(tool_availability(none)), R"([{"name":"PowerShell","installed":false,"loginNeeded":false},)"
                                                   R"({"name":"Cursor","installed":false,"loginNeeded":false},)"
                                                   R"({"name":"Git","installed":false,"loginNeeded":false},)"
                                                   R"({"name":"GitHub CLI","installed":false,"loginNeeded":true}])");

  std::vector<std::string> asked;
  const auto only_gh = [&](std::string_view name) -> Result<fs::path> {
    asked.emplace_back(name);
    if (name == "gh") return fs::path("/usr/bin/gh");
    return failure(not_installed(name));
  };
  const Json answer = tool_availability(only_gh);
  // The lookups happen in the order in which the entries are listed, once for each tool.
  EXPECT_EQ(asked, (std::vector<std::string>{"powershell", "cursor", "git", "gh"}));
  // loginNeeded stays true although gh is found: it is fixed per tool and does not report whether
  // someone is signed in.
  EXPECT_EQ(answer[3], (Json{{"name", "GitHub CLI"}, {"installed", true}, {"loginNeeded", true}}));

  // On this machine: whatever resolves counts as installed.
  const Json here = tool_availability();
  // Index 2 is the Git entry; comparing it with a direct lookup keeps the test valid whether or
  // not Git is installed.
  EXPECT_EQ(here[2]["installed"], resolve_tool_path("git").has_value());
}

}  // namespace
}  // namespace dorv
