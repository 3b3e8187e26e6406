#include "platform/known_folders.h"

#include <glib.h>

namespace dorv {
namespace {

std::optional<std::filesystem::path> user_folder(GUserDirectory directory, const char* fallback) {
  // GLib reads user-dirs.dirs once per process; a folder the user moved later is seen after a
  // restart, as in every other desktop program.
  if (const char* configured = g_get_user_special_dir(directory)) {
    const std::filesystem::path path(configured);
    // Without user-dirs GLib may answer the home folder itself for Documents; that is not a
    // documents folder to write projects into.
    if (const char* home = g_get_home_dir(); !home || path != std::filesystem::path(home)) return path;
  }
  const char* home = g_get_home_dir();
  if (!home || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / fallback;
}

}  // namespace

std::optional<std::filesystem::path> documents_folder() { return user_folder(G_USER_DIRECTORY_DOCUMENTS, "Documents"); }

std::optional<std::filesystem::path> downloads_folder() { return user_folder(G_USER_DIRECTORY_DOWNLOAD, "Downloads"); }

}  // namespace dorv
