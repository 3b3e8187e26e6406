#include "workbench/project_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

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

TEST(StagingFolderName, OnlyTheWritersExactForm) {
  const std::string uuid = "0f8e2c1a-3b4d-4e5f-9a6b-7c8d9e0f1a2b";
  EXPECT_TRUE(is_staging_folder_name(".pending-" + uuid));
  for (const std::string& other : std::vector<std::string>{
           "pending-" + uuid, ".pending-" + uuid + "0", ".pending-" + uuid.substr(1),
           ".pending-0F8E2C1A-3B4D-4E5F-9A6B-7C8D9E0F1A2B", ".pending-0f8e2c1a_3b4d-4e5f-9a6b-7c8d9e0f1a2b",
           ".pending-0f8e2c1a-3b4d-4e5f-9a6b-7c8d9e0f1a2g", std::string(".pending-"), "site-0f8e2c1a"}) {
    EXPECT_FALSE(is_staging_folder_name(other)) << other;
  }
}

TEST_F(ProjectWriter, AbandonedStagingFoldersAreRemovedAndNothingElse) {
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside / "deep");
  std::ofstream(outside / "deep" / "keep.txt") << "keep";
  fs::create_directories(projects_);
  // What a killed write leaves: part of a project, some of it in subfolders.
  const fs::path abandoned = projects_ / ".pending-0f8e2c1a-3b4d-4e5f-9a6b-7c8d9e0f1a2b";
  fs::create_directories(abandoned / "css" / "deeper");
  std::ofstream(abandoned / "index.html") << "<p>half";
  std::ofstream(abandoned / "css" / "deeper" / "a.css") << "a{}";
  // A link inside a staging folder goes as a link; what it points to stays.
  fs::create_directory_symlink(outside, abandoned / "css" / "link");
  // Names of the writer's form that are not its folders, and names that are not of its form.
  const std::string linked = ".pending-11111111-2222-4333-8444-555555555555";
  fs::create_directory_symlink(outside, projects_ / linked);
  const std::string file = ".pending-66666666-7777-4888-9999-aaaaaaaaaaaa";
  std::ofstream(projects_ / file) << "a file";
  for (const char* name : {".pending-notes", "site-0f8e2c1a", ".pending-0F8E2C1A-3B4D-4E5F-9A6B-7C8D9E0F1A2B"}) {
    fs::create_directories(projects_ / name);
    std::ofstream(projects_ / name / "index.html") << "mine";
  }

  EXPECT_EQ(remove_abandoned_staging_folders(projects_), 1u);
  EXPECT_EQ(entries(projects_), (std::vector<std::string>{".pending-0F8E2C1A-3B4D-4E5F-9A6B-7C8D9E0F1A2B", linked, file,
                                                          ".pending-notes", "site-0f8e2c1a"}));
  EXPECT_EQ(read_file(outside / "deep" / "keep.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(projects_ / linked));
  EXPECT_EQ(read_file(projects_ / "site-0f8e2c1a" / "index.html"), "mine");
  EXPECT_EQ(remove_abandoned_staging_folders(temp_.path() / "missing"), 0u);
}

// A staging folder a write still holds (another instance of the program writing) stays.
TEST_F(ProjectWriter, AStagingFolderInUseStays) {
  const fs::path staging = projects_ / ".pending-0f8e2c1a-3b4d-4e5f-9a6b-7c8d9e0f1a2b";
  fs::create_directories(staging);
  const int held = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(remove_abandoned_staging_folders(projects_), 0u);
  EXPECT_TRUE(fs::is_directory(staging));
  ::close(held);
  EXPECT_EQ(remove_abandoned_staging_folders(projects_), 1u);
  EXPECT_FALSE(fs::exists(staging));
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
