#pragma once
// One capture of the screen area the desktop agent works on: the PNG a vision model sees and the
// screen signature that later steps compare.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/desktop_windows.h"
#include "platform/screen_grabber.h"

namespace dorv {

inline constexpr std::uint32_t kMaxAreaWidth = 7680;
inline constexpr std::uint32_t kMaxAreaHeight = 4320;

struct ScreenCapture {
  std::string image_base64;             // standard Base64 of an 8-bit RGBA PNG
  std::vector<std::uint8_t> signature;  // kSignatureBytes: 32 × 18 RGBA, A always 255
  // The active window of a worker's capture; 0 for a re-capture, and for a worker's capture of the
  // bare desktop, which had the focus.
  platform::WindowId target_window = 0;
  std::uint32_t image_width = 0, image_height = 0;
  std::uint32_t area_width = 0, area_height = 0;  // physical pixels
  std::int32_t area_left = 0, area_top = 0;       // desktop coordinates
};

// Captures the area and makes its picture and signature; `target_window` is only copied. Blocking.
Result<ScreenCapture> capture_screen(platform::ScreenGrabber& grabber, platform::WindowId target_window,
                                     std::int32_t area_left, std::int32_t area_top, std::uint32_t area_width,
                                     std::uint32_t area_height);

// Captures the whole monitor of the active window, or with no window active (the desktop has the
// focus) the monitor under the pointer; the display's screen when the monitor cannot be told.
// Blocking.
Result<ScreenCapture> capture_target_screen(platform::ScreenGrabber& grabber, platform::DesktopWindows& windows);

}  // namespace dorv
