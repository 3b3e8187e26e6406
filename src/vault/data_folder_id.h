#pragma once
// The id that tells the credential entries of this application-data folder from those of another
// folder on the same keyring (see platform/credential_store.h): a random UUID kept in the folder,
// made once and read at every start. It moves with the folder and says nothing about its path.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorv {

inline constexpr std::string_view kDataFolderIdFile = "data-folder-id";

// The folder's id, from its file; when there is no file, a new id is made and the file written
// whole or not at all. Nothing when the file cannot be read or written, or holds anything but an
// id: the program then stamps nothing and its clean-ups delete nothing, which at worst leaves a
// leftover entry in place. The folder must exist.
std::optional<std::string> data_folder_id(const std::filesystem::path& folder);

}  // namespace dorv
