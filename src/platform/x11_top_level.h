#pragma once
// The top-level window that holds a window: the child of the root it lies in (the window manager's
// frame, or the window itself when unmanaged). Private to the X11 implementations.
#include <X11/Xlib.h>

#include <optional>

namespace dorv::platform {

// Nothing when the window is gone.
inline std::optional<Window> top_level_of(Display* display, Window root, Window window) {
  while (window != root) {
    Window window_root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &window_root, &parent, &children, &count) == 0) return std::nullopt;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
  return window;
}

}  // namespace dorv::platform
