/*
 * Reads sizes and pixels from PNG, JPEG and WebP through their own libraries, and brings every
 * decoded picture to one tightly packed RGB layout that shrinking and JPEG encoding share. The
 * public functions choose a library by the given format and do not detect it themselves. Each
 * library has its own cleanup duty: libjpeg objects are destroyed on every exit, PNG images are
 * freed unless a finished read has done so, and WebP buffers are copied and released. The libjpeg
 * work sits in separate functions because its errors leave by longjmp.
 */
#include "images/picture_codec.h"

#include <png.h>
#include <stb_image_resize.h>
#include <webp/decode.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <cstddef>
#include <cstdio>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>

namespace dorv {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to the
// frame that set `jump`. Nothing with a destructor may live in such a frame.
struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to it, and jump_back casts that
  // pointer to the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jump_back(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
// Replaces libjpeg's default, which prints messages to stderr.
void stay_quiet(j_common_ptr) {}

// Takes the part common to compressors and decompressors so both can use it. It runs before the
// object is created, because creation can already report an error.
void install_error(jpeg_common_struct* info, JpegError* error) {
  info->err = jpeg_std_error(&error->manager);
  error->manager.error_exit = &jump_back;
  error->manager.output_message = &stay_quiet;
}

// Reads the header into `size`, and the pixels into `rgb` when it is given (resized here to the
// decoded rows of three bytes a pixel). Returns false on any libjpeg error.
bool run_jpeg_decoder(const std::uint8_t* data, std::size_t length, ImageSize* size, std::vector<std::uint8_t>* rgb) {
  jpeg_decompress_struct info;
  JpegError error;
  install_error(reinterpret_cast<jpeg_common_struct*>(&info), &error);
  // Set before the first libjpeg call that can fail. A later error lands here with a nonzero
  // value, and the object is released in this one place.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // The source is not copied, so the caller's bytes must stay valid until the object is destroyed.
  jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  size->width = info.image_width;
  size->height = info.image_height;
  if (rgb == nullptr) {
    jpeg_destroy_decompress(&info);
    return true;
  }
  // Has to come between reading the header, which fills in the default, and starting the decoder.
  // A source libjpeg cannot convert to RGB raises an error and so returns false.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  const std::size_t stride = std::size_t{info.output_width} * 3;
  // The vector belongs to the caller, so a jump out of this frame during decoding skips no
  // destructor here.
  rgb->resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgb->data() + stride * info.output_scanline;
    // Advances output_scanline, which both ends the loop and picks the next row's place in the
    // buffer.
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool run_jpeg_encoder(const RgbPicture& picture, int quality, unsigned char** out, unsigned long* out_length) {
  jpeg_compress_struct info;
  JpegError error;
  install_error(reinterpret_cast<jpeg_common_struct*>(&info), &error);
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // With a null pointer passed in, libjpeg allocates the output with malloc and grows it as
  // needed; encode_jpeg frees it.
  jpeg_mem_dest(&info, out, out_length);
  info.image_width = picture.size.width;
  info.image_height = picture.size.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Derives its defaults from in_color_space, so that must be set first; quality is then applied
  // on top.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t{picture.size.width} * 3;
  while (info.next_scanline < info.image_height) {
    // libjpeg's row type is not const, but the compressor only reads the input rows.
    auto row = const_cast<JSAMPROW>(picture.rgb.data() + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// On success the image stays open, and the caller must either finish the read or free it; on
// failure it is already freed.
std::optional<ImageSize> png_size(std::span<const std::uint8_t> bytes, png_image& image) {
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    png_image_free(&image);
    return std::nullopt;
  }
  return ImageSize{image.width, image.height};
}

std::optional<RgbPicture> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image;
  const auto size = png_size(bytes, image);
  if (!size) return std::nullopt;
  // Read with its alpha, then drop it: asked for RGB, libpng would blend onto a background.
  image.format = PNG_FORMAT_RGBA;
  // The size macro depends on the format set just above, so the order matters. A 2×1 picture needs
  // 8 bytes here and 6 once alpha is dropped.
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, as the copy loop below expects. A successful read
  // also frees the image.
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  RgbPicture picture{*size, std::vector<std::uint8_t>(std::size_t{size->width} * size->height * 3)};
  for (std::size_t from = 0, to = 0; to < picture.rgb.size(); from += 4, to += 3) {
    std::memcpy(&picture.rgb[to], &rgba[from], 3);
  }
  return picture;
}

std::optional<RgbPicture> decode_webp(std::span<const std::uint8_t> bytes) {
  int width = 0;
  int height = 0;
  // The buffer is libwebp's and must go back through WebPFree, hence the copy into a vector.
  std::uint8_t* pixels = WebPDecodeRGB(bytes.data(), bytes.size(), &width, &height);
  if (pixels == nullptr) return std::nullopt;
  const ImageSize size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  RgbPicture picture{size, std::vector<std::uint8_t>(pixels, pixels + std::size_t{size.width} * size.height * 3)};
  WebPFree(pixels);
  return picture;
}

}  // namespace

std::optional<ImageSize> read_picture_size(PictureFormat format, std::span<const std::uint8_t> bytes) {
  switch (format) {
    case PictureFormat::Png: {
      png_image image;
      auto size = png_size(bytes, image);
      if (size) png_image_free(&image);
      return size;
    }
    case PictureFormat::Jpeg: {
      ImageSize size;
      if (!run_jpeg_decoder(bytes.data(), bytes.size(), &size, nullptr)) return std::nullopt;
      return size;
    }
    case PictureFormat::Webp: {
      int width = 0;
      int height = 0;
      if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) return std::nullopt;
      return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }
    // GIF, BMP and TIFF can be recognised by their first bytes, but there is no reader for them
    // here.
    default: return std::nullopt;
  }
}

std::optional<RgbPicture> decode_picture_rgb(PictureFormat format, std::span<const std::uint8_t> bytes) {
  switch (format) {
    case PictureFormat::Png: return decode_png(bytes);
    case PictureFormat::Jpeg: {
      RgbPicture picture;
      if (!run_jpeg_decoder(bytes.data(), bytes.size(), &picture.size, &picture.rgb)) return std::nullopt;
      return picture;
    }
    case PictureFormat::Webp: return decode_webp(bytes);
    default: return std::nullopt;
  }
}

ImageSize shrink_to_fit(ImageSize size, std::uint32_t side) {
  if (size.width <= side && size.height <= side) return size;
  // The tighter side decides. For 4000×3000 and a side of 640 the ratios are 0.16 and about 0.213,
  // so 0.16 gives 640×480. For 10000×3 and a side of 100 the height rounds to 0 and is raised to
  // 1.
  const double ratio = std::min(static_cast<double>(side) / size.width, static_cast<double>(side) / size.height);
  const auto scaled = [ratio](std::uint32_t length) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(length * ratio)));
  };
  return ImageSize{scaled(size.width), scaled(size.height)};
}

RgbPicture shrink_rgb(const RgbPicture& picture, ImageSize size) {
  if (size == picture.size) return picture;
  RgbPicture scaled{size, std::vector<std::uint8_t>(std::size_t{size.width} * size.height * 3)};
  // The box filter over plain byte values: each target pixel averages the source pixels it covers.
  stbir_resize(picture.rgb.data(), static_cast<int>(picture.size.width), static_cast<int>(picture.size.height), 0,
               scaled.rgb.data(), static_cast<int>(size.width), static_cast<int>(size.height), 0, STBIR_TYPE_UINT8, 3,
               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX, STBIR_FILTER_BOX,
               STBIR_COLORSPACE_LINEAR, nullptr);
  return scaled;
}

std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbPicture& picture, int quality) {
  // The encoder reads rows by the stated size alone, so a buffer shorter than that size must be
  // refused before it starts.
  if (picture.size.width == 0 || picture.size.height == 0 ||
      picture.rgb.size() < std::size_t{picture.size.width} * picture.size.height * 3) {
    return std::nullopt;
  }
  unsigned char* out = nullptr;
  unsigned long length = 0;
  const bool encoded = run_jpeg_encoder(picture, quality, &out, &length);
  // Lives here and not in run_jpeg_encoder, where a jump could skip its destructor.
  std::optional<std::vector<std::uint8_t>> jpeg;
  if (encoded && out != nullptr) jpeg.emplace(out, out + length);
  std::free(out);
  return jpeg;
}

}  // namespace dorv
