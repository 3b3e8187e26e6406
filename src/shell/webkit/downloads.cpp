/*
 * Saves downloads into the user's downloads folder without asking, under a name not yet taken
 * there. Each download started in the context gets a handler that reduces the suggested name to
 * its last path part, finds a free path and sets it as the destination, or cancels the download
 * when no folder or address can be had. is_page_made_object is a separate test that tells whether
 * a blob address belongs to a given origin.
 */
#include "shell/webkit/downloads.h"

#include <string>
#include <system_error>

#include "platform/known_folders.h"
#include "shell/webkit/toolkit.h"

namespace dorv::shell {
namespace {

constexpr std::string_view kFallbackName = "download";

std::string last_part(std::string_view suggested) {
  // Both slash kinds separate, so "../a\b.txt" becomes "b.txt". A name ending in a slash leaves
  // nothing and gets the fallback.
  const auto slash = suggested.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  // A name that is only dots would climb out of the folder or hide the file.
  if (name.find_first_not_of('.') == std::string::npos) return std::string(kFallbackName);
  return name;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto folder = downloads_folder();
  if (!folder) {
    webkit_download_cancel(download);
    return TRUE;
  }
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  const std::filesystem::path path = free_download_path(*folder, suggested ? suggested : "");
  if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
    // If a file takes this name after the free path was chosen, the download fails instead of
    // replacing it.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
}

}  // namespace

bool is_page_made_object(const char* uri, std::string_view own_origin) {
  if (!uri) return false;
  std::string_view address(uri);
  if (!address.starts_with("blob:")) return false;
  address.remove_prefix(5);
  return address.starts_with(own_origin) && address.size() > own_origin.size() && address[own_origin.size()] == '/';
}

std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view suggested) {
  const std::filesystem::path name = last_part(suggested);
  std::filesystem::path path = folder / name;
  std::error_code error;
  for (int copy = 2; std::filesystem::exists(path, error) || error; ++copy) {
    // Built from the original name each time, so a taken "a.pdf" leads to "a (2).pdf" and then "a
    // (3).pdf". Only the last extension moves behind the number: "a.tar.gz" becomes "a.tar
    // (2).gz".
    path = folder / (name.stem().string() + " (" + std::to_string(copy) + ")" + name.extension().string());
    error.clear();
  }
  return path;
}

void keep_downloads_in_user_folder(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
}

}  // namespace dorv::shell
