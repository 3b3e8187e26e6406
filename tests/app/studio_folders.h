#pragma once
// The folders of one studio test through the harness: its application data, and a Downloads folder
// of its own, named in a user-dirs.dirs of its own as the desktop would name it. GLib reads that
// file once per process, so the folders are made before anything asks for Downloads.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "harness.h"
#include "support/temp_folder.h"

namespace dorv::test {

struct StudioFolders {
  StudioFolders() {
    std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.path().string() << "\"\n";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  }

  StartupOptions options(HttpClientOptions http, std::shared_ptr<CredentialStore> credentials) const {
    StartupOptions options = testing::with_data_dir(data.path());
    options.http = std::move(http);
    options.credentials = std::move(credentials);
    return options;
  }

  std::filesystem::path image_folder() const { return downloads.path() / "Dorv Images"; }

  TempFolder data{"dorv-studio-data"};
  TempFolder config{"dorv-studio-config"};
  TempFolder downloads{"dorv-studio-downloads"};
};

}  // namespace dorv::test
