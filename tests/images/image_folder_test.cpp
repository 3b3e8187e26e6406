// The folder of generated pictures on a real file system: saving new files, the failed write that
// must leave nothing behind, and the check that lets only its own pictures out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "images/image_folder.h"
#include "platform/posix_file.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;

// Shared by every refused path in the table below that does exist; a missing or empty path has a
// message of its own.
constexpr const char* kOnlyGenerated = "Only generated images in Downloads / Dorv Images are accepted";

void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// directory_iterator also returns names that begin with a dot, so a temporary file left behind is
// counted. It throws when the folder does not exist, so the folder has to be there before this is
// called.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// Each test gets a fresh Downloads folder, and the locator hands out its path in place of the
// user's real one. The picture folder inside it is not created here: tests that place files there
// themselves create it first, while the first save test relies on saving to do so.
class ImageFolder : public ::testing::Test {
 protected:
  test::TempFolder downloads_{"dorv-downloads"};
  DownloadsLocator locator_ = [this] { return std::optional(downloads_.path()); };
  fs::path folder() const { return downloads_.path() / "Dorv Images"; }
};

TEST_F(ImageFolder, SavesEachPictureAsANewFile) {
  // The zero byte in the middle would cut the picture short if it were ever handled as a C string;
  // the comparison with the file at the end would show it.
  const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0, 1, 2};
  const auto first = save_generated_image(locator_, "png", bytes);
  // The same bytes are saved twice on purpose: the name must not depend on the content, or the
  // second picture would replace the first.
  const auto second = save_generated_image(locator_, "png", bytes);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(files_in(folder()).size(), 2u) << "no hidden file stays once a picture has its name";
  EXPECT_EQ(first->parent_path(), folder());
  // The name is "dorv-" and a random UUID in lower case: the fixed 4 is its version and [89ab] its
  // variant digit.
  EXPECT_TRUE(
      std::regex_match(first->filename().string(),
                       std::regex("dorv-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png")));
  const auto on_disk = read_whole_file(first->c_str());
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, std::string(bytes.begin(), bytes.end()));
}

TEST_F(ImageFolder, RefusesWhereNothingCanBeWritten) {
  // A locator that finds no folder is reported before anything is written.
  EXPECT_EQ(save_generated_image([] { return std::optional<fs::path>(); }, "png", {}).error(), "Downloads unavailable");
  // A file where the folder should be.
  write_file(folder(), "in the way");
  EXPECT_EQ(save_generated_image(locator_, "png", {}).error(), "Cannot create image folder");
}

TEST_F(ImageFolder, AFailedWriteLeavesNoFileBehind) {
  // The write stops part way, as on a full disk, with part of the picture already in the file.
  ASSERT_TRUE(fs::create_directories(folder()));
  // Declared outside the block so that the result outlives the limit. The limit covers the save
  // alone, and the checks after it run without it.
  Result<fs::path> saved_image = failure("not tried");
  {
    const test::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.in_force());
    // 100,000 bytes against a limit of 4,096: the file can be created and begun, but never
    // completed.
    saved_image = save_generated_image(locator_, "png", std::vector<std::uint8_t>(100'000, 7));
  }
  ASSERT_FALSE(saved_image);
  EXPECT_EQ(saved_image.error(), "Cannot save image");
  EXPECT_TRUE(files_in(folder()).empty());
}

TEST_F(ImageFolder, AcceptsOnlyRegularFilesInsideTheFolder) {
  // This must run before the next line creates the folder: while there is no picture folder, the
  // answer is a hint to generate something, not a refusal of the path.
  EXPECT_EQ(check_generated_image(locator_, (downloads_.path() / "x.png").string()).error(), "Generate an image first");
  fs::create_directories(folder() / "older" / "deeper");
  write_file(folder() / "dorv-a.png", "a");
  // What a picture still being written, or one a killed writer left torn, is called.
  const fs::path unfinished = folder() / ".dorv-new-6f1c2a4e-9b1d-4c3a-8e2f-0a1b2c3d4e5f";
  write_file(unfinished, "torn");
  write_file(folder() / "older" / "deeper" / "b.png", "b");
  write_file(downloads_.path() / "loose.png", "loose");
  // The two links point in opposite directions. Where a link leads decides, not where it lies:
  // link-out.png is inside but refused, link-in.png is outside but accepted.
  fs::create_symlink(downloads_.path() / "loose.png", folder() / "link-out.png");
  fs::create_symlink(folder() / "dorv-a.png", downloads_.path() / "link-in.png");
  // Opening a pipe for reading normally blocks until a writer appears, so a check that opened it
  // that way would hang here instead of failing.
  ASSERT_EQ(::mkfifo((folder() / "pipe.png").c_str(), 0600), 0);
  // "Dorv Images2" begins with the whole name of the real folder, so comparing the paths as plain
  // text would let it through; they have to be compared part by part.
  const fs::path sibling = downloads_.path() / "Dorv Images2";
  fs::create_directories(sibling);
  write_file(sibling / "c.png", "c");

  // An empty `accepted` means the path must be refused, and only then is `message` compared.
  struct Case {
    const char* name;
    std::string path;
    std::optional<fs::path> accepted;
    const char* message = "";
  };
  // Paths are judged after links and parent steps are resolved. For example older/../dorv-a.png
  // becomes dorv-a.png in the folder and passes, while ../loose.png ends in Downloads and is
  // refused. Being inside is not enough either: folders, the pipe and the dot-named unfinished
  // file are refused there too.
  const Case cases[] = {
      {"a picture in the folder", (folder() / "dorv-a.png").string(), folder() / "dorv-a.png"},
      {"in a subfolder", (folder() / "older" / "deeper" / "b.png").string(), folder() / "older" / "deeper" / "b.png"},
      {"through a parent step that comes back", (folder() / "older" / ".." / "dorv-a.png").string(),
       folder() / "dorv-a.png"},
      {"a link from outside to a picture inside", (downloads_.path() / "link-in.png").string(),
       folder() / "dorv-a.png"},
      {"in Downloads itself", (downloads_.path() / "loose.png").string(), std::nullopt, kOnlyGenerated},
      {"leaving through a parent step", (folder() / ".." / "loose.png").string(), std::nullopt, kOnlyGenerated},
      {"a link inside that leads out", (folder() / "link-out.png").string(), std::nullopt, kOnlyGenerated},
      {"the folder itself", folder().string(), std::nullopt, kOnlyGenerated},
      {"a subfolder", (folder() / "older").string(), std::nullopt, kOnlyGenerated},
      {"a folder whose name only begins the same", (sibling / "c.png").string(), std::nullopt, kOnlyGenerated},
      {"a pipe", (folder() / "pipe.png").string(), std::nullopt, kOnlyGenerated},
      {"a picture still being written", unfinished.string(), std::nullopt, kOnlyGenerated},
      {"missing", (folder() / "gone.png").string(), std::nullopt, "Image file unavailable"},
      {"empty", "", std::nullopt, "Image file unavailable"},
  };
  for (const Case& c : cases) {
    auto checked = check_generated_image(locator_, c.path);
    ASSERT_EQ(checked.has_value(), c.accepted.has_value()) << c.name << ": " << (checked ? "" : checked.error());
    if (checked) {
      // The expected path is made canonical as well, because the temporary folder may itself be
      // reached through a link.
      EXPECT_EQ(checked->path, fs::canonical(*c.accepted)) << c.name;
    } else {
      EXPECT_EQ(checked.error(), c.message) << c.name;
    }
  }
  // Without a Downloads folder that message wins, although "x" names no picture either.
  EXPECT_EQ(check_generated_image([] { return std::optional<fs::path>(); }, "x").error(), "Downloads unavailable");
}

// The check's result must carry the file itself and not just its path. A removed file stays
// readable through a descriptor that is already open, so the read still returns the old bytes;
// opening the path again would follow the new link to private.txt.
TEST_F(ImageFolder, AFileSwappedForALinkAfterTheCheckIsNotRead) {
  fs::create_directories(folder());
  const fs::path picture = folder() / "dorv-a.png";
  write_file(picture, "the generated picture");
  write_file(downloads_.path() / "private.txt", "something private");
  auto checked = check_generated_image(locator_, picture.string());
  ASSERT_TRUE(checked) << checked.error();
  // Between the check and the read the name comes to point outside the folder.
  fs::remove(picture);
  fs::create_symlink(downloads_.path() / "private.txt", picture);
  const auto bytes = read_generated_image(*checked, 1000, "too large");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "the generated picture");
}

TEST_F(ImageFolder, ReadsUpToTheLimitAndNoFurther) {
  fs::create_directories(folder());
  struct Case {
    std::size_t size;
    bool read;
  };
  // The limit is inclusive: 10,000,000 bytes are read and one more is refused. An empty file is a
  // successful read of zero bytes, not a failure. The names, such as "p0", have no extension, so
  // the check cannot demand one.
  for (const Case c : {Case{10'000'000, true}, Case{10'000'001, false}, Case{0, true}}) {
    const fs::path picture = folder() / ("p" + std::to_string(c.size));
    write_file(picture, std::string(c.size, 'x'));
    auto checked = check_generated_image(locator_, picture.string());
    ASSERT_TRUE(checked) << checked.error();
    const auto bytes = read_generated_image(*checked, 10'000'000, "Image exceeds 10 MB upload limit");
    ASSERT_EQ(bytes.has_value(), c.read) << c.size;
    if (bytes) {
      EXPECT_EQ(bytes->size(), c.size);
    } else {
      EXPECT_EQ(bytes.error(), "Image exceeds 10 MB upload limit");
    }
  }
}

}  // namespace
}  // namespace dorv
