#pragma once
// Top-level windows as the window manager lists them, seen from outside the program that owns
// them: where X has them and which process they belong to.
#include <sys/types.h>

#include <functional>
#include <optional>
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

}  // namespace dorv::test
