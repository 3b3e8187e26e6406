#pragma once
// A screen of one colour in memory that remembers every rectangle asked of it, for the capture's
// own arithmetic (area checks, the monitor fall-back) without a display. The X11 tests capture the
// real screen.
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_grabber.h"

namespace dorv::test {

class FakeScreenGrabber final : public platform::ScreenGrabber {
 public:
  struct Request {
    std::int32_t left, top;
    std::uint32_t width, height;
  };
  std::vector<Request> requests;
  std::uint8_t blue = 0, green = 0, red = 0;
  std::optional<std::string> refusal;

  Result<platform::BgrxFrame> grab(std::int32_t left, std::int32_t top, std::uint32_t width,
                                   std::uint32_t height) override {
    requests.push_back({left, top, width, height});
    if (refusal) return failure(*refusal);
    platform::BgrxFrame frame{width, height, {}};
    frame.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
      frame.pixels[i] = blue;
      frame.pixels[i + 1] = green;
      frame.pixels[i + 2] = red;
    }
    return frame;
  }
};

}  // namespace dorv::test
