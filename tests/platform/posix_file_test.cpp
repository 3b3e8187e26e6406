// The clean-up of the new files that a killed whole-file replacement leaves beside its file.
#include "platform/posix_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/temp_folder.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;

using test::names_in;

TEST(ReplacementLeftovers, OnlyTheWritersOwnNewFileNamesCount) {
  const struct {
    std::string_view name;
    bool leftover;
  } cases[] = {
      {".social-accounts.json.Ab12Cd", true},   {".social-accounts.json.000000", true},
      {"social-accounts.json", false},          {".social-accounts.json", false},
      {"social-accounts.json.Ab12Cd", false},    // not hidden
      {".social-accounts.json.Ab12C", false},    // five characters
      {".social-accounts.json.Ab12Cde", false},  // seven
      {".social-accounts.json-Ab12Cd", false},  {".social-accounts.json.Ab-2Cd", false},
      {".social-accounts.jsonx.Ab12Cd", false}, {".other-file.json.Ab12Cd", false},
      {".data-folder-id.Ab12Cd", false},  // another file's
  };
  for (const auto& [name, leftover] : cases) {
    EXPECT_EQ(is_replacement_leftover(name, "social-accounts.json"), leftover) << name;
  }
  EXPECT_FALSE(is_replacement_leftover("..XXXXXX", ""));
}

// A writer killed after making its new file: the file it replaces stays whole, and the clean-up
// takes the new file and nothing else of the folder.
TEST(ReplacementLeftovers, AKilledWritesNewFileGoesAndEverythingElseStays) {
  test::TempFolder folder("dorv-leftovers");
  const fs::path file = folder / "social-accounts.json";
  ASSERT_TRUE(replace_file_atomically(file, "[]"));

  // The child makes the new file the way the writer does, then dies before the rename.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string temporary = (folder / ".social-accounts.json.XXXXXX").string();
    ::mkostemp(temporary.data(), 0);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);

  std::ofstream(folder / "social-accounts.json.backup") << "user's own";
  fs::create_directory(folder / ".social-accounts.json.Folder");
  std::ofstream(folder / "outside") << "not ours";
  fs::create_symlink(folder / "outside", folder / ".social-accounts.json.Link01");
  ASSERT_EQ(names_in(folder.path()).size(), 6u);

  EXPECT_EQ(remove_replacement_leftovers(folder.path(), "social-accounts.json"), 1u);
  EXPECT_EQ(names_in(folder.path()),
            (std::set<std::string>{"social-accounts.json", "social-accounts.json.backup",
                                   ".social-accounts.json.Folder", "outside", ".social-accounts.json.Link01"}));
  std::ifstream kept(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "[]");
  EXPECT_EQ(remove_replacement_leftovers(folder / "missing", "social-accounts.json"), 0u);
}

}  // namespace
}  // namespace dorv
