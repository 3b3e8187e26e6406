// The clean-up of the new files that a killed whole-file replacement leaves beside its file, and a
// private folder's modes.
#include "platform/posix_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

// A folder an earlier run left with WebKit's usual modes: all of it loses the rights of the group
// and of others, the owner's own stay, and a link is not followed out of the folder.
TEST(PrivateFolder, EverythingInItLosesTheRightsOfOthersAndALinkIsNotFollowed) {
  test::TempFolder temp;
  const fs::path outside = temp / "outside.txt";
  std::ofstream(outside) << "the user's";
  ::chmod(outside.c_str(), 0644);
  const fs::path folder = temp / "data" / "app";
  fs::create_directories(folder / "webview" / "cache");
  const struct {
    const char* name;
    bool is_folder;
    mode_t before;
    mode_t after;
  } cases[] = {
      {"webview", true, 0755, 0700},
      {"webview/cache", true, 0775, 0700},
      {"webview/local.sqlite", false, 0644, 0600},
      {"webview/run.sh", false, 0755, 0700},
      {"webview/set-id", false, 06755, 0700},
      {"read-only", false, 0444, 0400},
      {"closed", true, 0500, 0500},  // the user's own choice stays
  };
  for (const auto& c : cases) {
    if (c.is_folder) {
      fs::create_directories(folder / c.name);
    } else {
      std::ofstream(folder / c.name) << "x";
    }
  }
  // Deepest first, so that a closed folder does not keep the rest from being set up.
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) ::chmod((folder / it->name).c_str(), it->before);
  fs::create_symlink(outside, folder / "webview" / "link");
  ::chmod(folder.c_str(), 0755);

  ASSERT_TRUE(keep_folder_private(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  for (const auto& c : cases) EXPECT_EQ(mode_of(folder / c.name), c.after) << c.name;
  EXPECT_EQ(mode_of(outside), 0644u) << "the link was followed out of the folder";
  // A new folder is made, closed; a file where the folder should be is not a folder.
  EXPECT_TRUE(keep_folder_private(temp / "new" / "folder"));
  EXPECT_EQ(mode_of(temp / "new" / "folder"), 0700u);
  EXPECT_FALSE(keep_folder_private(outside));
  EXPECT_EQ(mode_of(outside), 0644u);
  ::chmod((folder / "closed").c_str(), 0700);
}

}  // namespace
}  // namespace dorv
