/*
 * Names a picture's format by comparing its first bytes with one table of signatures. Both public
 * functions try their own list of formats in order through is_format and return the first match,
 * or nothing for empty or unknown input. Only the signature is compared, so a match does not mean
 * the rest of the picture can be decoded.
 */
#include "images/picture_format.h"

#include <algorithm>
#include <array>

namespace dorv {
namespace {

// The views carry their own length, so the zero byte in the TIFF signatures is compared like the
// others.
struct Magic {
  PictureFormat format;
  std::size_t offset;
  std::string_view bytes;
};

using namespace std::string_view_literals;

// A format matches when every entry of it matches; WebP has two (the RIFF box and its kind).
constexpr std::array kMagic = {
    Magic{PictureFormat::Png, 0, "\x89PNG\r\n\x1A\n"sv},
    Magic{PictureFormat::Jpeg, 0, "\xFF\xD8\xFF"sv},
    Magic{PictureFormat::Webp, 0, "RIFF"sv},
    Magic{PictureFormat::Webp, 8, "WEBP"sv},
    Magic{PictureFormat::Gif, 0, "GIF87a"sv},
    Magic{PictureFormat::Gif, 0, "GIF89a"sv},
    Magic{PictureFormat::Bmp, 0, "BM"sv},
    Magic{PictureFormat::Tiff, 0, "II*\0"sv},
    Magic{PictureFormat::Tiff, 0, "MM\0*"sv},
};

bool matches(std::span<const std::uint8_t> bytes, const Magic& magic) {
  // Keeps the comparison inside the input: the second WebP entry starts at 8 and has 4 bytes, so
  // it needs at least 12.
  if (bytes.size() < magic.offset + magic.bytes.size()) return false;
  // Both sides are compared as unsigned, since 0x89 in a signed char is negative and would never
  // equal the byte 137.
  return std::equal(magic.bytes.begin(), magic.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(magic.offset),
                    [](char expected, std::uint8_t byte) { return static_cast<std::uint8_t>(expected) == byte; });
}

// Formats with alternatives (GIF, TIFF) match on any one of them; WebP needs both of its entries.
bool is_format(std::span<const std::uint8_t> bytes, PictureFormat format) {
  if (format == PictureFormat::Webp) {
    return std::ranges::all_of(kMagic, [&](const Magic& m) { return m.format != format || matches(bytes, m); });
  }
  return std::ranges::any_of(kMagic, [&](const Magic& m) { return m.format == format && matches(bytes, m); });
}

constexpr std::array kSaved = {
    SavedFormat{PictureFormat::Png, "png", "image/png"},
    SavedFormat{PictureFormat::Jpeg, "jpg", "image/jpeg"},
    SavedFormat{PictureFormat::Webp, "webp", "image/webp"},
};

constexpr std::array kRecognised = {PictureFormat::Png, PictureFormat::Jpeg, PictureFormat::Webp,
                                    PictureFormat::Gif, PictureFormat::Bmp,  PictureFormat::Tiff};

}  // namespace

std::optional<SavedFormat> saved_picture_format(std::span<const std::uint8_t> bytes) {
  for (const SavedFormat& saved : kSaved) {
    if (is_format(bytes, saved.format)) return saved;
  }
  return std::nullopt;
}

std::optional<PictureFormat> recognised_picture_format(std::span<const std::uint8_t> bytes) {
  // The minimum keeps first() within a shorter input.
  const auto head = bytes.first(std::min<std::size_t>(bytes.size(), 16));
  for (PictureFormat format : kRecognised) {
    if (is_format(head, format)) return format;
  }
  return std::nullopt;
}

}  // namespace dorv
