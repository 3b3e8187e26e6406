/*
 * Works out per-user folders in two separate ways. The home, configuration and data folders come
 * from an environment reader the caller passes in, with the home folder as the base when the
 * specific variable gives nothing usable. Documents and Downloads come from GLib instead, which
 * that reader does not influence. The functions only build paths: none checks that a folder exists
 * or creates it.
 */
#include "platform/known_folders.h"

#include <glib.h>

#include <cstdlib>

namespace dorv {
namespace {

std::optional<std::filesystem::path> absolute_variable(const EnvironmentReader& environment, const char* name) {
  // An empty std::function would throw std::bad_function_call when called, so it counts as a
  // variable that is not set.
  if (!environment) return std::nullopt;
  const std::optional<std::string> value = environment(name);
  // The empty test must precede front(), which is undefined on an empty string.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> base_folder(const EnvironmentReader& environment, const char* variable,
                                                 const std::filesystem::path& under_home) {
  // With HOME=/home/u and XDG_CONFIG_HOME=conf, the relative value is dropped and the answer is
  // /home/u/.config.
  if (auto folder = absolute_variable(environment, variable)) return folder;
  if (auto home = home_folder(environment)) return *home / under_home;
  return std::nullopt;
}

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

EnvironmentReader process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied, since a later setenv may invalidate the pointer getenv gave.
    return std::string(value);
  };
}

std::optional<std::filesystem::path> home_folder(const EnvironmentReader& environment) {
  return absolute_variable(environment, "HOME");
}

std::optional<std::filesystem::path> user_config_folder(const EnvironmentReader& environment) {
  return base_folder(environment, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> user_data_folder(const EnvironmentReader& environment) {
  return base_folder(environment, "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> application_data_folder(std::string_view identifier,
                                                             const EnvironmentReader& environment) {
  auto data = user_data_folder(environment);
  if (!data) return std::nullopt;
  // The identifier must be relative: operator/ drops the left side when the right is an absolute
  // path.
  return *data / identifier;
}

std::optional<std::filesystem::path> documents_folder() { return user_folder(G_USER_DIRECTORY_DOCUMENTS, "Documents"); }

std::optional<std::filesystem::path> downloads_folder() { return user_folder(G_USER_DIRECTORY_DOWNLOAD, "Downloads"); }

}  // namespace dorv
