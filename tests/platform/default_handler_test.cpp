// The desktop's default handler itself: GIO hands the address to the https handler the session's
// own XDG folders name, which here is a stand-in that writes down what it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/default_handler.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

class RecordingBrowser {
 public:
  explicit RecordingBrowser(const test::TempFolder& folder) : record_(folder / "opened.txt") {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!data || !config) return;
    const auto script = folder / "record-browser.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record_.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(std::filesystem::path(data) / "applications");
    std::ofstream(std::filesystem::path(data) / "applications" / "dorv-recording-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::filesystem::create_directories(config);
    std::ofstream(std::filesystem::path(config) / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=dorv-recording-browser.desktop\n";
    ready_ = true;
  }
  bool ready() const { return ready_; }
  std::optional<std::string> wait_for_address() const {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(record_);
      std::string text;
      if (in && std::getline(in, text) && !text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path record_;
  bool ready_ = false;
};

TEST(DefaultHandler, TheAddressGoesUnchangedToTheSchemesHandler) {
  test::TempFolder folder("dorv-default-handler");
  RecordingBrowser browser(folder);
  if (!browser.ready()) GTEST_SKIP() << "needs the test session's own XDG folders (scripts/test.sh)";
  const std::string address = "https://example.com/a%20b?q=1&r=%C3%A9#part";
  ASSERT_TRUE(launch_default_handler(address));
  EXPECT_EQ(browser.wait_for_address(), address);
}

TEST(DefaultHandler, ASchemeWithoutAHandlerFailsWithTheNeutralText) {
  auto opened = launch_default_handler("dorv-no-such-scheme:anything");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No default application could open the address");
}

}  // namespace
}  // namespace dorv
