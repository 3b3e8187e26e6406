#pragma once
// Made-up screens as B, G, R, x frames, for the capture's tests and its benchmark: what a model is
// shown most (windows of text on flat panels) and the hardest case for a compressor (a photo).
#include <cstdint>
#include <vector>

namespace dorv::test {

enum class MadeUpScreen {
  Text,     // a title bar, a side bar and lines of glyph-like strokes on a flat window
  Photo,    // smooth colour fields with fine grain over the whole screen
  Desktop,  // the text screen with a gradient and a photo beside the text
};

inline std::vector<std::uint8_t> made_up_screen(MadeUpScreen kind, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bgrx(std::size_t{width} * height * 4);
  std::uint32_t noise = 2463534242u;
  auto next_noise = [&] {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    return noise;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t r = 240, g = 240, b = 236;  // window background
      if (kind == MadeUpScreen::Photo) {
        const std::uint32_t grain = next_noise();
        r = static_cast<std::uint8_t>(60 + (x * 120 / width) + (grain & 15));
        g = static_cast<std::uint8_t>(50 + (y * 140 / height) + ((grain >> 8) & 15));
        b = static_cast<std::uint8_t>(90 + ((x + y) * 60 / (width + height)) + ((grain >> 16) & 15));
      } else {
        if (y < 40) {
          r = 40;
          g = 44;
          b = 52;
        }  // title bar
        else if (x < 260) {
          r = 228;
          g = 230;
          b = 235;
        }  // side bar
        if (x >= 300 && x < 1300 && y >= 80 && y < height - 80 && (y % 22) < 12) {
          // Lines of "text": short dark strokes with gaps, like glyphs.
          const std::uint32_t column = (x - 300) % 9, word = ((x - 300) / 60 + y / 22) % 7;
          if (column < 2 && word != 0) {
            r = 30;
            g = 30;
            b = 30;
          }
        }
        if (kind == MadeUpScreen::Desktop && x >= 1350 && x < 1880 && y >= 80 && y < 480) {  // a gradient
          r = static_cast<std::uint8_t>(x / 8);
          g = static_cast<std::uint8_t>(y / 2);
          b = 180;
        }
        if (kind == MadeUpScreen::Desktop && x >= 1350 && x < 1880 && y >= 520 && y < 1000) {  // a photo
          const std::uint32_t grain = next_noise();
          r = static_cast<std::uint8_t>(120 + (grain & 63));
          g = static_cast<std::uint8_t>(90 + ((grain >> 8) & 63));
          b = static_cast<std::uint8_t>(60 + ((grain >> 16) & 63));
        }
      }
      std::uint8_t* p = &bgrx[(std::size_t{y} * width + x) * 4];
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 0;
    }
  }
  return bgrx;
}

}  // namespace dorv::test
