#include "agent/capture_worker.h"

#include <vector>

namespace dorv {

Result<ScreenCapture> run_capture_worker(OwnWindow& main_window, std::span<OwnWindow* const> also_hidden,
                                         std::function<Result<ScreenCapture>()> capture,
                                         const RunBlockingCapture& run_blocking,
                                         const AwaitOffScreen& await_off_screen) {
  // X11 has no way to leave a window out of a capture: the panel is always hidden, never excluded.
  if (!main_window.hide()) return failure("Cannot reveal the desktop");
  std::vector<OwnWindow*> hidden;
  for (OwnWindow* window : also_hidden) {
    if (window != nullptr && window->hide()) hidden.push_back(window);
  }
  await_off_screen(kRevealBound);
  std::optional<Result<ScreenCapture>> result = run_blocking(std::move(capture));
  for (OwnWindow* window : hidden) window->show();
  main_window.show();
  if (!result) return failure("Capture worker failed");
  return std::move(*result);
}

}  // namespace dorv
