#pragma once
// A stand-in default browser: a desktop entry in the session's own XDG data folder, named as the
// https handler in its XDG config folder, whose program writes down the address it was given.
// GIO launches it for the program's default-handler calls, so a test sees what would have opened.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "support/folder_watch.h"
#include "support/temp_folder.h"

namespace dorv::test {

class RecordingBrowser {
 public:
  explicit RecordingBrowser(const TempFolder& folder) : record_(folder / "opened.txt") {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!data || !config) return;
    const auto script = folder / "record-browser.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record_.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    written_ = std::make_unique<FolderWatch>(folder.path());
    std::filesystem::create_directories(std::filesystem::path(data) / "applications");
    std::ofstream(std::filesystem::path(data) / "applications" / "dorv-recording-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::filesystem::create_directories(config);
    std::ofstream(std::filesystem::path(config) / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=dorv-recording-browser.desktop\n";
    ready_ = true;
  }
  // False outside a session with XDG folders of its own (scripts/test.sh, desktop-session.sh).
  bool ready() const { return ready_; }
  // The address the browser was given, once it has been (looked at again as its record is written
  // and closed, within a generous bound).
  std::optional<std::string> wait_for_address() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string name = record_.filename().string();
    while (true) {
      std::ifstream in(record_);
      std::string text;
      if (in && std::getline(in, text) && !text.empty()) return text;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (!written_ || left.count() <= 0) return std::nullopt;
      (void)written_->wait_for(
          IN_CLOSE_WRITE, [&](std::string_view file) { return file == name; }, left);
    }
  }

 private:
  std::filesystem::path record_;
  std::unique_ptr<FolderWatch> written_;  // the record's folder, watched before the browser can start
  bool ready_ = false;
};

// A recording browser with a folder of its own, for a suite that keeps one for all its tests.
struct OwnRecordingBrowser {
  explicit OwnRecordingBrowser(const std::string& prefix) : folder(prefix), browser(folder) {}
  TempFolder folder;
  RecordingBrowser browser;
};

}  // namespace dorv::test
