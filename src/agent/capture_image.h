#pragma once
// The picture a vision model gets of a capture: the frame scaled to fit 1600 × 1000 and encoded as
// an 8-bit RGBA PNG.
#include <cstdint>
#include <span>
#include <vector>

#include "common/image_size.h"
#include "common/result.h"

namespace dorv {

inline constexpr ImageSize kModelImageBox{1600, 1000};

// The size of a width × height frame scaled, keeping its shape, to fit the box; a smaller frame is
// enlarged. Sides are rounded, halves away from zero, and at least 1.
ImageSize fit_within(std::uint32_t width, std::uint32_t height, ImageSize box = kModelImageBox);

// Resamples an RGBA frame to `size`: area averaging along a side that shrinks, linear blending of
// the two nearest pixels along a side that grows.
std::vector<std::uint8_t> scale_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                     std::uint32_t height, ImageSize size);

// How the PNG is compressed. The defaults are the ones screen captures use, chosen by measuring
// (bench/capture_bench.cpp): one filter for every row, and fast zlib on screen content.
struct PngSettings {
  enum class RowFilter { None, Sub, Up, Paeth, Adaptive };
  RowFilter filter = RowFilter::Up;
  int zlib_level = 1;
  int zlib_strategy = 3;  // Z_RLE
};

// An 8-bit RGBA PNG of width × height pixels; fails with "Cannot encode screenshot".
Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height, const PngSettings& settings = {});

}  // namespace dorv
