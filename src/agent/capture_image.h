#pragma once
// The picture a vision model gets of a capture: the frame scaled to fit 1600 × 1000 and encoded as
// an 8-bit PNG.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/image_size.h"
#include "common/result.h"

struct libdeflate_compressor;

namespace dorv {

inline constexpr ImageSize kModelImageBox{1600, 1000};

// The size of a width × height frame scaled, keeping its shape, to fit the box; a smaller frame is
// enlarged. Sides are rounded, halves away from zero, and at least 1.
ImageSize fit_within(std::uint32_t width, std::uint32_t height, ImageSize box = kModelImageBox);

// How the PNG is written. The defaults are the ones screen captures use, chosen by measuring
// (bench/capture_bench.cpp, figures in capture_image.cpp).
struct PngSettings {
  // As the PNG filter-type byte; ByContent picks None or Up for each picture (see capture_image.cpp).
  enum class RowFilter { None = 0, Sub = 1, Up = 2, Paeth = 4, ByContent = 255 };
  // RGB leaves out the alpha channel, which a capture has at 255 throughout.
  enum class Channels { Rgba, Rgb };
  // Deflate: libdeflate at `level`. HuffmanBands: zlib's Huffman codes alone, in bands packed at
  // once. ByContent: the bands for a picture whose rows take the Up filter by content (a photo),
  // libdeflate for the rest.
  enum class Packing { Deflate, HuffmanBands, ByContent };
  RowFilter filter = RowFilter::ByContent;
  int level = 1;  // libdeflate's compression level, 0..12
  Channels channels = Channels::Rgba;
  Packing packing = Packing::ByContent;
};

// Writes R, G, B, A pixels as an 8-bit RGBA (or RGB) PNG, one filter for every row, the image data as one
// zlib stream. Keeps its buffers and its compressor between pictures. One picture at a time.
class PngEncoder {
 public:
  explicit PngEncoder(PngSettings settings = {});
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // The PNG's bytes, valid until the next call; fails with "Cannot encode screenshot".
  Result<std::span<const std::uint8_t>> encode(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height);

 private:
  struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const;
  };
  PngSettings settings_;
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor_;
  std::vector<std::uint8_t> packed_;                // the rows as R, G, B where alpha is left out
  std::vector<std::uint8_t> filtered_;              // the rows, each after its filter-type byte
  std::array<std::vector<std::uint8_t>, 4> bands_;  // the Huffman-coded bands, before they are joined
  std::vector<std::uint8_t> png_;
};

// The same, into a fresh buffer.
Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height, const PngSettings& settings = {});

}  // namespace dorv
