#pragma once
// The picture work a bot's profile photo needs: the size from the header alone, decoding PNG, JPEG
// and WebP into 8-bit RGB (an alpha channel dropped, not blended), shrinking by area averaging and
// encoding a JPEG.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/image_size.h"
#include "images/picture_format.h"

namespace dorv {

struct RgbPicture {
  ImageSize size;
  std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel, no padding
};

// The width and height read from the header, without decoding any pixel; nothing when the header
// cannot be read or the format is not PNG, JPEG or WebP.
std::optional<ImageSize> read_picture_size(PictureFormat format, std::span<const std::uint8_t> bytes);

// The whole picture as RGB; nothing when it cannot be decoded.
std::optional<RgbPicture> decode_picture_rgb(PictureFormat format, std::span<const std::uint8_t> bytes);

// The size shrunk, keeping its shape, to fit a side × side box; a picture that fits keeps its size.
// Sides are rounded to the nearest integer and are at least 1.
ImageSize shrink_to_fit(ImageSize size, std::uint32_t side);

// The picture resampled to a smaller `size`, each target pixel the average of the source area it
// covers.
RgbPicture shrink_rgb(const RgbPicture& picture, ImageSize size);

// A baseline JPEG at `quality` (standard scaling of the quantisation tables); nothing on failure.
std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbPicture& picture, int quality);

}  // namespace dorv
