/*
 * Looks at the desktop from outside the program under test: which windows the window manager
 * lists, what the screen shows and when it is drawn on. Window and pixel queries work on the
 * caller's connection, while the damage and watch classes open their own. Pixels are read from the
 * root window, so what covers a window counts as part of the picture. The watch takes pictures on
 * a thread of its own, and its results are read only after that thread has been joined.
 */
#include "support/x11_windows.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

namespace dorv::test {
namespace {

// Errors about a window that went away between listing and reading it are expected here.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Swaps Xlib's error handler for the length of a scope. The handler belongs to the whole process,
// not to one connection, so these scopes must nest and must not overlap across threads.
struct ErrorsIgnored {
  explicit ErrorsIgnored(Display* display) : display_(display), previous_(XSetErrorHandler(&ignore_errors)) {}
  ~ErrorsIgnored() {
    // Errors arrive later than the requests that caused them. The sync collects them while they
    // are still ignored; without it they would reach the previous handler, and Xlib's default one
    // ends the process.
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  Display* display_;
  XErrorHandler previous_;
};

// Empty when the property is missing, has another type or does not hold 32-bit items. At most
// 65536 items are read.
std::vector<unsigned long> long_property(Display* display, ::Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  const Atom property = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    // 32-bit properties come back as C longs.
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      // Each item takes a whole `unsigned long` in memory, 8 bytes on 64-bit Linux, so reading
      // them as 32-bit integers would give wrong values.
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
  // IsViewable also asks that every ancestor is mapped, so a window inside an unmapped frame
  // counts as not mapped.
  window.mapped = attributes.map_state == IsViewable;
  ::Window child = 0;
  // The position in the attributes is relative to the parent, which may be the window manager's
  // frame. Translating the window's own corner (0, 0) gives its place on the screen.
  if (!XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &window.x, &window.y, &child)) {
    return std::nullopt;
  }
  const auto pid = long_property(display, id, "_NET_WM_PID", XA_CARDINAL);
  // A window without this property keeps the default pid of ClientWindow.
  if (!pid.empty()) window.pid = static_cast<pid_t>(pid.front());
  return window;
}

}  // namespace

std::vector<ClientWindow> client_windows(_XDisplay* display) {
  ErrorsIgnored quiet(display);
  std::vector<ClientWindow> windows;
  for (unsigned long id : long_property(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
    // A window that closed after the list was read gives nothing here and is left out; the others
    // keep the list's order.
    if (auto window = read_window(display, id)) windows.push_back(*window);
  }
  return windows;
}

std::optional<ClientWindow> client_window_of(_XDisplay* display, const std::function<bool(pid_t)>& owner) {
  for (const ClientWindow& window : client_windows(display)) {
    // A pid of 0 names no process, so `owner` is not asked about it. The first match in the list's
    // order is returned.
    if (window.pid != 0 && owner(window.pid)) return window;
  }
  return std::nullopt;
}

// Asks about the id directly, so the window need not be in the window manager's list.
std::optional<ClientWindow> client_window(_XDisplay* display, unsigned long id) {
  ErrorsIgnored quiet(display);
  return read_window(display, id);
}

namespace {

// What the X server shows in a rectangle of the screen (clipped to it), read from the root window;
// null when nothing of it is on screen. Reading the root within the screen cannot fail.
struct ImageDeleter {
  // XDestroyImage frees the pixel data together with the image structure.
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

ImagePtr image_within_screen(Display* display, int x, int y, int width, int height) {
  Screen* screen = DefaultScreenOfDisplay(display);
  const int left = std::max(x, 0);
  const int top = std::max(y, 0);
  // The edges are cut, not moved: x = -10 with a width of 50 reads columns 0 to 39, so the image
  // can be smaller than what was asked for.
  const int right = std::min(x + width, WidthOfScreen(screen));
  const int bottom = std::min(y + height, HeightOfScreen(screen));
  if (right <= left || bottom <= top) return nullptr;
  return ImagePtr(XGetImage(display, DefaultRootWindow(display), left, top, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap));
}

ImagePtr screen_image(Display* display, int x, int y, int width, int height) {
  ErrorsIgnored quiet(display);
  return image_within_screen(display, x, y, width, height);
}

// Each pixel's colour bits (the padding byte of a 24-bit screen is not a colour), row by row, until
// `visit` answers false.
template <typename Visit>
void each_pixel(XImage* image, Visit visit) {
  // Pixels of 32 bits are read straight from memory, which spares a function call for each one on
  // a full screen; other formats go through XGetPixel.
  const bool packed = image->bits_per_pixel == 32;
  const unsigned long colour_bits = image->red_mask | image->green_mask | image->blue_mask;
  for (int row = 0; row < image->height; ++row) {
    // Rows are found by bytes_per_line, since a row may be padded beyond its pixels.
    const auto* line = reinterpret_cast<const std::uint32_t*>(image->data + row * image->bytes_per_line);
    for (int column = 0; column < image->width; ++column) {
      if (!visit(packed ? line[column] & colour_bits : XGetPixel(image, column, row))) return;
    }
  }
}

}  // namespace

int distinct_colours(_XDisplay* display, int x, int y, int width, int height, int enough) {
  ImagePtr image = screen_image(display, x, y, width, height);
  if (!image) return 0;
  std::unordered_set<unsigned long> colours;
  each_pixel(image.get(), [&](unsigned long colour) {
    colours.insert(colour);
    // Stops the scan once `enough` colours are seen, so for an `enough` of 1 or more the answer
    // never exceeds it.
    return static_cast<int>(colours.size()) < enough;
  });
  return static_cast<int>(colours.size());
}

ScreenTone screen_tone(_XDisplay* display, int x, int y, int width, int height, int enough) {
  // Reads the image without ErrorsIgnored: ScreenWatch calls this on its own thread, and swapping
  // the process-wide handler there would interfere with the other threads.
  ImagePtr image = image_within_screen(display, x, y, width, height);
  if (!image) return {};
  // Each channel's value, its mask's lowest bit found once for the whole picture.
  const auto channel_of = [](unsigned long mask) {
    // A red mask of 0xff0000 has 16 zero bits below it, so red is the colour shifted right by 16.
    const int shift = mask == 0 ? 0 : std::countr_zero(mask);
    return [shift](unsigned long colour) { return static_cast<int>((colour >> shift) & 0xff); };
  };
  const auto red = channel_of(image->red_mask);
  const auto green = channel_of(image->green_mask);
  const auto blue = channel_of(image->blue_mask);
  std::unordered_set<unsigned long> colours;
  std::size_t light = 0;
  std::size_t all = 0;
  int column = 0;
  int run = 0;
  int white_run = 0;
  constexpr int kWhite = 248;
  each_pixel(image.get(), [&](unsigned long colour) {
    // Starts a new row, so that a white run never joins the end of one row to the start of the
    // next. With a width of 3, the fourth pixel finds `column` at 3 and sets it back to 1.
    if (column++ == image->width) column = 1, run = 0;
    run = red(colour) >= kWhite && green(colour) >= kWhite && blue(colour) >= kWhite ? run + 1 : 0;
    white_run = std::max(white_run, run);
    // Only the colour set stops growing at `enough`; the scan goes on, because the light share and
    // the white run need the whole picture.
    if (static_cast<int>(colours.size()) < enough) colours.insert(colour);
    // Pure black pixels count as a colour but stay out of the light share, both above and below
    // the line.
    if (colour == 0) return true;
    // Weighted brightness from 0 to 255: grey 0x808080 gives 128 and is just light enough.
    const int luma = (299 * red(colour) + 587 * green(colour) + 114 * blue(colour)) / 1000;
    light += luma >= 128 ? 1 : 0;
    ++all;
    return true;
  });
  // A picture that is all black has nothing to divide by, so its share is 0.
  return {static_cast<int>(colours.size()), all == 0 ? 0.0 : static_cast<double>(light) / static_cast<double>(all),
          white_run};
}

ScreenDamage::ScreenDamage() : display_(XOpenDisplay(nullptr)) {
  int error_base = 0;
  if (display_ == nullptr || !XDamageQueryExtension(display_, &notify_event_, &error_base)) return;
  // The extension's events are numbered from a base the server chooses; this is the number wait()
  // looks for in the queue.
  notify_event_ += XDamageNotify;
  // Reported when the damage goes from none to some: one event, however much is drawn until it is
  // taken away again.
  damage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportNonEmpty);
  parts_ = XFixesCreateRegion(display_, nullptr, 0);
  // Once this returns the server is recording, so anything drawn after the constructor counts.
  XSync(display_, False);
}

ScreenDamage::~ScreenDamage() {
  if (display_ == nullptr) return;
  if (damage_ != 0) {
    XDamageDestroy(display_, damage_);
    XFixesDestroyRegion(display_, parts_);
  }
  XCloseDisplay(display_);
}

bool ScreenDamage::wait(int x, int y, int width, int height, std::chrono::steady_clock::time_point until) {
  // No damage object means that the display or the extension was not there, and the answer comes
  // at once, without waiting for `until`.
  if (damage_ == 0) return false;
  const auto touches = [&](const XRectangle& part) {
    // Edges that only meet do not count: for x = 100 and width = 50, a part starting at 149
    // touches and one at 150 does not.
    return part.x < x + width && x < part.x + part.width && part.y < y + height && y < part.y + part.height;
  };
  while (true) {
    // What was drawn so far moves into `parts_`; drawing after this is reported anew.
    XDamageSubtract(display_, damage_, 0, parts_);
    int count = 0;
    XRectangle* parts = XFixesFetchRegion(display_, parts_, &count);
    const bool drawn = parts != nullptr && std::any_of(parts, parts + count, touches);
    if (parts != nullptr) XFree(parts);
    // The first pass also sees what was drawn before the call. Taking the damage away clears it
    // for the whole screen, so a later wait() does not see it again, wherever it was.
    if (drawn) return true;
    // Until the server reports drawing again: its event may already be in the queue.
    XEvent event;
    while (!XCheckTypedEvent(display_, notify_event_, &event)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // The cast drops the fraction of a millisecond, and the added one keeps poll from waking
      // just before the deadline. The cap keeps the value within an int.
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      (void)::poll(&connection, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
      XEventsQueued(display_, QueuedAfterReading);
    }
    // Notices that came meanwhile say the same.
    while (XCheckTypedEvent(display_, notify_event_, &event)) {
    }
  }
}

// The thread can run before the constructor ends, so `done_` and `tones_` must be declared ahead
// of `thread_` in the class. Its connection is its own and is never shared with the test.
ScreenWatch::ScreenWatch(int enough)
    : thread_([this, enough] {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) return;
        const int screen = DefaultScreen(display);
        const int width = DisplayWidth(display, screen);
        const int height = DisplayHeight(display, screen);
        // The picture begun after stop() was called is the last one.
        for (bool last = false; !last;) {
          // Read before the picture is taken, so even an immediate stop() gets one full picture.
          // The list stays empty only when the display could not be opened.
          last = done_.load();
          tones_.push_back(screen_tone(display, 0, 0, width, height, enough));
        }
        XCloseDisplay(display);
      }) {}

ScreenWatch::~ScreenWatch() { stop(); }

std::vector<ScreenTone> ScreenWatch::stop() {
  done_.store(true);
  // The join makes it sound to read `tones_` without a lock. A second call, such as the
  // destructor's, finds nothing to join and answers the same list.
  if (thread_.joinable()) thread_.join();
  return tones_;
}

}  // namespace dorv::test
