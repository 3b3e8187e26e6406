#pragma once
// Whether the X screen shows anything at all: not while the server's screen saver runs (the
// MIT-SCREEN-SAVER extension, whose events come as it starts and stops) or while the monitor's power
// is down (DPMS standby, suspend or off). A thread with its own connection to the X server watches
// both, so nothing here waits on the caller's thread. Xlib stays out of this header: it defines
// macros such as `Status` and `None` that would clash with ours.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/result.h"

namespace dorv::platform {

// The screen saver as the server tells it: running (On, or Cycling when it moves to its next
// picture), not running, or not set to start by itself (a client may still start it).
enum class ScreenSaver { Off, On, Cycling, Disabled };
// The monitor's DPMS power level.
enum class PowerLevel { On, Standby, Suspend, Off };

struct ScreenState {
  ScreenSaver saver = ScreenSaver::Off;
  // Nothing when the server has no DPMS or it is turned off: the monitor then stays on.
  std::optional<PowerLevel> power;
};

// Whether nobody can see what the screen shows.
bool screen_dark(const ScreenState& state);

class X11ScreenWatch {
 public:
  // Gets whether the screen is dark, on the watch's own thread: once with the first reading, then
  // at every change. It must not block for long: while it runs no event is read.
  using Listener = std::function<void(bool dark)>;

  // DPMS sends Xlib's clients no event when the power level changes, so the level is read at each
  // screen saver event (the X.Org server starts the screen saver as it powers the monitor down, and
  // stops it as it powers it up) and, while asked, this often besides: for servers that do not.
  static constexpr std::chrono::seconds kPowerReadEvery{5};

  // Opens its own connection to the X display (nullptr: $DISPLAY) and the thread that watches it.
  // Fails when the display cannot be opened or tells neither its screen saver nor its power level.
  static Result<std::unique_ptr<X11ScreenWatch>> open(Listener listener, const char* display_name = nullptr);
  // Stops the thread and closes the connection, promptly; not from the listener.
  ~X11ScreenWatch();
  X11ScreenWatch(const X11ScreenWatch&) = delete;
  X11ScreenWatch& operator=(const X11ScreenWatch&) = delete;

  // Whether the power level is also read every kPowerReadEvery: worth it only while something
  // would be seen but for the screen. Turning it on reads the level at once, since it went unread
  // meanwhile. Any thread.
  void read_power_now_and_then(bool wanted);

 private:
  struct Impl;
  explicit X11ScreenWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorv::platform
