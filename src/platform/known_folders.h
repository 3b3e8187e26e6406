#pragma once
// The folders the program finds by the desktop's conventions: the home folder, the XDG base folders
// for configuration and data, the program's application-data folder, and the user's Documents and
// Downloads folders. An XDG variable that is unset, empty or relative is ignored, as the XDG base
// directory rules ask; nothing is answered when no home folder is known either.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dorv {

// Reads one environment variable. The real one reads the process environment, which is never
// changed after start-up, so it is safe from any thread; tests give their own.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
EnvironmentReader process_environment();

// $HOME when it is an absolute path.
std::optional<std::filesystem::path> home_folder(const EnvironmentReader& environment = process_environment());

// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> user_config_folder(const EnvironmentReader& environment = process_environment());

// $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> user_data_folder(const EnvironmentReader& environment = process_environment());

// The folder named after the application's identifier in the user's data folder.
std::optional<std::filesystem::path> application_data_folder(
    std::string_view identifier, const EnvironmentReader& environment = process_environment());

// The desktop's XDG user folders (user-dirs.dirs), or ~/Documents and ~/Downloads where none is set.
std::optional<std::filesystem::path> documents_folder();
std::optional<std::filesystem::path> downloads_folder();

}  // namespace dorv
