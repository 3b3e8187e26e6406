#pragma once
// The test's own connection to the session's X display: the hands of a person at the desk (XTest
// pointer moves and key presses) and a few direct window requests. Header-only; link X11 and XTest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#undef Status
#undef None

namespace dorv::test {

inline bool has_x_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

class TestDisplay {
 public:
  TestDisplay() : display_(XOpenDisplay(nullptr)) {}
  ~TestDisplay() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;
  explicit operator bool() const { return display_ != nullptr; }
  Display* get() const { return display_; }

  // A person's pointer move, as the server gets it from a device.
  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XSync(display_, False);
  }
  // A person's click of the left button where the pointer is.
  void click() {
    XTestFakeButtonEvent(display_, 1, True, 0);
    XTestFakeButtonEvent(display_, 1, False, 0);
    XSync(display_, False);
  }
  void key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False, 0);
    XSync(display_, False);
  }
  // A key press and release sent to `window` itself, whatever has the focus. The server handles
  // requests in the order they reach it, so the window receives this after any input that reached
  // the server before: a marker for "everything sent so far has arrived".
  void send_key(unsigned long window, KeySym keysym) {
    XEvent event{};
    event.xkey.display = display_;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display_);
    event.xkey.keycode = XKeysymToKeycode(display_, keysym);
    event.xkey.same_screen = True;
    for (const int type : {KeyPress, KeyRelease}) {
      event.type = type;
      XSendEvent(display_, window, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XSync(display_, False);
  }
  void unmap(unsigned long window) {
    XUnmapWindow(display_, window);
    XSync(display_, False);
  }
  void map(unsigned long window) {
    XMapRaised(display_, window);
    XSync(display_, False);
  }
  bool is_viewable(unsigned long window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

 private:
  Display* display_;
};

inline void pause_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace dorv::test

#define SKIP_WITHOUT_X_DISPLAY()                                                          \
  if (!::dorv::test::has_x_display())                                                     \
  GTEST_SKIP() << "No X display: run the tests inside scripts/desktop-session.sh, which " \
                  "starts Xvfb with openbox"
