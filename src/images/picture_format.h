#pragma once
// Telling a picture's format from its first bytes. Two tables: the formats a generated picture may
// be saved in (each with its file extension and MIME type), and the wider set the picture codec
// recognises, of which it can read only PNG, JPEG and WebP.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dorv {

enum class PictureFormat { Png, Jpeg, Webp, Gif, Bmp, Tiff };

// The formats a generated picture is kept in, tried in this order: PNG, JPEG, WebP.
struct SavedFormat {
  PictureFormat format;
  std::string_view extension;  // "png", "jpg", "webp"
  std::string_view mime_type;  // "image/png", "image/jpeg", "image/webp"
};
std::optional<SavedFormat> saved_picture_format(std::span<const std::uint8_t> bytes);

// Every format the codec knows by its magic number (at most the first 16 bytes are looked at).
std::optional<PictureFormat> recognised_picture_format(std::span<const std::uint8_t> bytes);

}  // namespace dorv
