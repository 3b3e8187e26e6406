#pragma once
// How the studio finds the user's Downloads folder, where it saves pictures and bot packages.
#include <filesystem>
#include <functional>
#include <optional>

namespace dorv {

// Where the user's Downloads folder is; nothing when it cannot be told.
using DownloadsLocator = std::function<std::optional<std::filesystem::path>()>;

}  // namespace dorv
