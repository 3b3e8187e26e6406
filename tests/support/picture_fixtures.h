/*
 * Each maker paints one flat colour into an RGBA buffer, hands it to an encoder and returns the
 * encoded file as a vector. PNG and JPEG start from opaque pixels, WebP from half-transparent
 * ones. Reading back goes the other way, to three bytes a pixel with no alpha. Buffers that
 * libwebp and stb allocate are copied into vectors and then released with the library's own call,
 * so callers free nothing.
 */
#pragma once
// Small real pictures for the studio's tests, made by encoders other than the program's own (libpng,
// stb's JPEG writer, libwebp), and stb's decoder to read the program's output back.
#include <stb_image.h>
#include <stb_image_write.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "support/png_fixture.h"

namespace dorv::test {

// One colour for every pixel of a width × height RGBA picture.
inline std::vector<std::uint8_t> solid_rgba(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                                            std::uint8_t b, std::uint8_t a = 255) {
  // Widening the width first keeps the product out of 32-bit arithmetic, where 65536 × 65536 would
  // wrap to 0.
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = a;
  }
  return pixels;
}

// `rgba` must hold width × height × 4 bytes: only its pointer is passed on, so a shorter buffer
// would be read past its end.
inline std::vector<std::uint8_t> rgba_png(std::uint32_t width, std::uint32_t height,
                                          const std::vector<std::uint8_t>& rgba) {
  return encode_png(width, height, PNG_FORMAT_RGBA, rgba.data());
}

inline std::vector<std::uint8_t> solid_png(std::uint32_t width, std::uint32_t height) {
  return rgba_png(width, height, solid_rgba(width, height, 40, 120, 200));
}

inline std::vector<std::uint8_t> solid_jpeg(std::uint32_t width, std::uint32_t height) {
  const auto rgba = solid_rgba(width, height, 40, 120, 200);
  std::vector<std::uint8_t> jpeg;
  // stb hands the file over in pieces, so the callback appends each one to the vector passed as
  // its context. JPEG is lossy and has no alpha: at quality 90, expect colours near the painted
  // ones, not equal to them.
  stbi_write_jpg_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(context);
        out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &jpeg, static_cast<int>(width), static_cast<int>(height), 4, rgba.data(), 90);
  return jpeg;
}

inline std::vector<std::uint8_t> solid_webp(std::uint32_t width, std::uint32_t height) {
  const auto rgba = solid_rgba(width, height, 40, 120, 200, 128);
  std::uint8_t* out = nullptr;
  // The stride is in bytes, four a pixel, so a row of 10 pixels is 40. A failed encoding returns 0
  // and gives an empty vector.
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                                  static_cast<int>(width * 4), &out);
  std::vector<std::uint8_t> webp(out, out + size);
  WebPFree(out);
  return webp;
}

// Any picture stb can read, as RGB.
struct ReadBack {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};
inline std::optional<ReadBack> read_back(const std::vector<std::uint8_t>& bytes) {
  ReadBack back;
  int channels = 0;
  // The final 3 makes stb convert to RGB whatever the file holds; `channels` only receives the
  // file's own count. A 2 × 2 picture gives 12 bytes.
  stbi_uc* pixels =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &back.width, &back.height, &channels, 3);
  if (pixels == nullptr) return std::nullopt;
  back.rgb.assign(pixels, pixels + std::size_t(back.width) * back.height * 3);
  stbi_image_free(pixels);
  return back;
}

}  // namespace dorv::test
