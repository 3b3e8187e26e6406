#pragma once
// Reading the pixels of a rectangle of the whole desktop, as the screen shows them. Xlib stays out
// of this header.
#include <cstdint>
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

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // The rectangle in desktop coordinates. Parts of it outside the desktop read as black. Fails with
  // "Cannot allocate screen capture." when the buffers cannot be had and "Could not read screen
  // pixels." when the display refuses the read.
  virtual Result<BgrxFrame> grab(std::int32_t left, std::int32_t top, std::uint32_t width,
                                 std::uint32_t height) = 0;
};

// The X11 grabber: the root window through shared memory (XShm), or XGetImage where shared memory
// cannot be used (another IPC namespace, a remote display). It keeps its own connection and may be
// used from any thread, one grab at a time. Fails with "Screen capture permission unavailable."
// when the display cannot be opened (nullptr: $DISPLAY).
Result<std::unique_ptr<ScreenGrabber>> open_x11_screen_grabber(const char* display_name = nullptr);

}  // namespace dorv::platform
