/*
 * Turns the login entry on and off in a throwaway config folder and compares the file left on disk
 * with the answers given. The fixture points XDG_CONFIG_HOME at that folder before each test and
 * restores it afterwards, so set_autostart and read_autostart work on a path the tests can
 * inspect. Refused programs and failed writes are checked twice, by the error text and by what the
 * folder still holds. The quoting of the program path is also tested alone, through a table.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/autostart.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned. An
    // empty optional records that the variable was unset, which differs from set but empty.
    saved_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("XDG_CONFIG_HOME", temp_.path().c_str(), 1);
    program_ = temp_ / "bin" / "dorv";
    make_program(program_);
  }
  void TearDown() override {
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }

  static void make_program(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the file exists before its mode
    // is changed. Without the execute bit the path would be refused as a program.
    std::ofstream(path) << "#!/bin/sh\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::filesystem::path entry() const { return temp_ / "autostart" / "Dorv.desktop"; }
  std::string entry_text() const {
    std::ifstream in(entry());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test::TempFolder temp_{"dorv-autostart"};
  std::filesystem::path program_;
  std::optional<std::string> saved_;
};

TEST_F(Autostart, OffWhenTheEntryIsMissingAndTurningOffAgainIsNoFailure) {
  EXPECT_EQ(read_autostart().value(), false);
  EXPECT_EQ(set_autostart(false, program_).value(), false);
}

TEST_F(Autostart, OnTwiceWritesTheSameEntryAndAnswersOnBothTimes) {
  EXPECT_EQ(set_autostart(true, program_).value(), true);
  const std::string first = entry_text();
  EXPECT_EQ(set_autostart(true, program_).value(), true);
  EXPECT_EQ(entry_text(), first);
  EXPECT_EQ(first, "[Desktop Entry]\nType=Application\nName=Dorv\nExec=\"" + program_.string() + "\"\n");
  EXPECT_EQ(set_autostart(false, program_).value(), false);
  EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST_F(Autostart, AnEmptyEntryReadsOffAndOnePointingElsewhereReadsOnAndIsReplaced) {
  std::filesystem::create_directories(entry().parent_path());
  // Leaves a zero-byte file, showing that the entry's existence alone does not count as on.
  std::ofstream(entry()).close();
  EXPECT_EQ(read_autostart().value(), false);
  std::ofstream(entry()) << "[Desktop Entry]\nExec=\"/opt/old/dorv\"\n";
  EXPECT_EQ(read_autostart().value(), true);
  EXPECT_EQ(set_autostart(true, program_).value(), true);
  EXPECT_NE(entry_text().find(program_.string()), std::string::npos);
  EXPECT_EQ(entry_text().find("/opt/old"), std::string::npos);
}

TEST_F(Autostart, UnsupportedProgramPathsAreRefusedAndChangeNothing) {
  std::ofstream(temp_ / "not-executable") << "data";
  const auto quoted = temp_ / "with\"quote";
  // Made executable so that the quote in its name is what gets it refused.
  make_program(quoted);
  struct Case {
    std::filesystem::path program;
    const char* why;
  };
  const std::vector<Case> cases = {
      {quoted, "a double quote"},
      {temp_ / "not-executable", "not executable"},
      {temp_.path(), "a folder"},
      {temp_ / "missing", "missing"},
      {std::string(temp_.path().string() + "/\xff\xfe"), "not UTF-8"},
  };
  for (const Case& c : cases) {
    auto result = set_autostart(true, c.program);
    ASSERT_FALSE(result) << c.why;
    EXPECT_EQ(result.error(), "Dorv's program path is not supported.") << c.why;
    // No case may create the entry, so each one also starts without it.
    EXPECT_FALSE(std::filesystem::exists(entry())) << c.why;
  }
}

TEST_F(Autostart, AFolderThatCannotBeWrittenFailsToTurnOn) {
  // A file where the autostart folder belongs: nothing can be written below it, even as root.
  std::ofstream(temp_ / "autostart") << "in the way";
  auto result = set_autostart(true, program_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not turn on Start with Windows.");
}

// The entry is replaced whole: a write the disk stops part way (a size limit, as a full disk) keeps
// the old entry and leaves no other file in the autostart folder, which the desktop reads.
TEST_F(Autostart, AWriteStoppedPartWayKeepsTheOldEntryAndLeavesNothingBeside) {
  // Lists the whole folder, so a partly written file under another name would show up too.
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& file : std::filesystem::directory_iterator(entry().parent_path())) {
      found.insert(file.path().filename().string());
    }
    return found;
  };
  ASSERT_EQ(set_autostart(true, program_).value(), true);
  const std::string first = entry_text();
  EXPECT_EQ(names(), std::set<std::string>{"Dorv.desktop"});

  // This path is 201 bytes longer than the first program's ("bin-" and 200 letters against "bin").
  // Its entry therefore overruns a limit set 10 bytes above the old entry's size.
  const auto longer = temp_ / ("bin-" + std::string(200, 'x')) / "dorv";
  make_program(longer);
  {
    // Lives only in this block, so the same call can succeed further down.
    test::FileSizeLimit limit(first.size() + 10);
    ASSERT_TRUE(limit.in_force());
    auto result = set_autostart(true, longer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not turn on Start with Windows.");
  }
  EXPECT_EQ(entry_text(), first);
  EXPECT_EQ(names(), std::set<std::string>{"Dorv.desktop"});
  EXPECT_EQ(set_autostart(true, longer).value(), true);
  EXPECT_NE(entry_text().find(longer.string()), std::string::npos);
}

TEST_F(Autostart, TheRunningProgramIsUsedWhenNoneIsGiven) {
  EXPECT_EQ(set_autostart(true).value(), true);
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  // The raw path is compared, which holds while the test binary's path has no character that the
  // quoting changes.
  EXPECT_NE(entry_text().find("Exec=\"" + self.string() + "\""), std::string::npos);
}

TEST(DesktopExec, QuotesAndEscapesThePath) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // Two escapings stack up: quoting puts a backslash before a dollar sign, backtick or backslash,
  // then each backslash is doubled for the file. One backslash in the path thus becomes two, then
  // four, while a dollar sign ends up behind two. A percent sign is doubled instead, and a newline
  // becomes a backslash and the letter n.
  const std::vector<Case> cases = {
      {"/usr/bin/dorv", "\"/usr/bin/dorv\""},
      {"/opt/my apps/dorv", "\"/opt/my apps/dorv\""},
      {"/opt/100%/dorv", "\"/opt/100%%/dorv\""},
      {"/opt/$HOME/dorv", "\"/opt/\\\\$HOME/dorv\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/tick`/dorv", "\"/opt/tick\\\\`/dorv\""},
      {"/opt/new\nline", "\"/opt/new\\nline\""},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
}

}  // namespace
}  // namespace dorv
