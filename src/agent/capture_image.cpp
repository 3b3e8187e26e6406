// The PNG of a look, written with libdeflate, or for a photo with zlib's Huffman codes alone in
// bands. Settings measured by bench/capture_bench.cpp on the 1600 × 900 picture of a 1920 × 1080
// screen (one run on a shared 8-core machine; time, size):
//
//   level 1, RGBA      text screen        photo screen
//   no filter          6.5 ms   29 KB     61 ms   3.44 MB
//   Sub               16.9 ms   30 KB     36 ms   2.82 MB
//   Up                22.0 ms   19 KB     40 ms   2.82 MB
//   Paeth             25.5 ms   18 KB     41 ms   2.81 MB
//   by content         7.5 ms   29 KB     37 ms   2.82 MB   (none on the text, Up on the photo)
//
//   another run, idle machine: libdeflate against Huffman codes alone in four bands
//   no filter, libdeflate    7.5 ms   29 KB     72.4 ms  3.44 MB
//   Up, libdeflate          19.6 ms   19 KB     44.9 ms  2.82 MB
//   no filter, bands        11.1 ms  1.74 MB    17.4 ms  4.00 MB
//   Up, bands               11.1 ms   773 KB    13.7 ms  2.55 MB
//
// Level 2 packs 5–10 % smaller at 1.5–3 times the time; RGB instead of RGBA is 15–20 % smaller but
// the picture is RGBA, as the model's image is specified. So, by content: a flat screen with no
// filter through libdeflate at level 1, whose runs make it small; a photo with Up in bands, a third
// of libdeflate's time and a little smaller.
#include "agent/capture_image.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace dorv {
namespace {

constexpr const char* kCannotEncode = "Cannot encode screenshot";
constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t scaled_side(std::uint32_t side, double factor) {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(side * factor)));
}

void put_be32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// The chunk's length, type and data are already at `chunk`; adds the CRC over type and data.
void seal_chunk(std::uint8_t* chunk, std::uint32_t data_length) {
  const std::uint32_t crc = libdeflate_crc32(0, chunk + 4, std::size_t{data_length} + 4);
  put_be32(chunk + 8 + data_length, crc);
}

std::uint8_t* start_chunk(std::uint8_t* at, const char (&type)[5], std::uint32_t data_length) {
  put_be32(at, data_length);
  std::memcpy(at + 4, type, 4);
  return at + 8;
}

std::uint8_t paeth(std::uint8_t left, std::uint8_t up, std::uint8_t up_left) {
  const int estimate = int{left} + up - up_left;
  const int to_left = std::abs(estimate - left), to_up = std::abs(estimate - up),
            to_up_left = std::abs(estimate - up_left);
  if (to_left <= to_up && to_left <= to_up_left) return left;
  return to_up <= to_up_left ? up : up_left;
}

// One row after its filter; `prior` is the row above (nullptr for the first).
void filter_row(PngSettings::RowFilter filter, const std::uint8_t* __restrict row, const std::uint8_t* __restrict prior,
                std::size_t length, std::size_t channels, std::uint8_t* __restrict out) {
  using Filter = PngSettings::RowFilter;
  if (filter == Filter::ByContent) filter = Filter::None;  // the caller chooses; this only keeps the byte valid
  out[0] = static_cast<std::uint8_t>(filter);
  ++out;
  switch (filter) {
    case Filter::None:
    case Filter::ByContent: std::memcpy(out, row, length); return;
    case Filter::Sub:
      std::memcpy(out, row, channels);
      for (std::size_t i = channels; i < length; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - channels]);
      return;
    case Filter::Up:
      if (prior == nullptr) {
        std::memcpy(out, row, length);
        return;
      }
      for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
      return;
    case Filter::Paeth:
      for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t left = i >= channels ? row[i - channels] : 0;
        const std::uint8_t up = prior != nullptr ? prior[i] : 0;
        const std::uint8_t up_left = prior != nullptr && i >= channels ? prior[i - channels] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - paeth(left, up, up_left));
      }
      return;
  }
}

// Screens of flat panels and text repeat each pixel along the row: deflate finds those runs as they
// are, fastest without a filter. Photos do not: there Up leaves smaller numbers that deflate packs
// both smaller and faster. A sample of every 16th row tells the two apart.
PngSettings::RowFilter filter_for_content(const std::uint8_t* rows, std::size_t row_length, std::uint32_t height,
                                          std::size_t channels) {
  std::size_t repeated = 0, looked = 0;
  for (std::uint32_t y = 0; y < height; y += 16) {
    const std::uint8_t* row = rows + y * row_length;
    for (std::size_t i = channels; i < row_length; ++i) repeated += row[i] == row[i - channels];
    looked += row_length - channels;
  }
  return repeated * 2 >= looked ? PngSettings::RowFilter::None : PngSettings::RowFilter::Up;
}

// A photo's Up-filtered bytes hardly ever repeat a run that deflate's match search could use, so the
// search only costs time: zlib's Huffman codes alone pack them about as small. They are packed in
// bands at once, each on a thread of its own; every band but the last ends with a sync flush, which
// brings it to a whole byte, so the raw streams join into one, as parallel gzip writers join theirs.
bool pack_band(const std::uint8_t* in, std::size_t size, bool last, std::vector<std::uint8_t>& out) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY) != Z_OK) return false;
  // The bound is for a finished stream; a sync flush adds an empty stored block of five bytes.
  out.resize(deflateBound(&stream, size) + 16);
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int packed = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool whole = last ? packed == Z_STREAM_END : packed == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return whole;
}

// Packs `in` into as many bands as there are (fewer for a tiny input) and answers how many were
// used, or 0 when one could not be packed.
std::size_t pack_in_bands(std::span<const std::uint8_t> in, std::span<std::vector<std::uint8_t>> bands) {
  const std::size_t count = std::max<std::size_t>(1, std::min(bands.size(), in.size()));
  const auto band_start = [&](std::size_t band) { return in.size() * band / count; };
  std::vector<char> packed(count, 0);
  const auto pack = [&](std::size_t band) {
    packed[band] = pack_band(in.data() + band_start(band), band_start(band + 1) - band_start(band), band + 1 == count,
                             bands[band]);
  };
  std::vector<std::thread> helpers;
  for (std::size_t band = 1; band < count; ++band) {
    try {
      helpers.emplace_back(pack, band);
    } catch (const std::system_error&) {
      pack(band);  // no thread to be had: this one packs it
    }
  }
  pack(0);
  for (std::thread& helper : helpers) helper.join();
  return std::ranges::all_of(packed, [](char ok) { return ok != 0; }) ? count : 0;
}

// The zlib stream of the bands: its header, the bands joined, the Adler-32 of what they hold.
std::uint8_t* write_joined(std::uint8_t* at, std::span<const std::vector<std::uint8_t>> bands, std::uint32_t adler) {
  *at++ = 0x78;  // deflate with a 32 KB window
  *at++ = 0x01;  // the fastest level; with it the two bytes are a multiple of 31, as zlib checks
  for (const std::vector<std::uint8_t>& band : bands) {
    std::memcpy(at, band.data(), band.size());
    at += band.size();
  }
  put_be32(at, adler);
  return at + 4;
}

}  // namespace

ImageSize fit_within(std::uint32_t width, std::uint32_t height, ImageSize box) {
  const double factor = std::min(static_cast<double>(box.width) / width, static_cast<double>(box.height) / height);
  return ImageSize{scaled_side(width, factor), scaled_side(height, factor)};
}

void PngEncoder::FreeCompressor::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

PngEncoder::PngEncoder(PngSettings settings)
    : settings_(settings), compressor_(libdeflate_alloc_compressor(settings.level)) {}

PngEncoder::~PngEncoder() = default;

Result<std::span<const std::uint8_t>> PngEncoder::encode(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                         std::uint32_t height) {
  const std::size_t pixels = std::size_t{width} * height;
  if (!compressor_ || width == 0 || height == 0 || rgba.size() < pixels * 4) return failure(kCannotEncode);
  const bool rgb = settings_.channels == PngSettings::Channels::Rgb;
  const std::size_t channels = rgb ? 3 : 4, row_length = std::size_t{width} * channels;
  const std::uint8_t* rows = rgba.data();
  if (rgb) {
    packed_.resize(pixels * 3);
    std::uint8_t* __restrict packed = packed_.data();
    const std::uint8_t* __restrict from = rgba.data();
    for (std::size_t i = 0; i < pixels; ++i) {
      packed[i * 3] = from[i * 4];
      packed[i * 3 + 1] = from[i * 4 + 1];
      packed[i * 3 + 2] = from[i * 4 + 2];
    }
    rows = packed_.data();
  }

  const PngSettings::RowFilter filter = settings_.filter == PngSettings::RowFilter::ByContent
                                            ? filter_for_content(rows, row_length, height, channels)
                                            : settings_.filter;
  filtered_.resize((row_length + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rows + y * row_length;
    filter_row(filter, row, y > 0 ? row - row_length : nullptr, row_length, channels,
               filtered_.data() + y * (row_length + 1));
  }

  // A photo's bytes are packed first, into the bands; anything else straight into the IDAT chunk.
  const bool in_bands = settings_.packing == PngSettings::Packing::HuffmanBands ||
                        (settings_.packing == PngSettings::Packing::ByContent &&
                         settings_.filter == PngSettings::RowFilter::ByContent && filter == PngSettings::RowFilter::Up);
  std::size_t bands = 0, joined = 2 + 4;
  if (in_bands) {
    bands = pack_in_bands(filtered_, bands_);
    if (bands == 0) return failure(kCannotEncode);
    for (std::size_t band = 0; band < bands; ++band) joined += bands_[band].size();
  }

  constexpr std::size_t kHeaderLength = 13, kChunkFrame = 12;
  const std::size_t bound = in_bands ? joined : libdeflate_zlib_compress_bound(compressor_.get(), filtered_.size());
  png_.resize(kPngSignature.size() + (kChunkFrame + kHeaderLength) + (kChunkFrame + bound) + kChunkFrame);
  std::uint8_t* at = png_.data();
  std::memcpy(at, kPngSignature.data(), kPngSignature.size());
  at += kPngSignature.size();

  std::uint8_t* header = start_chunk(at, "IHDR", kHeaderLength);
  put_be32(header, width);
  put_be32(header + 4, height);
  header[8] = 8;            // bits per channel
  header[9] = rgb ? 2 : 6;  // colour type: RGB or RGBA
  header[10] = 0;           // deflate
  header[11] = 0;           // the five row filters
  header[12] = 0;           // not interlaced
  seal_chunk(at, kHeaderLength);
  at += kChunkFrame + kHeaderLength;

  std::uint8_t* data = at + 8;
  std::size_t compressed = 0;
  if (in_bands) {
    const std::uint32_t adler = libdeflate_adler32(1, filtered_.data(), filtered_.size());
    compressed = static_cast<std::size_t>(write_joined(data, std::span(bands_).first(bands), adler) - data);
  } else {
    compressed = libdeflate_zlib_compress(compressor_.get(), filtered_.data(), filtered_.size(), data, bound);
  }
  if (compressed == 0 || compressed > 0x7fffffff) return failure(kCannotEncode);
  start_chunk(at, "IDAT", static_cast<std::uint32_t>(compressed));
  seal_chunk(at, static_cast<std::uint32_t>(compressed));
  at += kChunkFrame + compressed;

  start_chunk(at, "IEND", 0);
  seal_chunk(at, 0);
  at += kChunkFrame;
  return std::span<const std::uint8_t>(png_.data(), static_cast<std::size_t>(at - png_.data()));
}

Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height, const PngSettings& settings) {
  PngEncoder encoder(settings);
  const std::span<const std::uint8_t> png = TRY(encoder.encode(rgba, width, height));
  return std::vector<std::uint8_t>(png.begin(), png.end());
}

}  // namespace dorv
