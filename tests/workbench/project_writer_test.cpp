#include "workbench/project_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <vector>

#include "support/temp_folder.h"
#include "support/wait_and_read.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using test::read_file;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ProjectWriter : public ::testing::Test {
 protected:
  Result<std::string> write(std::string_view name, const std::vector<ProjectFile>& files) {
    return write_project_files(projects_, name, files, generation_, 3);
  }
  test::TempFolder temp_{"dorv-projects"};
  const fs::path projects_ = temp_.path() / "Documents" / "Dorv Projects";
  std::atomic<std::uint64_t> generation_{3};
};

TEST_F(ProjectWriter, WritesEveryFileIntoOneNewFolderAndLeavesNoStaging) {
  const std::vector<ProjectFile> files = {{"index.html", "<h1>Héllo</h1>"}, {"css/site.css", "body{}"}};
  auto folder = write("portfolio", files);
  ASSERT_TRUE(folder.has_value()) << folder.error();
  const fs::path written(*folder);
  EXPECT_EQ(written.parent_path(), projects_);
  EXPECT_TRUE(std::regex_match(written.filename().string(), std::regex("portfolio-[0-9a-f]{8}")));
  EXPECT_EQ(read_file(written / "index.html"), "<h1>Héllo</h1>");
  EXPECT_EQ(read_file(written / "css" / "site.css"), "body{}");
  EXPECT_EQ(entries(projects_), std::vector<std::string>{written.filename().string()});

  // The same name again: a second folder beside the first, which stays as it was.
  auto again = write("portfolio", {{"index.html", "second"}});
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_NE(*again, *folder);
  EXPECT_EQ(read_file(written / "index.html"), "<h1>Héllo</h1>");
  EXPECT_EQ(entries(projects_).size(), 2u);
}

TEST_F(ProjectWriter, FailuresLeaveNothingBehind) {
  // The rules refuse first, before any folder is made.
  auto refused = write("bad name", {{"index.html", "x"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(fs::exists(projects_));

  // A stop before the write: nothing is created.
  generation_ = 4;
  auto stopped = write("site", {{"index.html", "x"}});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "Stopped.");
  EXPECT_FALSE(fs::exists(projects_));
  generation_ = 3;

  // A file where a later path needs a folder: the second file cannot be placed and the staged
  // first file goes with the staging folder.
  auto blocked = write("site", {{"a.html", "x"}, {"a.html/b.html", "y"}});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error() == "Cannot create project subfolder" || blocked.error() == "Cannot create project file")
      << blocked.error();
  EXPECT_TRUE(entries(projects_).empty());
}

TEST_F(ProjectWriter, TheProjectsFolderMustBeCreatable) {
  fs::create_directories(temp_.path() / "Documents");
  std::ofstream(temp_.path() / "Documents" / "Dorv Projects") << "a file in the way";
  auto folder = write("site", {{"index.html", "x"}});
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Cannot create Dorv Projects folder");
}

TEST(ProjectFolderResolution, OnlyExistingAbsoluteFolders) {
  test::TempFolder temp{"dorv-resolve"};
  fs::create_directories(temp.path() / "work" / "site");
  std::ofstream(temp.path() / "file.txt") << "x";
  auto existing = resolve_project_folder((temp.path() / "work" / ".." / "work" / "site").string());
  ASSERT_TRUE(existing.has_value()) << existing.error();
  EXPECT_EQ(*existing, fs::canonical(temp.path() / "work" / "site"));
  for (const std::string& refused :
       {std::string("relative/site"), (temp.path() / "file.txt").string(), (temp.path() / "missing").string()}) {
    auto result = resolve_project_folder(refused);
    ASSERT_FALSE(result.has_value()) << refused;
    EXPECT_EQ(result.error(), "Choose an existing absolute project folder path.") << refused;
  }
}

// HOME is a folder of the test's own (set by the test's CMake entry), so the default lands there.
TEST(ProjectFolderResolution, ABlankRequestIsTheProjectsFolderCreatedInDocuments) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_NE(std::string(home).find("project-writer-home"), std::string::npos) << "run through ctest";
  auto folder = resolve_project_folder("  \t");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, fs::canonical(fs::path(home) / "Documents" / "Dorv Projects"));
}

}  // namespace
}  // namespace dorv
