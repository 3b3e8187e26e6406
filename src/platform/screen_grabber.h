#pragma once
// Reading the pixels of a rectangle of the whole desktop, as the screen shows them. Xlib stays out
// of this header.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/result.h"

namespace dorv::platform {

// Rows top-down, 4 bytes per pixel in the order B, G, R, unused; width × height × 4 bytes.
struct BgrxFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Pixels read in place: rows top-down, `stride` bytes apart, B, G, R, unused; valid only while the
// reader's callback runs.
struct BgrxView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0, height = 0;
  std::size_t stride = 0;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // The rectangle in desktop coordinates. Parts of it outside the desktop read as black. Fails with
  // "Cannot allocate screen capture." when the buffers cannot be had and "Could not read screen
  // pixels." when the display refuses the read.
  virtual Result<BgrxFrame> grab(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height) = 0;
  // The same rectangle handed to `use` without a copy where the grabber can: a look at the screen
  // then reads each pixel once. Fails as grab() does; `use` is not called then.
  virtual Status read(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height,
                      const std::function<void(const BgrxView&)>& use) {
    BgrxFrame frame = TRY(grab(left, top, width, height));
    use(BgrxView{frame.pixels.data(), frame.width, frame.height, std::size_t{frame.width} * 4});
    return {};
  }
};

// The X11 grabber: the root window through shared memory (XShm), or XGetImage where shared memory
// cannot be used (another IPC namespace, a remote display). It keeps its own connection and may be
// used from any thread, one grab at a time. Fails with "Screen capture permission unavailable."
// when the display cannot be opened (nullptr: $DISPLAY).
Result<std::unique_ptr<ScreenGrabber>> open_x11_screen_grabber(const char* display_name = nullptr);

}  // namespace dorv::platform
