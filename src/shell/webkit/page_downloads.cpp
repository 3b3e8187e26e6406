#include "shell/webkit/page_downloads.h"

#include <string_view>
#include <system_error>

#include "platform/known_folders.h"
#include "shell/webkit/toolkit.h"

namespace dorv::shell {
namespace {

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::optional<std::filesystem::path> folder = downloads_folder();
  std::error_code error;
  if (!folder || (std::filesystem::create_directories(*folder, error), error)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::filesystem::path path = free_download_path(*folder, suggested ? suggested : "", [](const auto& taken) {
    std::error_code missing;
    return std::filesystem::exists(std::filesystem::symlink_status(taken, missing));
  });
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // A file that appears under the name meanwhile makes the download fail rather than be replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

bool is_own_blob(const char* uri, const char* origin) {
  if (!uri) return false;
  const std::string prefix = std::string("blob:") + origin + "/";
  return std::string_view(uri).starts_with(prefix);
}

void save_downloads_in_downloads_folder(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::string& suggested,
                                         const std::function<bool(const std::filesystem::path&)>& exists) {
  std::filesystem::path name = std::filesystem::path(suggested).filename();
  if (name.empty() || name == "." || name == "..") name = "download";
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  std::filesystem::path candidate = folder / name;
  for (int number = 1; exists(candidate); ++number) {
    candidate = folder / (stem + " (" + std::to_string(number) + ")" + extension);
  }
  return candidate;
}

}  // namespace dorv::shell
