#pragma once
// Small real PNG files for the tests, written by libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace dorv::test {

// A PNG of `pixels` laid out in libpng's simplified `format` (PNG_FORMAT_GRAY, PNG_FORMAT_RGBA, ...).
inline std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, png_uint_32 format,
                                            const void* pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr));
  std::vector<std::uint8_t> png(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, pixels, 0, nullptr));
  png.resize(size);
  return png;
}

// A grey PNG; `noise` fills it with varied pixels so that its data does not compress to almost
// nothing.
inline std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height, bool noise = false) {
  std::vector<png_byte> pixels(std::size_t{width} * height);
  if (noise) {
    std::uint32_t state = 12345;
    for (auto& pixel : pixels) pixel = static_cast<png_byte>((state = state * 1103515245 + 12345) >> 24);
  }
  return encode_png(width, height, PNG_FORMAT_GRAY, pixels.data());
}

// A PNG read back as 8-bit RGBA, whatever its own format; nothing when it is no PNG.
struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const { return &rgba[(std::size_t{y} * width + x) * 4]; }
};
inline std::optional<DecodedPng> decode_png_rgba(const std::vector<std::uint8_t>& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  DecodedPng decoded{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) return std::nullopt;
  return decoded;
}

}  // namespace dorv::test
