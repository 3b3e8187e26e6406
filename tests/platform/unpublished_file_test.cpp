// New files written under a hidden name and named only when whole: the name is taken without
// replacing anything, and the clean-up at start takes what killed writers left and nothing else.
#include "platform/unpublished_file.h"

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

constexpr std::string_view kHidden = ".dorv-new-6f1c2a4e-9b1d-4c3a-8e2f-0a1b2c3d4e5f";

using test::names_in;

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UnpublishedFile, OnlyItsOwnHiddenNamesAndTheirCompanionsCount) {
  const std::string hidden(kHidden);
  const struct {
    std::string name;
    bool counts;
  } cases[] = {
      {hidden, true},
      {hidden + ".download", true},
      {hidden + ".x", true},
      {hidden + ".", false},  // a companion has a suffix
      {hidden + "x", false},
      {hidden.substr(1), false},  // not hidden
      {hidden.substr(0, hidden.size() - 1), false},
      {".dorv-new-6F1C2A4E-9B1D-4C3A-8E2F-0A1B2C3D4E5F", false},  // not the writer's lower case
      {".dorv-new-", false},
      {"dorv-6f1c2a4e-9b1d-4c3a-8e2f-0a1b2c3d4e5f.png", false},
      {"notes.txt", false},
  };
  for (const auto& [name, counts] : cases) EXPECT_EQ(is_unpublished_file_name(name), counts) << name;
}

// The final name is taken only while nothing has it; what has it stays as it was, and the file
// can still be named otherwise.
TEST(UnpublishedFile, TheFinalNameNeverReplacesAnything) {
  test::TempFolder folder("dorv-unpublished");
  std::ofstream(folder / "taken.txt") << "the user's";
  fs::create_symlink(folder / "nowhere", folder / "link.txt");

  auto file = UnpublishedFile::create(folder.path(), 0644);
  ASSERT_TRUE(file);
  EXPECT_TRUE(is_unpublished_file_name(file->path().filename().string()));
  EXPECT_EQ(file->path().parent_path(), folder.path());
  ASSERT_EQ(::write(file->fd(), "whole", 5), 5);
  EXPECT_EQ(file->publish(folder / "taken.txt"), PublishOutcome::NameTaken);
  EXPECT_EQ(file->publish(folder / "link.txt"), PublishOutcome::NameTaken);
  EXPECT_EQ(content_of(folder / "taken.txt"), "the user's");
  EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
  EXPECT_EQ(file->publish(folder / "free.txt"), PublishOutcome::Published);
  EXPECT_EQ(content_of(folder / "free.txt"), "whole");
  file.reset();
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"taken.txt", "link.txt", "free.txt"}));

  // One that is never named goes when it is dropped.
  auto dropped = UnpublishedFile::create(folder.path(), 0644);
  ASSERT_TRUE(dropped);
  dropped.reset();
  EXPECT_EQ(names_in(folder.path()).size(), 3u);
}

// A writer killed midway leaves its hidden file and a companion; the clean-up takes those, leaves
// a live writer's files (locked, here in this process) and everything that only looks like them.
TEST(UnpublishedFile, TheCleanUpTakesWhatKilledWritersLeftAndNothingElse) {
  test::TempFolder folder("dorv-unpublished");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto file = UnpublishedFile::create(folder.path(), 0644);
    if (file) {
      std::ofstream(file->companion(".download")) << "half";
      (void)::write(file->fd(), "half", 4);
    }
    ::_exit(file ? 0 : 1);  // killed: nothing is tidied
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::set<std::string> killed = names_in(folder.path());
  ASSERT_EQ(killed.size(), 2u) << "the killed writer left its hidden file and companion";

  auto alive = UnpublishedFile::create(folder.path(), 0644);
  ASSERT_TRUE(alive);
  std::ofstream(alive->companion(".download")) << "in progress";
  const std::string hidden(kHidden);
  fs::create_directory(folder / hidden);
  fs::create_symlink(folder / "outside.txt", folder / (hidden.substr(0, hidden.size() - 1) + "0"));
  std::ofstream(folder / "outside.txt") << "not ours";
  std::ofstream(folder / hidden.substr(1)) << "not hidden";
  const auto before = names_in(folder.path());
  ASSERT_EQ(before.size(), 8u);

  EXPECT_EQ(remove_unpublished_leftovers(folder.path()), 2u);
  std::set<std::string> kept;
  for (const std::string& name : before) {
    if (!killed.contains(name)) kept.insert(name);
  }
  EXPECT_EQ(names_in(folder.path()), kept);
  EXPECT_EQ(content_of(alive->companion(".download")), "in progress");
  EXPECT_EQ(remove_unpublished_leftovers(folder / "missing"), 0u);
}

}  // namespace
}  // namespace dorv
