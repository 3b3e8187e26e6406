/*
 * Runs real shell scripts through run_tool_process and launch_detached and checks what comes back:
 * exit code, output, working folder, process group and how a run is ended. The fixture writes the
 * scripts into a temporary folder and passes its shared generation counter with the value 7 that a
 * run belongs to; once the counter differs, the run is refused or stopped. ToolRunnerStop adds a
 * script with a grandchild, so that ending a run can be checked on the whole process tree. Several
 * checks read /proc and so need Linux.
 */
#include "workbench/tool_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "support/temp_folder.h"
#include "support/wait_and_read.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::read_file;
using namespace std::chrono_literals;

constexpr const char* kSuccess = "Process exited successfully; inspect its output and files.";

// Gone, or a zombie waiting for whoever reaps orphans here: either way it no longer runs.
bool process_is_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // No stat file means that the process has already been reaped.
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself hold spaces or a closing one, so the
  // search runs from the right. In "42 (sh) Z 1" close is 6 and the state letter is at close + 2,
  // which is 8.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

class ToolRunner : public ::testing::Test {
 protected:
  fs::path script(const std::string& body) {
    // The counter gives each script a file of its own, so a test can prepare several without
    // overwriting an earlier one.
    const fs::path path = temp_ / ("script-" + std::to_string(++scripts_) + ".sh");
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  Result<ToolResult> run(const std::string& body, std::vector<std::string> arguments = {},
                         const ToolRunLimits& limits = {}) {
    // The 7 equals the initial value of generation_, so the run may start and go on until a test
    // changes the counter.
    return run_tool_process(ToolProcess{script(body), std::move(arguments), std::nullopt}, generation_, 7, limits);
  }

  test::TempFolder temp_{"dorv-tool-runner"};
  std::atomic<std::uint64_t> generation_{7};
  int scripts_ = 0;
};

TEST_F(ToolRunner, AnswersTheExitCodeWithItsSummary) {
  struct Case {
    std::string body;
    std::int32_t code;
    std::string summary;
  };
  // A tool ended by a signal is reported the way a shell does it, as 128 plus the signal number:
  // SIGKILL is 9, which gives 137.
  for (const Case& c : {Case{"exit 0", 0, kSuccess}, Case{"exit 1", 1, "Process failed with exit code 1."},
                        Case{"exit 3", 3, "Process failed with exit code 3."},
                        Case{"exit 255", 255, "Process failed with exit code 255."},
                        Case{"kill -KILL $$", 137, "Process failed with exit code 137."}}) {
    auto result = run(c.body);
    ASSERT_TRUE(result) << c.body << ": " << result.error();
    EXPECT_EQ(result->exit_code, c.code) << c.body;
    EXPECT_EQ(result->summary, c.summary) << c.body;
  }
}

TEST_F(ToolRunner, PassesEveryArgumentUnchangedWithoutAShell) {
  const std::vector<std::string> arguments = {"two words",  "it's",        "say \"hi\"",  "",   "$HOME", "*",
                                              "; rm -rf /", "line\nbreak", "back\\slash", "-n", "تست"};
  // Each argument is printed with a NUL after it, so empty arguments and ones with line breaks
  // stay distinct in the output.
  auto result = run("printf '%s\\0' \"$@\"", arguments);
  ASSERT_TRUE(result) << result.error();
  std::string expected;
  for (const std::string& argument : arguments) expected += argument + '\0';
  EXPECT_EQ(result->output, expected);
}

TEST_F(ToolRunner, GivesTheToolStandardInputAtEndOfFile) {
  // Both read and cat would wait for input if the tool had an open terminal or pipe there; at end
  // of file read fails and cat returns at once.
  auto result = run("if read line; then echo \"read $line\"; else echo eof; fi; cat; echo end");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->output, "eof\nend\n");
}

TEST_F(ToolRunner, RunsInTheWorkingFolderOrItsOwn) {
  const fs::path folder = temp_ / "project with space";
  fs::create_directories(folder);
  auto inside = run_tool_process(ToolProcess{script("pwd"), {}, folder}, generation_, 7);
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(inside->output, folder.string() + "\n");

  auto own = run_tool_process(ToolProcess{script("pwd"), {}, std::nullopt}, generation_, 7);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->output, fs::current_path().string() + "\n");
}

TEST_F(ToolRunner, CollectsBothStreamsInArrivalOrder) {
  // The pauses keep the writes apart in time, so the expected order does not depend on which
  // stream is read first.
  auto result = run("echo one; sleep 0.2; echo two >&2; sleep 0.2; echo three; sleep 0.2; echo four >&2; exit 2");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->output, "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(result->exit_code, 2);
}

TEST_F(ToolRunner, KeepsTheFirst65536BytesAndDrainsTheRest) {
  // Far more than a pipe holds: the tool would block until the time limit if the excess were not read.
  auto result = run("head -c 1000000 /dev/zero | tr '\\0' a; echo finished");
  ASSERT_TRUE(result) << result.error();
  // The word "finished" lies past the cap and is dropped, while exit code 0 shows that the tool
  // still ran to its end.
  EXPECT_EQ(result->output, std::string(65'536, 'a'));
  EXPECT_EQ(result->exit_code, 0);
}

TEST_F(ToolRunner, ReplacesInvalidUtf8IncludingACharacterCutByTheCap) {
  // The octal bytes are the two of one accented letter. After 65,535 letters the cap leaves room
  // for the first byte alone, which becomes a three-byte U+FFFD, so the text returned may be
  // slightly longer than the cap.
  auto cut = run("head -c 65535 /dev/zero | tr '\\0' a; printf '\\303\\251 and more'");
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->output, std::string(65'535, 'a') + "\xEF\xBF\xBD");

  // Octal 377 is byte FF, which cannot occur in UTF-8 and is replaced; the three bytes after "ok"
  // form a whole character and pass unchanged.
  auto invalid = run("printf '\\377ok \\342\\202\\254'");
  ASSERT_TRUE(invalid) << invalid.error();
  EXPECT_EQ(invalid->output, "\xEF\xBF\xBDok \xE2\x82\xAC");
}

TEST_F(ToolRunner, StartsTheToolInASessionAndProcessGroupOfItsOwn) {
  // Fields 1, 5 and 6 of the stat line: pid, process group, session.
  auto result = run("set -- $(cat /proc/$$/stat); echo \"$1 $5 $6\"");
  ASSERT_TRUE(result) << result.error();
  std::istringstream fields(result->output);
  pid_t pid = 0, group = 0, session = 0;
  fields >> pid >> group >> session;
  EXPECT_NE(pid, 0);
  // The leader of a session and group has its own pid in all three fields. A group apart from the
  // test's own means that signalling the tool's group does not hit the test.
  EXPECT_EQ(group, pid);
  EXPECT_EQ(session, pid);
  EXPECT_NE(group, ::getpgrp());
}

TEST_F(ToolRunner, LeavesNoDescriptorOfTheProgramOpenInTheTool) {
  const int file = ::open(temp_.path().c_str(), O_RDONLY | O_DIRECTORY);  // no close-on-exec
  ASSERT_GE(file, 0);
  // dup2 leaves close-on-exec clear on the copy, so descriptor 200 would reach the tool unless the
  // runner prevents it. The fixed number gives the script something definite to look for.
  ASSERT_EQ(::dup2(file, 200), 200);
  ::close(file);
  auto result = run("if [ -e /proc/$$/fd/200 ]; then echo inherited; else echo closed; fi");
  ::close(200);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->output, "closed\n");
}

TEST_F(ToolRunner, DoesNotWaitForDescendantsThatOutliveTheTool) {
  // The background subshell inherits the output streams and keeps them open. Reading until end of
  // file would take three seconds and add "late".
  auto result = run("(sleep 3; echo late) & echo early");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->output, "early\n");
}

TEST_F(ToolRunner, RefusesToStartOnceStoppedAndStartsNothing) {
  const fs::path marker = temp_ / "started";
  // The value no longer matches the 7 that run passes, so the request is stale before it starts;
  // the marker file would betray a script that ran anyway.
  generation_ = 8;
  auto result = run("touch '" + marker.string() + "'");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Stopped before launch");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ToolRunner, ReportsAToolThatCannotStart) {
  // Three separate causes share one message: a missing program, a file without execute permission,
  // and a sound program whose working folder has been deleted.
  const fs::path removed = temp_ / "removed";
  fs::create_directories(removed);
  const fs::path program = script("exit 0");
  fs::remove(removed);
  const fs::path not_executable = temp_ / "plain.sh";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  for (const ToolProcess& process :
       {ToolProcess{temp_ / "missing", {}, std::nullopt}, ToolProcess{not_executable, {}, std::nullopt},
        ToolProcess{program, {}, removed}}) {
    auto result = run_tool_process(process, generation_, 7);
    ASSERT_FALSE(result) << process.program;
    EXPECT_EQ(result.error(), "Could not launch the selected tool");
  }
}

// The tool starts a grandchild that keeps the output pipes open; ending the run must end both.
class ToolRunnerStop : public ToolRunner {
 protected:
  // This member has to be declared before tree_, whose initialiser uses it.
  const fs::path pid_file_ = temp_ / "grandchild.pid";
  // The pid goes to a temporary name and is then renamed, so whoever sees the final file reads a
  // whole number. The closing wait keeps the tool itself alive until it is ended.
  const std::string tree_ = "sleep 1000 & echo $! > '" + pid_file_.string() + ".tmp'; mv '" + pid_file_.string() +
                            ".tmp' '" + pid_file_.string() + "'; echo started; wait";

  void expect_tree_ended(const Result<ToolResult>& result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kToolStoppedMessage);
    // Without this file the run ended before the grandchild existed, and the check below would
    // prove nothing.
    ASSERT_TRUE(fs::exists(pid_file_));
    const pid_t grandchild = std::stoi(read_file(pid_file_));
    EXPECT_TRUE(eventually([&] { return process_is_gone(grandchild); })) << "grandchild " << grandchild;
  }
};

TEST_F(ToolRunnerStop, AStopEndsTheWholeProcessTree) {
  // run blocks this thread, so the counter is moved from another one, and not until the pid file
  // shows that the whole tree is up.
  std::jthread stopper([this] {
    if (eventually([this] { return fs::exists(pid_file_); })) generation_.fetch_add(1);
  });
  auto result = run(tree_);
  expect_tree_ended(result);
}

TEST_F(ToolRunnerStop, TheTimeLimitEndsTheWholeProcessTree) {
  ToolRunLimits limits;
  // Nothing moves the counter here, so the time limit alone ends the run; the caller sees the same
  // message as for a stop.
  limits.time_limit = 500ms;
  auto result = run(tree_, {}, limits);
  expect_tree_ended(result);
}

TEST(ToolResultJson, WritesSummaryOutputAndExitCodeInOrder) {
  EXPECT_EQ(to_json_text(tool_result_json(ToolResult{"Done", "a\"b\n", -2})),
            R"({"summary":"Done","output":"a\"b\n","exitCode":-2})");
  // A result that is just a message has no exit code, and the key is still written, as null.
  EXPECT_EQ(to_json_text(tool_result_json(tool_result_message("Opened"))),
            R"({"summary":"Opened","output":"","exitCode":null})");
}

TEST(LaunchDetached, StartsTheProgramWithItsArgumentsAndDoesNotWait) {
  test::TempFolder temp("dorv-launch");
  const fs::path go = temp / "go";
  const fs::path record = temp / "record";
  const fs::path program = temp / "program.sh";
  // The program waits for the test to say go: only a launch that did not wait for it can say so.
  std::ofstream(program) << "#!/bin/sh\nwhile [ ! -e '" << go.string() << "' ]; do sleep 0.05; done\n"
                         << "printf '%s\\0' \"$@\" > '" << record.string() << ".tmp'\nmv '" << record.string()
                         << ".tmp' '" << record.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(launch_detached(ToolProcess{program, {"a b", "--flag=x y"}, std::nullopt}));
  std::ofstream(go).close();
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  // The length keeps the NULs inside the literal: "a b" and its NUL take 4 bytes, "--flag=x y" and
  // its NUL take 11, together 15.
  EXPECT_EQ(read_file(record), std::string("a b\0--flag=x y\0", 15));

  EXPECT_FALSE(launch_detached(ToolProcess{temp / "missing", {}, std::nullopt}));
}

}  // namespace
}  // namespace dorv
