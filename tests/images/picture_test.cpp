// The picture layer under a bot's profile photo and the generated-picture formats: real PNG, JPEG
// and WebP files made by other encoders, and the program's JPEG read back by stb's decoder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

#include "bots/profile_photo.h"
#include "images/picture_codec.h"
#include "images/picture_format.h"
#include "support/picture_fixtures.h"

namespace dorv {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Most significant byte first, as PNG stores its numbers: 4001 is 0x0FA1 and becomes 00 00 0F A1.
// The cast keeps the low eight bits of each shifted value.
void append_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data, which is why
// the two are joined first. An empty IEND chunk thus takes 12 bytes: four of length, four of type
// and four of checksum.
void append_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
  append_be32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  append_be32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A PNG whose header is whole and true but whose pixel data is not zlib at all: its size can be
// read, decoding it fails. It tells a refusal before decoding from one after.
std::vector<std::uint8_t> header_only_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png = bytes_of("\x89PNG\r\n\x1A\n");
  std::vector<std::uint8_t> header;
  append_be32(header, width);
  append_be32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  append_chunk(png, "IHDR", header);
  // The chunk's own checksum is right, so the damage only comes to light when the content is
  // decompressed.
  append_chunk(png, "IDAT", bytes_of("not pixel data"));
  append_chunk(png, "IEND", {});
  return png;
}

TEST(SavedPictureFormat, KnowsPngJpegAndWebpByTheirFirstBytes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string_view> extension;
    std::string_view mime = "";
  };
  // The whole signature is needed: eight bytes for PNG and three for JPEG, so seven and two are
  // refused. Nothing after the signature is examined, which is why a signature alone already
  // passes.
  const Case cases[] = {
      {"png", test::solid_png(2, 2), "png", "image/png"},
      {"jpeg", test::solid_jpeg(2, 2), "jpg", "image/jpeg"},
      {"webp", test::solid_webp(2, 2), "webp", "image/webp"},
      {"the PNG signature alone", bytes_of("\x89PNG\r\n\x1A\n"), "png", "image/png"},
      {"the JPEG start alone", bytes_of("\xFF\xD8\xFF"), "jpg", "image/jpeg"},
      {"two JPEG bytes", bytes_of("\xFF\xD8"), std::nullopt},
      {"seven PNG bytes", bytes_of("\x89PNG\r\n\x1A"), std::nullopt},
      {"svg text", bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg"/>)"), std::nullopt},
      {"a RIFF box of another kind", bytes_of("RIFF\x10\0\0\0WAVEfmt "), std::nullopt},
      {"a gif", bytes_of("GIF89a\x01\0\x01\0"), std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto saved = saved_picture_format(c.bytes);
    ASSERT_EQ(saved.has_value(), c.extension.has_value()) << c.name;
    // A refused case has no extension or type to compare; going on would read an empty optional.
    if (!saved) continue;
    EXPECT_EQ(saved->extension, *c.extension) << c.name;
    EXPECT_EQ(saved->mime_type, c.mime) << c.name;
  }
}

TEST(ImageSize, ComesFromTheHeaderOfEachReadableFormat) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<ImageSize> size;
  };
  // The sides differ in each readable case so that swapped width and height would show. The
  // header-only PNG proves that the size is found without decoding a pixel.
  const Case cases[] = {
      {"png", test::solid_png(31, 7), ImageSize{31, 7}},
      {"jpeg", test::solid_jpeg(5, 40), ImageSize{5, 40}},
      {"webp", test::solid_webp(17, 3), ImageSize{17, 3}},
      {"png header without pixels", header_only_png(4001, 4000), ImageSize{4001, 4000}},
      {"a gif the codec cannot read", bytes_of("GIF89a\x01\0\x01\0\0\0\0"), std::nullopt},
      {"a png cut inside its header", bytes_of("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0"), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto format = recognised_picture_format(c.bytes);
    // Recognising a format is wider than being able to read or save it: the GIF must be recognised
    // here, and only reading its size fails.
    ASSERT_TRUE(format) << c.name;
    EXPECT_EQ(read_picture_size(*format, c.bytes), c.size) << c.name;
  }
}

TEST(ProfilePhoto, FitsWithinTheSquareKeepingItsShape) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> picture;
    ImageSize expected;
  };
  // The longer side is brought down to 1024 and the other follows, rounded down: 1000 * 1024 /
  // 3000 = 341.3 gives 341, and 1024 * 1024 / 1025 = 1023.001 gives 1023. The line one pixel high
  // would come to 0.34 and is held at 1, since a picture needs at least one row. A picture already
  // within the box is not enlarged.
  const Case cases[] = {
      {"wide jpeg", test::solid_jpeg(3000, 1000), {1024, 341}},
      {"square png within the box", test::solid_png(1000, 1000), {1000, 1000}},
      {"webp one row too tall", test::solid_webp(1024, 1025), {1023, 1024}},
      {"the largest picture taken", test::solid_png(4000, 4000), {1024, 1024}},
      {"a thin line keeps one pixel", test::solid_png(3000, 1), {1024, 1}},
  };
  for (const Case& c : cases) {
    const auto jpeg = prepare_profile_photo(c.picture);
    ASSERT_TRUE(jpeg) << c.name << ": " << jpeg.error();
    ASSERT_TRUE(saved_picture_format(*jpeg) && saved_picture_format(*jpeg)->extension == "jpg") << c.name;
    const auto back = test::read_back(*jpeg);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ((ImageSize{std::uint32_t(back->width), std::uint32_t(back->height)}), c.expected) << c.name;
  }
}

TEST(ProfilePhoto, RefusesWhatItCannotMakeAPhotoOf) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> picture;
    const char* message;
  };
  // The messages show the order of the steps: the format is recognised, the size read, the pixel
  // count checked, and only then is the picture decoded. 4001 * 4000 = 16,004,000 is over the
  // limit, while 4000 * 4000 = 16,000,000 is just allowed and so gets as far as the decoding
  // error. A width of zero counts as an unreadable size.
  const Case cases[] = {
      {"no known format", bytes_of("hello, not a picture"), "Invalid image format"},
      {"svg", bytes_of("<svg/>"), "Invalid image format"},
      {"a format the codec knows but cannot read", bytes_of("GIF89a\x01\0\x01\0\0\0\0"),
       "Cannot read image dimensions"},
      // The header's size is refused before any pixel is decoded: the broken pixel data is never
      // reached, while the same data within the limit is.
      {"over sixteen million pixels", header_only_png(4001, 4000), "Profile image dimensions are too large"},
      {"exactly sixteen million pixels", header_only_png(4000, 4000), "Cannot decode profile image"},
      {"no width", header_only_png(0, 10), "Cannot read image dimensions"},
  };
  for (const Case& c : cases) {
    const auto jpeg = prepare_profile_photo(c.picture);
    ASSERT_FALSE(jpeg) << c.name;
    EXPECT_EQ(jpeg.error(), c.message) << c.name;
  }
}

TEST(ProfilePhoto, DropsAlphaWithoutBlending) {
  // Fully transparent pixels keep their own colour: not blended onto black or white.
  const auto png = test::rgba_png(64, 64, test::solid_rgba(64, 64, 200, 30, 60, 0));
  const auto jpeg = prepare_profile_photo(png);
  // JPEG has no alpha channel, so the preparation has to decide what becomes of it.
  ASSERT_TRUE(jpeg) << jpeg.error();
  const auto back = test::read_back(*jpeg);
  ASSERT_TRUE(back);
  // Three bytes for each pixel. With an alpha of 0, blending would have given 0 on black or 255 on
  // white in every channel; the tolerance of 4 only allows for JPEG's loss.
  for (std::size_t i = 0; i < back->rgb.size(); i += 3) {
    ASSERT_NEAR(back->rgb[i], 200, 4);
    ASSERT_NEAR(back->rgb[i + 1], 30, 4);
    ASSERT_NEAR(back->rgb[i + 2], 60, 4);
  }
}

TEST(ProfilePhoto, ShrinksByAveragingTheAreaEachPixelCovers) {
  // Black and white columns, halved: every pixel averages one of each, where point sampling would
  // keep pure black or pure white.
  RgbPicture stripes{{2048, 2048}, std::vector<std::uint8_t>(std::size_t{2048} * 2048 * 3)};
  for (std::size_t pixel = 0; pixel < std::size_t{2048} * 2048; ++pixel) {
    // The width is even, so the parity of the running index is the parity of the column and the
    // stripes stand upright. With an odd width they would shift by one on each row.
    const std::uint8_t value = (pixel % 2 == 0) ? 0 : 255;
    std::fill_n(stripes.rgb.begin() + static_cast<std::ptrdiff_t>(pixel * 3), 3, value);
  }
  // Calls the shrinking step directly, without JPEG in between, so that the result can be held to
  // a tolerance of 1.
  const RgbPicture half = shrink_rgb(stripes, shrink_to_fit(stripes.size, kProfilePhotoSide));
  ASSERT_EQ(half.size, (ImageSize{1024, 1024}));
  // Each new pixel covers two columns and two rows: (0 + 255 + 0 + 255) / 4 = 127.5, which may
  // round to 127 or 128.
  for (std::uint8_t value : half.rgb) ASSERT_NEAR(value, 128, 1);
}

TEST(PhotoForms, HoldTheirPartsInOrder) {
  const auto post = photo_post_form("@channel", "", "dorv-1.png", {1, 2, 3});
  // Stops the test here if the count is wrong, because the lines below index into the parts.
  ASSERT_EQ(post.size(), 3u);
  EXPECT_EQ(post[0].name, "chat_id");
  EXPECT_EQ(std::string(post[0].bytes.begin(), post[0].bytes.end()), "@channel");
  EXPECT_EQ(post[1].name, "caption");
  // An empty caption is still sent as a part, so the photo stays at index 2 either way.
  EXPECT_TRUE(post[1].bytes.empty());
  EXPECT_FALSE(post[1].filename);
  EXPECT_EQ(post[2].name, "photo");
  EXPECT_EQ(post[2].filename, "dorv-1.png");
  EXPECT_FALSE(post[2].content_type);
  EXPECT_EQ(post[2].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // The byte 0xFF cannot occur in UTF-8, so the name as a whole gives way to a fixed one instead
  // of being repaired.
  EXPECT_EQ(photo_post_form("1", "x", "bad\xFFname.png", {}).back().filename, "image.png");

  const auto profile = profile_photo_form({9});
  ASSERT_EQ(profile.size(), 2u);
  EXPECT_EQ(profile[0].name, "photo");
  EXPECT_EQ(std::string(profile[0].bytes.begin(), profile[0].bytes.end()),
            R"({"photo":"attach://picture","type":"static"})");
  EXPECT_FALSE(profile[0].filename);
  EXPECT_EQ(profile[1].name, "picture");
  EXPECT_EQ(profile[1].filename, "profile.jpg");
  // The type is fixed here, as the profile photo is a JPEG by the time it is sent; the posted
  // photo above carries none.
  EXPECT_EQ(profile[1].content_type, "image/jpeg");
}

}  // namespace
}  // namespace dorv
