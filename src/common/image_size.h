#pragma once
// A picture's width and height in pixels.
#include <cstdint>

namespace dorv {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

}  // namespace dorv
