#include "agent/screen_signature.h"

#include <gtest/gtest.h>

#include <array>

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
        if (column < 15) expected = {left[0], left[1], left[2], 255};
        else if (column == 15) expected = {56, 80, 104, 255};
        else if (column == 16) expected = {200, 176, 152, 255};
        else expected = {right[0], right[1], right[2], 255};
        const std::uint8_t* pixel = &signature[(row * kSignatureWidth + column) * 4];
        EXPECT_EQ((std::array<std::uint8_t, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), expected)
            << "width " << width << ", row " << row << ", column " << column;
      }
    }
  }
}

}  // namespace
}  // namespace dorv
