// Where a file the page hands over is saved: its own name, reduced to a plain file name that fits
// the file system, and never the name of a file that is already there.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "shell/webkit/page_downloads.h"
#include "support/temp_folder.h"

namespace dorv::shell {
namespace {

namespace fs = std::filesystem;

TEST(PageDownloads, NameIsPlainAndFitsTheFileSystem) {
  const std::string long_stem(300, 'n');
  // 150 two-byte letters: a cut that keeps whole characters ends on an even byte.
  std::string persian;
  for (int i = 0; i < 150; ++i) persian += "\xd8\xb3";
  struct Case {
    const char* what;
    std::string suggested;
    int number;
    std::string saved;
  };
  const Case cases[] = {
      {"a plain name", "Dorv-Memory.txt", 0, "Dorv-Memory.txt"},
      {"a numbered name", "Dorv-Memory.txt", 2, "Dorv-Memory (2).txt"},
      {"numbered, no extension", "notes", 1, "notes (1)"},
      {"a path that climbs out", "../../.bashrc", 0, ".bashrc"},
      {"a path inside", "sub/report.json", 0, "report.json"},
      {"no name at all", "", 0, "download"},
      {"a bare parent", "..", 0, "download"},
      {"the hidden name of an unfinished file", ".dorv-new-6f1c2a4e-0000-4000-8000-000000000000", 0,
       "dorv-new-6f1c2a4e-0000-4000-8000-000000000000"},
      {"over 255 bytes keeps its extension", long_stem + ".json", 0, std::string(250, 'n') + ".json"},
      {"over 255 bytes and numbered", long_stem + ".json", 12, std::string(245, 'n') + " (12).json"},
      {"a cut never splits a letter", persian + ".txt", 0, persian.substr(0, 250) + ".txt"},
      {"an extension too long to be one", "a." + long_stem, 0, ("a." + long_stem).substr(0, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = download_file_name(c.suggested, c.number);
    EXPECT_EQ(name, c.saved);
    EXPECT_LE(name.size(), 255u);
  }
}

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A finished download takes the first free name, whatever already holds the others (a file, a
// link, a folder), and leaves those as they were; its hidden file is gone.
TEST(PageDownloads, AFinishedDownloadTakesTheFirstFreeNameAndReplacesNothing) {
  test::TempFolder folder("dorv-downloads");
  std::ofstream(folder / "Dorv-Memory.txt") << "older note";
  fs::create_symlink(folder / "elsewhere", folder / "Dorv-Memory (1).txt");
  fs::create_directory(folder / "Dorv-Memory (2).txt");

  auto file = UnpublishedFile::create(folder.path(), 0600);
  ASSERT_TRUE(file);
  const fs::path written = file->companion(".download");
  std::ofstream(written) << "new note";
  const auto saved = publish_download(written, folder.path(), "Dorv-Memory.txt");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, folder / "Dorv-Memory (3).txt");
  EXPECT_EQ(content_of(*saved), "new note");
  EXPECT_EQ(content_of(folder / "Dorv-Memory.txt"), "older note");
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
  file.reset();
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"Dorv-Memory.txt", "Dorv-Memory (1).txt", "Dorv-Memory (2).txt",
                                          "Dorv-Memory (3).txt"}));
}

TEST(PageDownloads, OnlyThePagesOwnBlobsAreDownloads) {
  EXPECT_TRUE(is_own_blob("blob:dorv://localhost/6f1c2a4e-0000-4000-8000-000000000000", "dorv://localhost"));
  EXPECT_FALSE(is_own_blob("blob:https://example.com/6f1c2a4e", "dorv://localhost"));
  EXPECT_FALSE(is_own_blob("blob:dorv://localhost.example.com/6f1c2a4e", "dorv://localhost"));
  EXPECT_FALSE(is_own_blob("dorv://localhost/index.html", "dorv://localhost"));
  EXPECT_FALSE(is_own_blob(nullptr, "dorv://localhost"));
}

}  // namespace
}  // namespace dorv::shell
