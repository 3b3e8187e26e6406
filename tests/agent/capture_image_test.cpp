#include "agent/capture_image.h"

#include <gtest/gtest.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cstdlib>

#include "agent/area_scaler.h"
#include "support/made_up_screens.h"
#include "support/png_fixture.h"

namespace dorv {
namespace {

using test::MadeUpScreen;

TEST(FitWithin, KeepsTheShapeAndFitsTheModelBox) {
  struct Case {
    std::uint32_t width, height;
    ImageSize fitted;
  };
  const std::vector<Case> cases{
      {1920, 1080, {1600, 900}},  {1280, 720, {1600, 900}},  // a smaller screen is enlarged
      {2560, 1600, {1600, 1000}}, {7680, 4320, {1600, 900}},
      {1, 1, {1000, 1000}},       {7680, 1, {1600, 1}},  // never below one pixel
      {3, 2000, {2, 1000}},                              // 1.5 rounds away from zero
      {100, 4320, {23, 1000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_within(c.width, c.height), c.fitted) << c.width << " x " << c.height;
  }
}

std::vector<std::uint8_t> bgrx_to_rgba(std::vector<std::uint8_t> pixels) {
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);
    pixels[i + 3] = 255;
  }
  return pixels;
}

// The scaler the capture used before the fixed-point one, kept as the reference its pictures are
// held to: stb_image_resize with a box filter along a side that shrinks and a triangle along one
// that grows, on R, G, B, A.
std::vector<std::uint8_t> reference_scale(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, ImageSize size) {
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(size.width) * size.height * 4);
  auto filter_for = [](std::uint32_t from, std::uint32_t to) {
    return to < from ? STBIR_FILTER_BOX : STBIR_FILTER_TRIANGLE;
  };
  stbir_resize(rgba.data(), static_cast<int>(width), static_cast<int>(height), 0, scaled.data(),
               static_cast<int>(size.width), static_cast<int>(size.height), 0, STBIR_TYPE_UINT8, 4,
               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, filter_for(width, size.width),
               filter_for(height, size.height), STBIR_COLORSPACE_LINEAR, nullptr);
  return scaled;
}

std::vector<std::uint8_t> scaled(const std::vector<std::uint8_t>& bgrx, std::uint32_t width, std::uint32_t height,
                                 ImageSize size) {
  std::vector<std::uint8_t> out(std::size_t{size.width} * size.height * 4);
  AreaScaler().scale({bgrx.data(), width, height, std::size_t{width} * 4}, size, out);
  return out;
}

struct Difference {
  int largest = 0;
  double mean = 0;
};
Difference difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  Difference found;
  double sum = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const int apart = std::abs(int{a[i]} - int{b[i]});
    found.largest = std::max(found.largest, apart);
    sum += apart;
  }
  found.mean = sum / static_cast<double>(std::max<std::size_t>(1, a.size()));
  return found;
}

TEST(AreaScaler, AveragesWhenShrinkingAndBlendsWhenEnlarging) {
  // Two columns, black and white (B, G, R, x); shrunk to one column they average, grown to four
  // they blend.
  const std::vector<std::uint8_t> two{0, 0, 0, 0, 255, 255, 255, 0};
  const std::vector<std::uint8_t> one = scaled(two, 2, 1, {1, 1});
  ASSERT_EQ(one.size(), 4u);
  EXPECT_NEAR(one[0], 128, 1);
  EXPECT_EQ(one[3], 255);
  const std::vector<std::uint8_t> four = scaled(two, 2, 1, {4, 1});
  ASSERT_EQ(four.size(), 16u);
  EXPECT_EQ(four[0], 0);
  EXPECT_GT(four[4], 0);
  EXPECT_LT(four[4], four[8]);
  EXPECT_LT(four[8], 255);
  EXPECT_EQ(four[12], 255);

  // B, G, R, x comes out as R, G, B, A, and a flat colour stays exactly that colour.
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case& c : std::vector<Case>{{1920, 1080}, {1280, 720}, {2560, 1600}, {7, 3}}) {
    std::vector<std::uint8_t> flat;
    for (std::uint32_t i = 0; i < c.width * c.height; ++i) flat.insert(flat.end(), {30, 20, 10, 0});
    const ImageSize size = fit_within(c.width, c.height);
    const std::vector<std::uint8_t> out = scaled(flat, c.width, c.height, size);
    for (std::size_t i = 0; i < out.size(); i += 4) {
      ASSERT_EQ((std::array<int, 4>{out[i], out[i + 1], out[i + 2], out[i + 3]}), (std::array<int, 4>{10, 20, 30, 255}))
          << c.width << " x " << c.height << ", pixel " << i / 4;
    }
  }
}

// Held to the scaler it replaced: no channel more than 2 levels off, and under a quarter level on
// average, on the two kinds of screen and the three kinds of monitor (shrunk, enlarged, both
// sides shrunk unevenly).
TEST(AreaScaler, MatchesThePreviousScalerWithinTwoLevels) {
  struct Case {
    MadeUpScreen screen;
    std::uint32_t width, height;
  };
  const std::vector<Case> cases{{MadeUpScreen::Text, 1920, 1080}, {MadeUpScreen::Photo, 1920, 1080},
                                {MadeUpScreen::Text, 1280, 720},  {MadeUpScreen::Photo, 1280, 720},
                                {MadeUpScreen::Text, 2560, 1600}, {MadeUpScreen::Photo, 3840, 2160}};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bgrx = test::made_up_screen(c.screen, c.width, c.height);
    const ImageSize size = fit_within(c.width, c.height);
    const Difference apart =
        difference(scaled(bgrx, c.width, c.height, size), reference_scale(bgrx_to_rgba(bgrx), c.width, c.height, size));
    const std::string name = (c.screen == MadeUpScreen::Text ? "text " : "photo ") + std::to_string(c.width);
    EXPECT_LE(apart.largest, 2) << name;
    EXPECT_LT(apart.mean, 0.25) << name;
  }
}

TEST(AreaScaler, BandsAndRowPaddingGiveTheSamePicture) {
  const std::uint32_t width = 1920, height = 1080;
  const std::vector<std::uint8_t> bgrx = test::made_up_screen(MadeUpScreen::Desktop, width, height);
  const ImageSize size = fit_within(width, height);
  const std::vector<std::uint8_t> whole = scaled(bgrx, width, height, size);

  // Rows 64 bytes longer than the pixels, as a shared-memory image may have them.
  const std::size_t stride = std::size_t{width} * 4 + 64;
  std::vector<std::uint8_t> padded(stride * height, 0xee);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::copy_n(&bgrx[std::size_t{y} * width * 4], std::size_t{width} * 4, &padded[y * stride]);
  }
  std::vector<std::uint8_t> banded(whole.size());
  const std::uint32_t cuts[] = {0, 1, 300, 899, 900};
  for (std::size_t band = 0; band + 1 < std::size(cuts); ++band) {
    AreaScaler().scale({padded.data(), width, height, stride}, size, banded, cuts[band], cuts[band + 1]);
  }
  EXPECT_EQ(banded, whole);
}

std::vector<std::uint8_t> gradient_rgba(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 7),
                                   static_cast<std::uint8_t>((x ^ y) * 3), 255});
    }
  }
  return pixels;
}

TEST(PngEncoder, EverySettingWritesTheExactPixelsBack) {
  using Filter = PngSettings::RowFilter;
  using Channels = PngSettings::Channels;
  using Packing = PngSettings::Packing;
  // A picture of one pixel has fewer bytes than there are bands; 53 x 37 splits them unevenly.
  for (const ImageSize size : {ImageSize{53, 37}, ImageSize{1, 1}, ImageSize{2, 1}}) {
    const std::vector<std::uint8_t> pixels = gradient_rgba(size.width, size.height);
    for (Filter filter : {Filter::None, Filter::Sub, Filter::Up, Filter::Paeth, Filter::ByContent}) {
      for (int level : {0, 1, 6}) {
        for (Channels channels : {Channels::Rgba, Channels::Rgb}) {
          for (Packing packing : {Packing::Deflate, Packing::HuffmanBands, Packing::ByContent}) {
            auto png = encode_png_rgba(pixels, size.width, size.height, {filter, level, channels, packing});
            ASSERT_TRUE(png.has_value());
            auto decoded = test::decode_png_rgba(*png);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(decoded->width, size.width);
            EXPECT_EQ(decoded->height, size.height);
            EXPECT_EQ(decoded->rgba, pixels)
                << size.width << " x " << size.height << ", filter " << static_cast<int>(filter) << ", level " << level
                << ", channels " << static_cast<int>(channels) << ", packing " << static_cast<int>(packing);
          }
        }
      }
    }
  }
}

// Whole screens as a look packs them, the photo's rows in bands on threads of their own.
TEST(PngEncoder, EachKindOfScreenComesBackExactly) {
  using Packing = PngSettings::Packing;
  for (const MadeUpScreen kind : {MadeUpScreen::Text, MadeUpScreen::Photo, MadeUpScreen::Desktop}) {
    const std::vector<std::uint8_t> pixels = test::made_up_screen(kind, 1600, 900);
    for (Packing packing : {Packing::ByContent, Packing::HuffmanBands, Packing::Deflate}) {
      PngSettings settings;
      settings.packing = packing;
      auto png = encode_png_rgba(pixels, 1600, 900, settings);
      ASSERT_TRUE(png.has_value());
      auto decoded = test::decode_png_rgba(*png);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_TRUE(decoded->rgba == pixels)
          << "screen " << static_cast<int>(kind) << ", packing " << static_cast<int>(packing);
    }
  }
}

// The encoder keeps its buffers: a smaller picture after a larger one is not mixed with its rest.
TEST(PngEncoder, ReusedForPicturesOfOtherSizesWritesEachExactly) {
  PngEncoder encoder;
  for (const ImageSize size : {ImageSize{1600, 900}, ImageSize{31, 7}, ImageSize{1, 1}, ImageSize{640, 480}}) {
    const std::vector<std::uint8_t> pixels = gradient_rgba(size.width, size.height);
    auto png = encoder.encode(pixels, size.width, size.height);
    ASSERT_TRUE(png.has_value());
    auto decoded = test::decode_png_rgba(std::vector<std::uint8_t>(png->begin(), png->end()));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, size.width);
    EXPECT_EQ(decoded->rgba, pixels) << size.width << " x " << size.height;
  }
}

TEST(PngEncoder, TooFewPixelsCannotBeEncoded) {
  const std::vector<std::uint8_t> short_of_pixels(10 * 10 * 4 - 1);
  auto png = encode_png_rgba(short_of_pixels, 10, 10);
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error(), "Cannot encode screenshot");
}

}  // namespace
}  // namespace dorv
