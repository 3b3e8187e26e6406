#include "support/x11_windows.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dorv::test {
namespace {

// Errors about a window that went away between listing and reading it are expected here.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct ErrorsIgnored {
  explicit ErrorsIgnored(Display* display) : display_(display), previous_(XSetErrorHandler(&ignore_errors)) {}
  ~ErrorsIgnored() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  Display* display_;
  XErrorHandler previous_;
};

std::vector<unsigned long> long_property(Display* display, ::Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  const Atom property = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    // 32-bit properties come back as C longs.
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      values.assign(items, items + count);
    }
    XFree(data);
  }
  return values;
}

std::optional<ClientWindow> read_window(Display* display, ::Window id) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, id, &attributes)) return std::nullopt;
  ClientWindow window;
  window.id = id;
  window.width = attributes.width;
  window.height = attributes.height;
  window.mapped = attributes.map_state == IsViewable;
  ::Window child = 0;
  if (!XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &window.x, &window.y, &child)) {
    return std::nullopt;
  }
  const auto pid = long_property(display, id, "_NET_WM_PID", XA_CARDINAL);
  if (!pid.empty()) window.pid = static_cast<pid_t>(pid.front());
  return window;
}

}  // namespace

std::vector<ClientWindow> client_windows(_XDisplay* display) {
  ErrorsIgnored quiet(display);
  std::vector<ClientWindow> windows;
  for (unsigned long id : long_property(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
    if (auto window = read_window(display, id)) windows.push_back(*window);
  }
  return windows;
}

std::optional<ClientWindow> client_window_of(_XDisplay* display, const std::function<bool(pid_t)>& owner) {
  for (const ClientWindow& window : client_windows(display)) {
    if (window.pid != 0 && owner(window.pid)) return window;
  }
  return std::nullopt;
}

std::optional<ClientWindow> client_window(_XDisplay* display, unsigned long id) {
  ErrorsIgnored quiet(display);
  return read_window(display, id);
}

int distinct_colours(_XDisplay* display, int x, int y, int width, int height, int enough) {
  Screen* screen = DefaultScreenOfDisplay(display);
  const int left = std::max(x, 0);
  const int top = std::max(y, 0);
  const int right = std::min(x + width, WidthOfScreen(screen));
  const int bottom = std::min(y + height, HeightOfScreen(screen));
  if (right <= left || bottom <= top) return 0;
  ErrorsIgnored quiet(display);
  XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::unordered_set<unsigned long> colours;
  const bool packed = image->bits_per_pixel == 32;
  const unsigned long colour_bits = image->red_mask | image->green_mask | image->blue_mask;
  for (int row = 0; row < image->height && static_cast<int>(colours.size()) < enough; ++row) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(image->data + row * image->bytes_per_line);
    for (int column = 0; column < image->width; ++column) {
      // Only the colour bits count (the padding byte of a 24-bit screen is not a colour).
      colours.insert(packed ? line[column] & colour_bits : XGetPixel(image, column, row));
    }
  }
  XDestroyImage(image);
  return static_cast<int>(colours.size());
}

}  // namespace dorv::test
