#include "vault/data_folder_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/uuid.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DataFolderId, IsMadeOnceAndReadAgainByEveryLaterStart) {
  test::TempFolder folder("dorv-folder-id");
  const auto first = data_folder_id(folder.path());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(is_uuid_text(*first)) << *first;
  EXPECT_EQ(read_file(folder / std::string(kDataFolderIdFile)), *first);
  EXPECT_EQ(data_folder_id(folder.path()), first);

  test::TempFolder other("dorv-folder-id");
  EXPECT_NE(data_folder_id(other.path()), first);

  // The id moves with the folder: it names the folder's contents, not where they are.
  const fs::path moved = other / "moved";
  fs::rename(folder / std::string(kDataFolderIdFile), other / "id-file");
  fs::create_directory(moved);
  fs::rename(other / "id-file", moved / std::string(kDataFolderIdFile));
  EXPECT_EQ(data_folder_id(moved), first);
}

// A file that is there but holds no id, or cannot be read, is left as it is and gives no id: a
// new one would strand the stamps the folder's entries carry.
TEST(DataFolderId, AFileThatIsNoIdIsKeptAndGivesNone) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"upper case", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
      {"line break after it", "0f8fad5b-d9cb-469f-a165-70867728950e\n"},
      {"too short", "0f8fad5b-d9cb-469f-a165-70867728950"},
      {"a path", "/home/user/.local/share/app.dorv.companion"},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    test::TempFolder folder("dorv-folder-id");
    std::ofstream(folder / std::string(kDataFolderIdFile), std::ios::binary) << content;
    EXPECT_EQ(data_folder_id(folder.path()), std::nullopt);
    EXPECT_EQ(read_file(folder / std::string(kDataFolderIdFile)), content);
  }

  test::TempFolder folder("dorv-folder-id");
  fs::create_directory(folder / std::string(kDataFolderIdFile));
  EXPECT_EQ(data_folder_id(folder.path()), std::nullopt) << "a folder in the file's place";
  EXPECT_TRUE(fs::is_directory(folder / std::string(kDataFolderIdFile)));
}

TEST(DataFolderId, AFolderThatCannotBeWrittenGivesNone) {
  test::TempFolder folder("dorv-folder-id");
  EXPECT_EQ(data_folder_id(folder / "missing"), std::nullopt);
}

}  // namespace
}  // namespace dorv
