#include "agent/capture_image.h"

#include <png.h>
#include <stb_image_resize.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>

namespace dorv {
namespace {

constexpr const char* kCannotEncode = "Cannot encode screenshot";

std::uint32_t scaled_side(std::uint32_t side, double factor) {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(side * factor)));
}

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

int png_filter_flag(PngSettings::RowFilter filter) {
  switch (filter) {
    case PngSettings::RowFilter::None: return PNG_FILTER_NONE;
    case PngSettings::RowFilter::Sub: return PNG_FILTER_SUB;
    case PngSettings::RowFilter::Up: return PNG_FILTER_UP;
    case PngSettings::RowFilter::Paeth: return PNG_FILTER_PAETH;
    case PngSettings::RowFilter::Adaptive: return PNG_ALL_FILTERS;
  }
  return PNG_FILTER_NONE;
}

// libpng reports errors by longjmp: nothing with a destructor may live in this frame.
bool write_png(png_structp png, png_infop info, const std::uint8_t* rgba, std::uint32_t width,
               std::uint32_t height, const PngSettings& settings, std::vector<std::uint8_t>* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, &append_to_vector, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, png_filter_flag(settings.filter));
  png_set_compression_level(png, settings.zlib_level);
  png_set_compression_strategy(png, settings.zlib_strategy);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    png_write_row(png, const_cast<png_bytep>(rgba + row * stride));
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

ImageSize fit_within(std::uint32_t width, std::uint32_t height, ImageSize box) {
  const double factor = std::min(static_cast<double>(box.width) / width,
                                 static_cast<double>(box.height) / height);
  return ImageSize{scaled_side(width, factor), scaled_side(height, factor)};
}

std::vector<std::uint8_t> scale_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                     std::uint32_t height, ImageSize size) {
  if (size.width == width && size.height == height) return {rgba.begin(), rgba.end()};
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(size.width) * size.height * 4);
  auto filter_for = [](std::uint32_t from, std::uint32_t to) {
    return to < from ? STBIR_FILTER_BOX : STBIR_FILTER_TRIANGLE;
  };
  // Every alpha is 255, so no channel is treated as alpha (nothing to premultiply).
  stbir_resize(rgba.data(), static_cast<int>(width), static_cast<int>(height), 0, scaled.data(),
               static_cast<int>(size.width), static_cast<int>(size.height), 0, STBIR_TYPE_UINT8, 4,
               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
               filter_for(width, size.width), filter_for(height, size.height),
               STBIR_COLORSPACE_LINEAR, nullptr);
  return scaled;
}

Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height, const PngSettings& settings) {
  if (rgba.size() < static_cast<std::size_t>(width) * height * 4) return failure(kCannotEncode);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return failure(kCannotEncode);
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return failure(kCannotEncode);
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(width) * height);
  const bool written = write_png(png, info, rgba.data(), width, height, settings, &out);
  png_destroy_write_struct(&png, &info);
  if (!written) return failure(kCannotEncode);
  return out;
}

}  // namespace dorv
