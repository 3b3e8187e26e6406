#pragma once
// The folders of one studio test through the harness: its application data, and the Downloads
// folder of the test process, named in a user-dirs.dirs of its own as the desktop would name it.
// GLib reads that file once per process, so the Downloads folder is one for the whole process,
// made before anything asks for it; each test starts with its "Dorv Images" removed.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "harness.h"
#include "support/temp_folder.h"

namespace dorv::test {

struct StudioFolders {
  StudioFolders() {
    std::error_code ignored;
    std::filesystem::remove_all(image_folder(), ignored);
  }

  StartupOptions options(HttpClientOptions http, std::shared_ptr<CredentialStore> credentials) const {
    StartupOptions options = testing::with_data_dir(data.path());
    options.http = std::move(http);
    options.credentials = std::move(credentials);
    return options;
  }

  // The process's Downloads folder.
  static const std::filesystem::path& downloads() {
    static const TempFolder config{"dorv-studio-config"};
    static const TempFolder folder{"dorv-studio-downloads"};
    static const bool named = [] {
      std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder.path().string() << "\"\n";
      return setenv("XDG_CONFIG_HOME", config.path().c_str(), 1) == 0;
    }();
    (void)named;
    return folder.path();
  }

  static std::filesystem::path image_folder() { return downloads() / "Dorv Images"; }

  TempFolder data{"dorv-studio-data"};
};

}  // namespace dorv::test
