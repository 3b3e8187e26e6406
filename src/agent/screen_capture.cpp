#include "agent/screen_capture.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "agent/area_scaler.h"
#include "agent/capture_image.h"
#include "agent/screen_signature.h"
#include "common/base64.h"

namespace dorv {
namespace {

bool area_supported(std::int64_t width, std::int64_t height) {
  return width >= 1 && width <= kMaxAreaWidth && height >= 1 && height <= kMaxAreaHeight;
}

// What one look needs besides the screen's own pixels, kept for the next look: a look every few
// seconds at the same monitor then allocates only its answer. One look at a time; another waits.
struct LookBuffers {
  std::mutex mutex;
  std::vector<AreaScaler> scalers = std::vector<AreaScaler>(scaling_bands());
  std::vector<std::uint8_t> scaled;
  PngEncoder png;

  // Scaling is the one step that splits cleanly: bands of output rows on threads of their own,
  // each with its own scaler, the first band on the caller's thread.
  static std::size_t scaling_bands() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }
};

void scale_in_bands(LookBuffers& buffers, const platform::BgrxView& frame, ImageSize size) {
  const std::size_t bands = buffers.scalers.size();
  std::vector<std::jthread> helpers;
  helpers.reserve(bands - 1);
  for (std::size_t band = 1; band < bands; ++band) {
    helpers.emplace_back([&, band] {
      buffers.scalers[band].scale(frame, size, buffers.scaled, static_cast<std::uint32_t>(size.height * band / bands),
                                  static_cast<std::uint32_t>(size.height * (band + 1) / bands));
    });
  }
  buffers.scalers[0].scale(frame, size, buffers.scaled, 0, static_cast<std::uint32_t>(size.height / bands));
}

LookBuffers& look_buffers() {
  static LookBuffers buffers;
  return buffers;
}

}  // namespace

Result<ScreenCapture> capture_screen(platform::ScreenGrabber& grabber, platform::WindowId target_window,
                                     std::int32_t area_left, std::int32_t area_top, std::uint32_t area_width,
                                     std::uint32_t area_height) {
  if (!area_supported(area_width, area_height)) return failure("Screen size is unsupported.");
  LookBuffers& buffers = look_buffers();
  std::lock_guard lock(buffers.mutex);
  const ImageSize size = fit_within(area_width, area_height);
  buffers.scaled.resize(std::size_t{size.width} * size.height * 4);
  bool whole = false;
  TRY(grabber.read(area_left, area_top, area_width, area_height, [&](const platform::BgrxView& frame) {
    whole = frame.width == area_width && frame.height == area_height;
    if (whole) scale_in_bands(buffers, frame, size);
  }));
  if (!whole) return failure("Could not read screen pixels.");

  ScreenCapture capture;
  // From the model's picture rather than the full frame: a fraction of the work, and the same
  // changes seen, since the picture keeps far more detail than 32 × 18 pixels can hold. It is made
  // beside the PNG, which takes longest.
  {
    const std::jthread signing([&] { capture.signature = screen_signature(buffers.scaled, size.width, size.height); });
    Result<std::span<const std::uint8_t>> png = buffers.png.encode(buffers.scaled, size.width, size.height);
    if (png) capture.image_base64 = base64_encode(*png);
  }
  if (capture.image_base64.empty()) return failure("Cannot encode screenshot");
  capture.target_window = target_window;
  capture.image_width = size.width;
  capture.image_height = size.height;
  capture.area_width = area_width;
  capture.area_height = area_height;
  capture.area_left = area_left;
  capture.area_top = area_top;
  return capture;
}

Result<ScreenCapture> capture_target_screen(platform::ScreenGrabber& grabber, platform::DesktopWindows& windows) {
  const platform::WindowId active = windows.active_window();
  std::optional<platform::ScreenRect> area;
  if (active != 0) {
    area = windows.monitor_of_window(active);
  } else if (const std::optional<platform::ScreenPoint> pointer = windows.pointer_position()) {
    // A click on the bare desktop leaves no window active; the desktop itself is then what the
    // user works on, on the monitor where the pointer is.
    area = windows.monitor_at(*pointer);
  }
  if (!area || !area_supported(area->width, area->height)) area = windows.primary_screen();
  return capture_screen(grabber, active, area->left, area->top, static_cast<std::uint32_t>(std::max(0, area->width)),
                        static_cast<std::uint32_t>(std::max(0, area->height)));
}

}  // namespace dorv
