#include "agent/screen_capture.h"

#include <utility>

#include "agent/capture_image.h"
#include "agent/screen_signature.h"
#include "common/base64.h"

namespace dorv {
namespace {

bool area_supported(std::int64_t width, std::int64_t height) {
  return width >= 1 && width <= kMaxAreaWidth && height >= 1 && height <= kMaxAreaHeight;
}

// B, G, R, x into R, G, B, A in place, A = 255.
void bgrx_to_rgba(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);
    pixels[i + 3] = 255;
  }
}

}  // namespace

Result<ScreenCapture> capture_screen(platform::ScreenGrabber& grabber, platform::WindowId target_window,
                                     std::int32_t area_left, std::int32_t area_top,
                                     std::uint32_t area_width, std::uint32_t area_height) {
  if (!area_supported(area_width, area_height)) return failure("Screen size is unsupported.");
  auto frame = TRY(grabber.grab(area_left, area_top, area_width, area_height));
  if (frame.height != area_height || frame.width != area_width ||
      frame.pixels.size() != static_cast<std::size_t>(area_width) * area_height * 4) {
    return failure("Could not read screen pixels.");
  }
  std::vector<std::uint8_t>& pixels = frame.pixels;
  bgrx_to_rgba(pixels);

  ScreenCapture capture;
  capture.signature = screen_signature(pixels, area_width, area_height);
  const ImageSize size = fit_within(area_width, area_height);
  const std::vector<std::uint8_t> scaled = scale_rgba(pixels, area_width, area_height, size);
  auto png = TRY(encode_png_rgba(scaled, size.width, size.height));
  capture.image_base64 = base64_encode(png);
  capture.target_window = target_window;
  capture.image_width = size.width;
  capture.image_height = size.height;
  capture.area_width = area_width;
  capture.area_height = area_height;
  capture.area_left = area_left;
  capture.area_top = area_top;
  return capture;
}

Result<ScreenCapture> capture_target_screen(platform::ScreenGrabber& grabber,
                                            platform::DesktopWindows& windows) {
  const platform::WindowId active = windows.active_window();
  if (active == 0) return failure("No target window is active.");
  std::optional<platform::ScreenRect> area = windows.monitor_of_window(active);
  if (!area || !area_supported(area->width, area->height)) area = windows.primary_screen();
  return capture_screen(grabber, active, area->left, area->top,
                        static_cast<std::uint32_t>(std::max(0, area->width)),
                        static_cast<std::uint32_t>(std::max(0, area->height)));
}

}  // namespace dorv
