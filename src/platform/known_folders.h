#pragma once
// The current user's Documents and Downloads folders: the desktop's XDG user folders
// (user-dirs.dirs), or ~/Documents and ~/Downloads where none is set. Nothing when no home folder
// is known.
#include <filesystem>
#include <optional>

namespace dorv {

std::optional<std::filesystem::path> documents_folder();
std::optional<std::filesystem::path> downloads_folder();

}  // namespace dorv
