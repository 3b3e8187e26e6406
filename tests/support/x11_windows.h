#pragma once
// Top-level windows as the window manager lists them, seen from outside the program that owns
// them: where X has them and which process they belong to.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

struct _XDisplay;  // Xlib's Display; its header's macros stay out of the tests that include this

namespace dorv::test {

struct ClientWindow {
  unsigned long id = 0;
  pid_t pid = 0;  // _NET_WM_PID, 0 when the window does not say
  // The client area (without a frame the window manager adds) in root coordinates.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool mapped = false;
};

// Every window of _NET_CLIENT_LIST, bottom to top; empty without a window manager.
std::vector<ClientWindow> client_windows(_XDisplay* display);

// The first listed window whose process passes `owner`.
std::optional<ClientWindow> client_window_of(_XDisplay* display, const std::function<bool(pid_t)>& owner);

// Where one window is now.
std::optional<ClientWindow> client_window(_XDisplay* display, unsigned long id);

// Distinct pixel values in a rectangle of the screen (clipped to it), read with XGetImage from the
// root window: what the X server shows there. 0 when nothing of the rectangle is on screen. Counting
// stops once `enough` colours are found.
int distinct_colours(_XDisplay* display, int x, int y, int width, int height, int enough = 1 << 30);

// The same rectangle in brief: its distinct colours (counted up to `enough`) and the share of its
// pixels that are light (luma of at least half the scale) among those that are not black (the test
// session's bare root, and what a see-through window shows of it). Nothing on screen: no colours.
// And the longest run of white pixels (each channel at least 248) along one row: a blank area, what
// a window shows where nothing has been drawn. It sets no error handler of its own (reading the root
// within the screen cannot fail), so a second thread can use it beside the first one's X calls.
struct ScreenTone {
  int colours = 0;
  double light = 0;
  int white_run = 0;
};
ScreenTone screen_tone(_XDisplay* display, int x, int y, int width, int height, int enough = 1 << 30);

// Drawing on the screen as the X server reports it through its DAMAGE extension, watched on the
// root window (which takes in the drawing of every window on it): a test reads a picture once
// something has been drawn where it looks, rather than on a timer. Uses its own X connection.
class ScreenDamage {
 public:
  ScreenDamage();
  ~ScreenDamage();
  ScreenDamage(const ScreenDamage&) = delete;
  ScreenDamage& operator=(const ScreenDamage&) = delete;
  // No X display, or a server without the extension.
  explicit operator bool() const { return damage_ != 0; }

  // Waits until something has been drawn into the rectangle (root coordinates) since the last wait
  // that answered true (or since construction). False only when nothing was drawn there by `until`.
  // Drawing that comes while the caller reads the screen afterwards counts for the next wait: no
  // drawn state goes unseen.
  bool wait(int x, int y, int width, int height, std::chrono::steady_clock::time_point until);

 private:
  _XDisplay* display_ = nullptr;
  int notify_event_ = 0;
  unsigned long damage_ = 0;
  unsigned long parts_ = 0;  // the region the damage is moved into to be looked at
};

// The whole screen read over and over, on a thread and an X connection of its own, from construction
// until stop(): the tone of every picture, in order (colours counted up to `enough`). The last
// picture is one begun after stop() was called, so it shows what was on the screen by then.
class ScreenWatch {
 public:
  explicit ScreenWatch(int enough);
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;
  std::vector<ScreenTone> stop();

 private:
  std::atomic<bool> done_{false};
  std::vector<ScreenTone> tones_;
  std::thread thread_;
};

}  // namespace dorv::test
