#pragma once
// The desktop's top-level windows, its monitors, the pointer and the keyboard's state, as the
// desktop agent reads them. Xlib stays out of this header.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace dorv::platform {

// A top-level client window of the desktop (an X window id); 0 is none.
using WindowId = std::uint64_t;

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// A rectangle in desktop coordinates.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t right() const { return std::int64_t{left} + width; }
  std::int64_t bottom() const { return std::int64_t{top} + height; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// What the window manager and the window itself say about a window.
struct WindowFacts {
  bool viewable = false;            // mapped, and so are its ancestors
  bool minimised = false;           // _NET_WM_STATE_HIDDEN
  bool on_other_workspace = false;  // _NET_WM_DESKTOP is not the current one (nor "all")
  std::int64_t process_id = 0;      // _NET_WM_PID; 0 when the window does not say
  // _NET_WM_WINDOW_TYPE, most specific first, as atom names ("_NET_WM_WINDOW_TYPE_DOCK").
  std::vector<std::string> types;
  std::string class_name;           // WM_CLASS, its class part ("XTerm")
  std::string instance_name;        // WM_CLASS, its instance part ("xterm")
  std::string title;                // _NET_WM_NAME, else WM_NAME; UTF-8
  std::optional<ScreenRect> frame;  // outer rectangle, frame included; nothing when unreadable
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // The window that has the focus (_NET_ACTIVE_WINDOW); 0 when none (the desktop has it).
  virtual WindowId active_window() = 0;
  // The client windows, topmost first.
  virtual std::vector<WindowId> stacking_top_down() = 0;
  // Nothing when it is no longer a window.
  virtual std::optional<WindowFacts> facts(WindowId window) = 0;
  // The executable behind a process (/proc/PID/exe); nothing when it cannot be read.
  virtual std::optional<std::string> process_executable(std::int64_t process_id) = 0;
  // The arguments a process was started with, its program first (/proc/PID/cmdline); nothing when
  // they cannot be read.
  virtual std::optional<std::vector<std::string>> process_arguments(std::int64_t process_id) = 0;
  // Whether the keyboard focus of the process (of any process when 0) rests on a password text, as
  // the accessibility bus tells; false when the bus does not answer.
  virtual bool focus_in_password_text(std::int64_t process_id) = 0;
  // Asks the window manager to raise and focus the window; false when the request could not be
  // sent. Whether it was granted shows in active_window() afterwards.
  virtual bool request_activation(WindowId window) = 0;
  // The monitor that overlaps the window most (or is nearest to it), the whole monitor; nothing
  // when there is no monitor information.
  virtual std::optional<ScreenRect> monitor_of_window(WindowId window) = 0;
  virtual std::optional<ScreenRect> monitor_at(ScreenPoint point) = 0;
  // The whole screen of the display, at (0, 0).
  virtual ScreenRect primary_screen() = 0;
  // Nothing when it cannot be read (the pointer is on another screen).
  virtual std::optional<ScreenPoint> pointer_position() = 0;
  // Whether Escape is down right now, anywhere on the desktop.
  virtual bool escape_down() = 0;
  // Waits until the window, and the window manager's frame around it, are off the screen (its
  // unmap seen by the server), then makes one more round trip; false when `bound` passed first.
  // A window that is gone is off the screen.
  virtual bool wait_until_off_screen(WindowId window, std::chrono::milliseconds bound) = 0;
};

// The X11 implementation over EWMH, XRandR and the core protocol, on a connection of its own. Safe
// from any thread; calls are serialised. Fails when the display cannot be opened (nullptr: $DISPLAY).
Result<std::unique_ptr<DesktopWindows>> open_x11_desktop_windows(const char* display_name = nullptr);

}  // namespace dorv::platform
