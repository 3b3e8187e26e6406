#pragma once
// Whether the screen the windows are on is dark (its screen saver running, its monitor powered
// down), for the windows of this back-end: the X11 watch's word, brought to the main loop.
#include <functional>
#include <memory>
#include <vector>

#include "platform/x11_screen_watch.h"

namespace dorv::shell {

class ScreenWatch {
 public:
  // Watches the screen of GDK's display; `changed` runs on the main loop at every change. A display
  // that tells neither its screen saver nor its power leaves the screen lit for good. Main thread.
  explicit ScreenWatch(std::function<void(bool dark)> changed);
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  // The last word of the watch (lit until its first reading comes). Main thread.
  bool dark() const;
  // Whether `window` would be seen but for the screen. The monitor's power level, which the
  // display does not announce, is read now and then only while some window would. Main thread.
  void would_be_seen(const void* window, bool would);

 private:
  struct Told {
    std::function<void(bool)> changed;
    bool dark = false;
  };
  // Shared with what the watch's thread posted to the loop, which may run after the watch is gone.
  std::shared_ptr<Told> told_;
  std::vector<const void*> would_be_seen_;
  std::unique_ptr<platform::X11ScreenWatch> watch_;
};

}  // namespace dorv::shell
