#pragma once
// Catches the X errors of one Display over a stretch of requests, instead of Xlib's default handler
// (which ends the process). XSetErrorHandler is process-wide, so a process-wide mutex keeps two
// traps from overlapping, and errors of other Displays (GTK's, say) go on to the handler that was
// there before.
//
// GDK sets the process's handler too, on the main thread, around traps of its own, and puts back
// the one it found when they end: it may find this trap's handler and put it back after the trap
// has ended, or replace it while the trap runs. So the handler never hands an error on to itself
// (it would call itself for ever, and GTK's main loop with it): an error of another Display goes
// to the last handler found that is not this one. Private to the X11 implementations.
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
    remember(XSetErrorHandler(&ErrorTrap::handle));
  }
  ~ErrorTrap() {
    trapped_display_ = nullptr;
    // The handler found goes back, unless another one took this one's place meanwhile: that one
    // stays, as its owner will put back what it found.
    const XErrorHandler replaced = XSetErrorHandler(outer_.load());
    if (replaced != &ErrorTrap::handle) XSetErrorHandler(replaced);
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
  static void remember(XErrorHandler found) {
    if (found != nullptr && found != &ErrorTrap::handle) outer_ = found;
  }

  static int handle(Display* display, XErrorEvent* error) {
    if (display == trapped_display_.load()) {
      int none = 0;
      first_error_.compare_exchange_strong(none, error->error_code);
      return 0;
    }
    const XErrorHandler outer = outer_.load();
    return outer != nullptr && outer != &ErrorTrap::handle ? outer(display, error) : 0;
  }

  static inline std::mutex mutex_;
  static inline std::atomic<Display*> trapped_display_{nullptr};
  static inline std::atomic<XErrorHandler> outer_{nullptr};  // never handle itself
  static inline std::atomic<int> first_error_{0};

  Display* display_;
  std::lock_guard<std::mutex> lock_;
};

}  // namespace dorv::platform
