#include "agent/screen_signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "agent/area_scaler.h"
#include "agent/capture_image.h"
#include "support/made_up_screens.h"

namespace dorv {
namespace {

std::vector<std::uint8_t> solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb) {
  std::vector<std::uint8_t> rgba;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) rgba.insert(rgba.end(), {rgb[0], rgb[1], rgb[2], 255});
  return rgba;
}

TEST(SignatureDifference, IsTheMeanAbsoluteByteDifferenceOverTheEarlierLength) {
  const std::vector<std::uint8_t> base = solid(32, 18, {100, 100, 100});
  const std::vector<std::uint8_t> nine_more = solid(32, 18, {109, 109, 109});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> earlier, later;
    double mean;
  };
  const std::vector<Case> cases{
      {"identical", base, base, 0.0},
      // The alpha bytes are equal and count in the divisor only.
      {"nine in every colour byte", base, nine_more, 6.75},
      {"later shorter: only the common part is summed", {10, 20, 30, 40}, {0, 0}, 30.0 / 4},
      {"later longer", {10, 20}, {0, 0, 99, 99}, 15.0},
      {"empty earlier divides by one", {}, {1, 2, 3}, 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(signature_difference(c.earlier, c.later), c.mean) << c.name;
}

TEST(ScreenSignature, OfASolidFrameIsThatColourEverywhere) {
  const std::vector<std::uint8_t> black = screen_signature(solid(1920, 1080, {0, 0, 0}), 1920, 1080);
  EXPECT_EQ(black, solid(32, 18, {0, 0, 0}));
  const std::vector<std::uint8_t> odd = screen_signature(solid(1366, 768, {12, 200, 77}), 1366, 768);
  EXPECT_EQ(odd, solid(32, 18, {12, 200, 77}));
}

TEST(ScreenSignature, ASignatureSizedFrameIsCopiedUnchanged) {
  std::vector<std::uint8_t> frame(kSignatureBytes);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(screen_signature(frame, 32, 18), frame);
}

// Left half one colour, right half another: the triangle filter gives the two columns at the seam
// 1/8 and 7/8 of the right colour, whatever the width (64 or 1920 pixels across).
TEST(ScreenSignature, OfAHalfSplitFrameBlendsOnlyTheTwoSeamColumns) {
  const std::array<std::uint8_t, 3> left{0x20, 0x40, 0x60}, right{0xe0, 0xc0, 0xa0};
  for (std::uint32_t width : {64u, 1920u}) {
    const std::uint32_t height = width == 64 ? 18 : 1080;
    std::vector<std::uint8_t> frame;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const auto& rgb = x < width / 2 ? left : right;
        frame.insert(frame.end(), {rgb[0], rgb[1], rgb[2], 255});
      }
    }
    const std::vector<std::uint8_t> signature = screen_signature(frame, width, height);
    ASSERT_EQ(signature.size(), kSignatureBytes);
    for (std::uint32_t row = 0; row < kSignatureHeight; ++row) {
      for (std::uint32_t column = 0; column < kSignatureWidth; ++column) {
        std::array<std::uint8_t, 4> expected{};
        if (column < 15)
          expected = {left[0], left[1], left[2], 255};
        else if (column == 15)
          expected = {56, 80, 104, 255};
        else if (column == 16)
          expected = {200, 176, 152, 255};
        else
          expected = {right[0], right[1], right[2], 255};
        const std::uint8_t* pixel = &signature[(row * kSignatureWidth + column) * 4];
        EXPECT_EQ((std::array<std::uint8_t, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), expected)
            << "width " << width << ", row " << row << ", column " << column;
      }
    }
  }
}

// A look takes the signature from the model's picture, not the full frame (the filter is the same).
// Held to the full frame's signature: within a level on average and 4 levels at most, and the same
// changes told apart, each within a quarter level of the full frame's difference.
struct Screens {
  static constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
  static std::vector<std::uint8_t> rgba_of(std::vector<std::uint8_t> bgrx) {
    for (std::size_t i = 0; i < bgrx.size(); i += 4) {
      std::swap(bgrx[i], bgrx[i + 2]);
      bgrx[i + 3] = 255;
    }
    return bgrx;
  }
  static std::vector<std::uint8_t> of_full_frame(const std::vector<std::uint8_t>& bgrx) {
    return screen_signature(rgba_of(bgrx), kWidth, kHeight);
  }
  static std::vector<std::uint8_t> of_picture(const std::vector<std::uint8_t>& bgrx) {
    const ImageSize size = fit_within(kWidth, kHeight);
    std::vector<std::uint8_t> picture(std::size_t{size.width} * size.height * 4);
    AreaScaler().scale({bgrx.data(), kWidth, kHeight, std::size_t{kWidth} * 4}, size, picture);
    return screen_signature(picture, size.width, size.height);
  }
  // The frame with a rectangle painted in one grey.
  static std::vector<std::uint8_t> painted(std::vector<std::uint8_t> bgrx, std::uint32_t left, std::uint32_t top,
                                           std::uint32_t width, std::uint32_t height, std::uint8_t grey) {
    for (std::uint32_t y = top; y < top + height; ++y) {
      for (std::uint32_t x = left; x < left + width; ++x)
        std::fill_n(&bgrx[(std::size_t{y} * kWidth + x) * 4], 3, grey);
    }
    return bgrx;
  }
};

TEST(ScreenSignature, OfThePictureStaysCloseToThatOfTheFullFrame) {
  for (const test::MadeUpScreen screen :
       {test::MadeUpScreen::Text, test::MadeUpScreen::Photo, test::MadeUpScreen::Desktop}) {
    const std::vector<std::uint8_t> bgrx = test::made_up_screen(screen, Screens::kWidth, Screens::kHeight);
    const std::vector<std::uint8_t> full = Screens::of_full_frame(bgrx), picture = Screens::of_picture(bgrx);
    ASSERT_EQ(picture.size(), kSignatureBytes);
    int largest = 0;
    for (std::size_t i = 0; i < full.size(); ++i) largest = std::max(largest, std::abs(int{full[i]} - int{picture[i]}));
    EXPECT_LT(signature_difference(full, picture), 1.0) << static_cast<int>(screen);
    EXPECT_LE(largest, 4) << static_cast<int>(screen);
  }
}

TEST(ScreenSignature, OfThePictureTellsTheSameChangesApart) {
  const std::vector<std::uint8_t> before =
      test::made_up_screen(test::MadeUpScreen::Text, Screens::kWidth, Screens::kHeight);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> after;
    bool beyond_threshold;  // the input step's 8.0
  };
  const std::vector<Case> cases{
      {"a word changed", Screens::painted(before, 420, 300, 60, 12, 30), false},
      {"a tooltip", Screens::painted(before, 900, 500, 160, 40, 255), false},
      {"a dark dialog opened", Screens::painted(before, 560, 300, 800, 480, 40), true},
      {"the window went dark", Screens::painted(before, 0, 0, 1920, 1080, 20), true},
  };
  const std::vector<std::uint8_t> full = Screens::of_full_frame(before), picture = Screens::of_picture(before);
  for (const Case& c : cases) {
    const double by_full_frame = signature_difference(full, Screens::of_full_frame(c.after));
    const double by_picture = signature_difference(picture, Screens::of_picture(c.after));
    EXPECT_EQ(by_full_frame > 8.0, c.beyond_threshold) << c.name << ": " << by_full_frame;
    EXPECT_EQ(by_picture > 8.0, c.beyond_threshold) << c.name << ": " << by_picture;
    EXPECT_NEAR(by_picture, by_full_frame, 0.25) << c.name;
  }
}

}  // namespace
}  // namespace dorv
