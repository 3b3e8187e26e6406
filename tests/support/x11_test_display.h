#pragma once
// The test's own connection to the session's X display: the hands of a person at the desk (XTest
// pointer moves and key presses) and a few direct window requests. Header-only; link X11 and XTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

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
  // A person's press of the program's stop shortcut, Ctrl+Alt+Q: each key down in turn, then up in
  // reverse.
  void press_stop_shortcut() {
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_q, true);
    key(XK_q, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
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
  // Starts the screen saver as `xset s activate` does, or stops it as `xset s reset` does.
  void screen_saver(bool on) {
    XForceScreenSaver(display_, on ? ScreenSaverActive : ScreenSaverReset);
    XSync(display_, False);
  }
  bool is_viewable(unsigned long window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  // Until `done` holds; see the function of the same name below.
  bool wait_for_desktop(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Until the window manager has given `window` the focus (it says so in _NET_ACTIVE_WINDOW once
  // the server has moved it): a new window it manages, once it is listed, framed and mapped.
  bool wait_until_active(unsigned long window, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_for_desktop([&] { return active_window() == window; }, limit);
  }
  unsigned long active_window() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long active = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0,
                           1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (count == 1 && format == 32) active = *reinterpret_cast<unsigned long*>(data);
      XFree(data);
    }
    return active;
  }

 private:
  Display* display_;
};

// Waits until `done` holds, looking again each time the desktop changes as the window manager keeps
// it: a property of the root window (the client list, the stacking, the active window) or a
// top-level window mapped, moved, restacked or gone. The changes are selected before the first
// look, so none that comes after it goes unseen. False when `done` still fails at `limit`, a bound
// no loaded machine reaches: the wait ends on the change itself. `display` is a connection of the
// caller's that nothing else reads events from.
inline bool wait_for_desktop(Display* display, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask | SubstructureNotifyMask);
  XSync(display, False);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    // What came so far is looked at in the next call of `done`.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A look through this connection may have read the next change already.
    if (XEventsQueued(display, QueuedAlready) > 0) continue;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    (void)::poll(&connection, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    XEventsQueued(display, QueuedAfterReading);
  }
}

inline bool TestDisplay::wait_for_desktop(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return test::wait_for_desktop(display_, done, limit);
}

}  // namespace dorv::test

#define SKIP_WITHOUT_X_DISPLAY()                                                          \
  if (!::dorv::test::has_x_display())                                                     \
  GTEST_SKIP() << "No X display: run the tests inside scripts/desktop-session.sh, which " \
                  "starts Xvfb with openbox"
