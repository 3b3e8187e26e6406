#pragma once
// Catches the X errors of one Display over a stretch of requests, instead of Xlib's default handler
// (which ends the process). XSetErrorHandler is process-wide, so a process-wide mutex keeps two
// traps from overlapping, errors of other Displays (GTK's, say) go on to the handler that was there
// before, and that handler is put back at the end. Private to the X11 implementations.
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace dorv::platform {

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display), lock_(mutex_) {
    XSync(display_, False);
    first_error_ = 0;
    trapped_display_ = display_;
    previous_ = XSetErrorHandler(&ErrorTrap::handle);
  }
  ~ErrorTrap() {
    XSetErrorHandler(previous_.load());
    trapped_display_ = nullptr;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request so far; the first error code among the
  // requests since the last sync, or 0.
  int sync() {
    XSync(display_, False);
    return first_error_.exchange(0);
  }

 private:
  static int handle(Display* display, XErrorEvent* error) {
    if (display == trapped_display_.load()) {
      int none = 0;
      first_error_.compare_exchange_strong(none, error->error_code);
      return 0;
    }
    XErrorHandler previous = previous_.load();
    return previous ? previous(display, error) : 0;
  }

  static inline std::mutex mutex_;
  static inline std::atomic<Display*> trapped_display_{nullptr};
  static inline std::atomic<XErrorHandler> previous_{nullptr};
  static inline std::atomic<int> first_error_{0};

  Display* display_;
  std::lock_guard<std::mutex> lock_;
};

}  // namespace dorv::platform
