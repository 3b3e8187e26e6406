// Reading a file another program dropped on the panel: real files, links, a pipe and folders in a
// folder of the test's own.
#include "app/dropped_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "common/base64.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Writes exactly `size` copies of `fill`. The stream is a temporary that closes at the end of the
// statement, so the whole file is in place when this returns.
void write_file(const std::filesystem::path& path, std::size_t size, char fill = 'a') {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// Each test gets its own folder and one fixed instant. `drop_of` stamps the drop with it and
// `read` passes it on as the present, so a drop has age zero unless a test changes `at`.
class DroppedFile : public ::testing::Test {
 protected:
  // `others` counts dropped items that are no local files, such as an address; they carry no path
  // but still count towards what was dropped.
  shell::DroppedFiles drop_of(std::vector<std::filesystem::path> files, std::size_t others = 0) const {
    return {std::move(files), others, now_};
  }
  Result<Json> read(const shell::DroppedFiles& drop) const { return read_dropped_file(drop, now_); }

  test::TempFolder folder_{"dorv-dropped"};
  Clock::time_point now_ = Clock::now();
};

TEST_F(DroppedFile, ASmallTextFileComesWithItsNameTypeSizeAndBytes) {
  std::ofstream(folder_ / "trip notes.txt") << "Pack the blue umbrella.\n";
  // `this->` is needed: the new variable `read` already hides the method of that name inside its
  // own initializer.
  auto read = this->read(drop_of({folder_ / "trip notes.txt"}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["name"], "trip notes.txt");
  EXPECT_EQ((*read)["type"], "text/plain");
  // The size counts bytes of the file, not of its base64 form: 23 characters and the newline make
  // 24.
  EXPECT_EQ((*read)["size"], 24);
  const auto bytes = base64_decode((*read)["content"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "Pack the blue umbrella.\n");
}

TEST_F(DroppedFile, KindsAndSizeLimitsAreThoseOfAFileThePageReads) {
  struct Case {
    const char* name;
    std::size_t size;
    const char* refusal;  // nullptr: taken
  };
  // Each limit is tried on both sides: 16,000 bytes of text pass and 16,001 do not; 4,194,304
  // bytes of image (4 x 1,048,576) pass and one more does not. Every file holds only the letter a,
  // so the kind must come from the extension, in either case. NOTES.MD shows this by being refused
  // for its size rather than its kind.
  const Case cases[] = {
      {"exact.txt", 16'000, nullptr},
      {"over.txt", 16'001, kTextTooBig},
      {"NOTES.MD", 16'001, kTextTooBig},
      {"table.csv", 10, nullptr},
      {"data.json", 10, nullptr},
      {"run.log", 10, nullptr},
      {"exact.png", 4'194'304, nullptr},
      {"over.png", 4'194'305, kImageTooBig},
      {"photo.jpg", 5'000'000, kImageTooBig},
      {"photo.JPEG", 10, nullptr},
      {"scene.webp", 4'194'305, kImageTooBig},
      {"report.pdf", 10, kUnsupportedFile},
      {"README", 10, kUnsupportedFile},
      {"archive.tar.gz", 10, kUnsupportedFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(folder_ / c.name, c.size);
    auto read = this->read(drop_of({folder_ / c.name}));
    if (c.refusal == nullptr) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ((*read)["size"], c.size);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.refusal);
    }
  }
}

TEST_F(DroppedFile, OnlyARegularFileReachedWithoutALinkIsRead) {
  write_file(folder_ / "real.txt", 10);
  std::filesystem::create_directory(folder_ / "inner");
  write_file(folder_ / "inner" / "deep.txt", 10);
  std::filesystem::create_symlink(folder_ / "real.txt", folder_ / "link.txt");
  std::filesystem::create_directory_symlink(folder_ / "inner", folder_ / "linked-folder");
  // The supported extension rules out a refusal for the kind; only being a folder is left as the
  // reason.
  std::filesystem::create_directory(folder_ / "folder.txt");
  // A plain open of a pipe for reading blocks until a writer comes, and none does here. A reader
  // that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((folder_ / "pipe.txt").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::filesystem::path path;
    bool taken;
  };
  // Links are refused at any step of the path: deep.txt is taken through `inner` but not through
  // `linked-folder`, though both lead to the same file.
  const Case cases[] = {
      {"a plain file", folder_ / "real.txt", true},
      {"a file in a folder below", folder_ / "inner" / "deep.txt", true},
      {"a link to a file", folder_ / "link.txt", false},
      {"a file reached through a linked folder", folder_ / "linked-folder" / "deep.txt", false},
      {"a folder named like a file", folder_ / "folder.txt", false},
      {"a named pipe (never waited on)", folder_ / "pipe.txt", false},
      {"a file that is gone", folder_ / "gone.txt", false},
      {"a relative path", "real.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = this->read(drop_of({c.path}));
    EXPECT_EQ(read.has_value(), c.taken);
    // The expectation above does not end the test, so `error()` is asked for only when there is
    // one.
    if (!c.taken && !read) {
      EXPECT_EQ(read.error(), kCouldNotRead);
    }
  }
}

TEST_F(DroppedFile, TheDropMustBeOneFreshLocalFile) {
  write_file(folder_ / "a.txt", 10);
  write_file(folder_ / "b.txt", 10);
  struct Case {
    const char* what;
    std::optional<shell::DroppedFiles> drop;
    const char* refusal;
  };
  shell::DroppedFiles old = drop_of({folder_ / "a.txt"});
  // One millisecond past the limit is too old, while the next drop, exactly `kDropFreshFor` old,
  // still counts: the limit itself is included.
  old.at = now_ - kDropFreshFor - 1ms;
  shell::DroppedFiles just_fresh = drop_of({folder_ / "a.txt"});
  just_fresh.at = now_ - kDropFreshFor;
  // A lone address gives `kCouldNotRead`, but an address beside a file gives `kOneAtATime`, as
  // does a drop with nothing in it.
  const Case cases[] = {
      {"no drop", std::nullopt, kNothingDropped},
      {"a drop too long ago", old, kNothingDropped},
      {"a drop just fresh enough", just_fresh, nullptr},
      {"two files", drop_of({folder_ / "a.txt", folder_ / "b.txt"}), kOneAtATime},
      {"a file and an address", drop_of({folder_ / "a.txt"}, 1), kOneAtATime},
      {"an address of no local file", drop_of({}, 1), kCouldNotRead},
      {"an empty list", drop_of({}), kOneAtATime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Called directly because the fixture's `read` takes a drop, and the first case has none.
    auto read = read_dropped_file(c.drop, now_);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.refusal);
    }
  }
}

TEST_F(DroppedFile, ANameThatIsNoUtf8IsRefusedNotSentBroken) {
  // The byte e9 opens a three-byte sequence in UTF-8, but a full stop follows it, so the name is
  // invalid. Linux takes such a name, whereas JSON text has to be valid UTF-8.
  const std::filesystem::path odd = folder_ / "caf\xe9.txt";
  write_file(odd, 10);
  auto read = this->read(drop_of({odd}));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kCouldNotRead);
}

}  // namespace
}  // namespace dorv
