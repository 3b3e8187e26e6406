#include "agent/capture_image.h"

#include <gtest/gtest.h>

#include "support/png_fixture.h"

namespace dorv {
namespace {

TEST(FitWithin, KeepsTheShapeAndFitsTheModelBox) {
  struct Case {
    std::uint32_t width, height;
    ImageSize fitted;
  };
  const std::vector<Case> cases{
      {1920, 1080, {1600, 900}}, {1280, 720, {1600, 900}},  // a smaller screen is enlarged
      {2560, 1600, {1600, 1000}}, {7680, 4320, {1600, 900}},
      {1, 1, {1000, 1000}},        {7680, 1, {1600, 1}},       // never below one pixel
      {3, 2000, {2, 1000}},         // 1.5 rounds away from zero
      {100, 4320, {23, 1000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_within(c.width, c.height), c.fitted) << c.width << " x " << c.height;
  }
}

TEST(ScaleRgba, AveragesWhenShrinkingAndBlendsWhenEnlarging) {
  // Two columns, black and white; shrunk to one column they average, grown to four they blend.
  const std::vector<std::uint8_t> two{0, 0, 0, 255, 255, 255, 255, 255};
  const std::vector<std::uint8_t> one = scale_rgba(two, 2, 1, {1, 1});
  ASSERT_EQ(one.size(), 4u);
  EXPECT_NEAR(one[0], 128, 1);
  EXPECT_EQ(one[3], 255);
  const std::vector<std::uint8_t> four = scale_rgba(two, 2, 1, {4, 1});
  ASSERT_EQ(four.size(), 16u);
  EXPECT_EQ(four[0], 0);
  EXPECT_GT(four[4], 0);
  EXPECT_LT(four[4], four[8]);
  EXPECT_LT(four[8], 255);
  EXPECT_EQ(four[12], 255);

  std::vector<std::uint8_t> solid;
  for (int i = 0; i < 1920 * 1080; ++i) solid.insert(solid.end(), {10, 20, 30, 255});
  const std::vector<std::uint8_t> scaled = scale_rgba(solid, 1920, 1080, {1600, 900});
  ASSERT_EQ(scaled.size(), 1600u * 900 * 4);
  for (std::size_t i = 0; i < scaled.size(); i += 4) {
    ASSERT_EQ((std::array<int, 4>{scaled[i], scaled[i + 1], scaled[i + 2], scaled[i + 3]}),
              (std::array<int, 4>{10, 20, 30, 255}))
        << "pixel " << i / 4;
  }
}

TEST(EncodePngRgba, EverySettingWritesTheExactPixelsBack) {
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t y = 0; y < 37; ++y) {
    for (std::uint32_t x = 0; x < 53; ++x) {
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 7),
                                   static_cast<std::uint8_t>((x ^ y) * 3), 255});
    }
  }
  using Filter = PngSettings::RowFilter;
  for (Filter filter : {Filter::None, Filter::Sub, Filter::Up, Filter::Paeth, Filter::Adaptive}) {
    for (int strategy : {0, 1, 3}) {
      const PngSettings settings{filter, 1, strategy};
      auto png = encode_png_rgba(pixels, 53, 37, settings);
      ASSERT_TRUE(png.has_value());
      auto decoded = test::decode_png_rgba(*png);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(decoded->width, 53u);
      EXPECT_EQ(decoded->height, 37u);
      EXPECT_EQ(decoded->rgba, pixels) << "filter " << static_cast<int>(filter) << ", strategy " << strategy;
    }
  }
}

TEST(EncodePngRgba, TooFewPixelsCannotBeEncoded) {
  const std::vector<std::uint8_t> short_of_pixels(10 * 10 * 4 - 1);
  auto png = encode_png_rgba(short_of_pixels, 10, 10);
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error(), "Cannot encode screenshot");
}

}  // namespace
}  // namespace dorv
