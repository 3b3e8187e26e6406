#pragma once
// The folder "Dorv Images" in the user's Downloads folder: the one place generated pictures are
// saved, and the only place a picture may come from for a bot post or a bot's profile photo.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/posix_file.h"
#include "studio/downloads.h"

namespace dorv {

inline constexpr std::string_view kImageFolderName = "Dorv Images";

// Saves the bytes as a new file "dorv-" + random UUID + "." + extension in the folder, created with
// its parents when missing; an existing file is never replaced. The bytes are written and flushed
// under a hidden name that becomes the final one only when the picture is whole, so no torn picture
// ever has a final name; a write that fails removes its hidden file. Fails with "Downloads unavailable", "Cannot create
// image folder", "Cannot create image file" or "Cannot save image".
Result<std::filesystem::path> save_generated_image(const DownloadsLocator& downloads, std::string_view extension,
                                                   std::span<const std::uint8_t> bytes);

// A generated picture, checked and held open: later reads go through this descriptor, so a link
// swapped in after the check cannot lead elsewhere.
struct GeneratedImage {
  std::filesystem::path path;  // canonical
  FileDescriptor file;
};

// The hidden files of pictures whose writing a killed process cut short. Call it at start.
std::size_t remove_unfinished_images(const DownloadsLocator& downloads);

// Accepts a path only when it resolves to a regular file at any depth inside the folder, and not
// to the hidden file of a picture being written. The
// resolved file is opened one component at a time below the folder without following any link, and
// checked as a regular file on the open descriptor. Fails with "Downloads unavailable", "Generate an
// image first", "Image file unavailable" or "Only generated images in Downloads / Dorv Images are
// accepted".
Result<GeneratedImage> check_generated_image(const DownloadsLocator& downloads, std::string_view path);

// The picture's bytes through its descriptor; fails with "Cannot read image", or with
// `too_large_message` when it holds more than `limit` bytes.
Result<std::vector<std::uint8_t>> read_generated_image(GeneratedImage& image, std::size_t limit,
                                                       std::string_view too_large_message);

}  // namespace dorv
