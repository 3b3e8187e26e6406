// The real program killed with SIGKILL while its page's download is being written, again and again,
// then started once more: a download never has its final name before it is whole, and what the
// killed runs left under hidden names is removed at the next start.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/real_program.h"
#include "platform/posix_file.h"
#include "platform/unpublished_file.h"
#include "support/folder_watch.h"
#include "support/temp_folder.h"
#include "support/wait_and_read.h"

namespace dorv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Large enough that the engine takes a while to write it.
constexpr std::size_t kDownloadBytes = 32 * 1024 * 1024;
constexpr const char* kName = "kill-export.bin";

// The page hands over a blob of its own as a download, the way its exports do.
constexpr const char* kDownload =
    "const [name, size] = arguments;"
    "const bytes = new Uint8Array(size).fill(97);"
    "const link = document.createElement('a');"
    "link.href = URL.createObjectURL(new Blob([bytes]));"
    "link.download = name;"
    "document.body.append(link);"
    "link.click();"
    "link.remove();"
    "return true;";

class DownloadKill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    // The program's Downloads folder is one of the test's own: its user folders say so.
    fs::create_directories(config_);
    fs::create_directories(downloads_);
    std::ofstream(config_ / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads_.string() << "\"\n";
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    program_ = std::make_unique<RealProgram>(fs::path(DORV_E2E_OUTPUT) / "download-kill");
  }

  std::vector<fs::path> files(bool hidden) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(downloads_)) {
      if (is_unpublished_file_name(entry.path().filename().string()) == hidden) found.push_back(entry.path());
    }
    return found;
  }

  // Every file under a final name holds the whole download.
  void every_named_file_is_whole(const std::string& when) const {
    for (const fs::path& file : files(false)) {
      const auto bytes = read_whole_file(file.c_str());
      EXPECT_TRUE(bytes == content_) << when << ": " << file << " holds " << (bytes ? bytes->size() : 0) << " bytes";
    }
  }

  Status download() {
    auto started = program_->page().execute(kDownload, Json::array({kName, kDownloadBytes}));
    if (!started) return failure(started.error());
    return {};
  }

  TempFolder temp_{"dorv-download-kill"};
  const fs::path config_ = temp_.path() / "config";
  const fs::path downloads_ = temp_.path() / "Downloads";
  const std::string content_ = std::string(kDownloadBytes, 'a');
  std::unique_ptr<RealProgram> program_;
  std::mt19937 random_{std::random_device{}()};
};

TEST_F(DownloadKill, NoTornDownloadIsEverNamed) {
  // How long the engine writes one download: from the first file it makes until a file is closed
  // after writing or moved to its name. The middle of three downloads that are let finish.
  std::vector<Clock::duration> spans;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(program_->start());
    const std::size_t named = files(false).size();
    FolderWatch watch(downloads_);
    ASSERT_TRUE(download());
    ASSERT_TRUE(watch.wait_for(IN_CREATE, any_file, 30s)) << "no download began";
    const auto from = Clock::now();
    ASSERT_TRUE(watch.wait_for(IN_CLOSE_WRITE | IN_MOVED_FROM, any_file, 30s));
    spans.push_back(Clock::now() - from);
    ASSERT_TRUE(eventually([&] { return files(false).size() == named + 1; }, 30s)) << "the download got no name";
    ASSERT_TRUE(program_->kill());
  }
  std::sort(spans.begin(), spans.end());
  const auto span = spans[1];
  every_named_file_is_whole("after the downloads that finished");

  int left_behind = 0;
  for (int kill = 0; kill < 40; ++kill) {
    ASSERT_TRUE(program_->start()) << "round " << kill;
    ASSERT_TRUE(eventually([&] { return files(true).empty(); }, 20s)) << "after kill " << kill;
    FolderWatch watch(downloads_);
    ASSERT_TRUE(download()) << "round " << kill;
    ASSERT_TRUE(watch.wait_for(IN_CREATE, any_file, 30s)) << "round " << kill;
    std::this_thread::sleep_for(span * (random_() % 150) / 100);
    ASSERT_TRUE(program_->kill());
    if (!files(true).empty()) ++left_behind;
    every_named_file_is_whole("after kill " + std::to_string(kill));
  }
  EXPECT_GT(left_behind, 0) << "no kill fell while a download was being written";

  ASSERT_TRUE(program_->start());
  EXPECT_TRUE(eventually([&] { return files(true).empty(); }, 20s)) << "the start left unfinished downloads";
  every_named_file_is_whole("after the last start");
  // Each finished download took a name of its own: the first one free, never over another.
  const auto named = files(false);
  EXPECT_GE(named.size(), 3u);
  EXPECT_TRUE(fs::exists(downloads_ / kName));
  for (std::size_t number = 1; number < named.size(); ++number) {
    EXPECT_TRUE(fs::exists(downloads_ / ("kill-export (" + std::to_string(number) + ").bin"))) << number;
  }
  EXPECT_TRUE(program_->stop());
}

}  // namespace
}  // namespace dorv::test
