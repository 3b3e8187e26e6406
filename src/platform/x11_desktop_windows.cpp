// EWMH answers for the desktop agent. Every request that names a window of another client runs
// under an error trap: such a window may be destroyed at any moment.
#include "platform/desktop_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include "platform/accessible_focus.h"
#include "platform/posix_file.h"
#include "platform/x11_error_trap.h"
#include "platform/x11_top_level.h"

#undef Status

namespace dorv::platform {
namespace {

// One property's items: 32-bit formats come back as C longs, 8-bit ones as bytes.
struct Property {
  // The type the property really has, which can differ from the one asked for.
  Atom type = 0;
  // Items of 8 or 32 bits are kept. For 16-bit ones both containers stay empty.
  int format = 0;
  std::vector<unsigned long> longs;
  std::string bytes;
};

// Answers nullopt when the request fails or the property does not exist. A property of another
// type than the wanted one comes back with its real type and no items, so callers must test for
// emptiness before they take the first item.
std::optional<Property> read_property(Display* display, Window window, Atom name, Atom wanted_type = AnyPropertyType) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so up to 4 MiB are read; anything beyond is left out. A
  // type of 0 means the window has no such property.
  if (XGetWindowProperty(display, window, name, 0, 1L << 20, False, wanted_type, &type, &format, &count, &after,
                         &data) != Success ||
      type == 0) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  Property property{type, format, {}, {}};
  if (format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    property.longs.assign(items, items + count);
  } else if (format == 8) {
    property.bytes.assign(reinterpret_cast<const char*>(data), count);
  }
  XFree(data);
  return property;
}

// Latin-1 bytes (a STRING property) as UTF-8.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  // Latin-1 bytes equal their code points, so two UTF-8 bytes are enough for the upper half: 0xE9
  // becomes 0xC3 0xA9. The unsigned loop variable keeps such bytes from turning negative.
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Length shared by two half-open ranges, 0 when they only touch: 0..1920 and 1900..2500 share 20.
// The 64-bit type leaves room for multiplying two lengths into an area.
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// Distance from a point to a rectangle (0 inside), squared.
std::int64_t distance_squared(const ScreenRect& rect, std::int64_t x, std::int64_t y) {
  // The right and bottom edges lie outside the rectangle, hence the + 1. For a rectangle from 0 to
  // 1920, x = 1919 is at distance 0 and x = 1920 at distance 1.
  const std::int64_t dx = x < rect.left ? rect.left - x : (x >= rect.right() ? x - rect.right() + 1 : 0);
  const std::int64_t dy = y < rect.top ? rect.top - y : (y >= rect.bottom() ? y - rect.bottom() + 1 : 0);
  return dx * dx + dy * dy;
}

// All methods that use the display share one connection and hold mutex_ while they do. The private
// helpers expect the caller to hold it already. It is not recursive, so a public method must not
// call another locking one while it holds the lock.
class X11DesktopWindows final : public DesktopWindows {
 public:
  explicit X11DesktopWindows(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    // False creates an atom that does not exist yet, so these stay usable even if the window
    // manager starts later and sets the properties then.
    auto atom = [&](const char* name) { return XInternAtom(display_, name, False); };
    active_ = atom("_NET_ACTIVE_WINDOW");
    stacking_ = atom("_NET_CLIENT_LIST_STACKING");
    state_ = atom("_NET_WM_STATE");
    state_hidden_ = atom("_NET_WM_STATE_HIDDEN");
    pid_ = atom("_NET_WM_PID");
    window_type_ = atom("_NET_WM_WINDOW_TYPE");
    net_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    frame_extents_ = atom("_NET_FRAME_EXTENTS");
    wm_desktop_ = atom("_NET_WM_DESKTOP");
    current_desktop_ = atom("_NET_CURRENT_DESKTOP");
  }
  ~X11DesktopWindows() override { XCloseDisplay(display_); }

  WindowId active_window() override {
    std::lock_guard lock(mutex_);
    auto property = read_property(display_, root_, active_, XA_WINDOW);
    // 0 stands for no active window, and facts and request_activation turn it away.
    if (!property || property->longs.empty()) return 0;
    return property->longs.front();
  }

  std::vector<WindowId> stacking_top_down() override {
    std::lock_guard lock(mutex_);
    auto property = read_property(display_, root_, stacking_, XA_WINDOW);
    if (!property) return {};
    // The property lists the windows from the bottom up, so it is copied backwards.
    return {property->longs.rbegin(), property->longs.rend()};
  }

  std::optional<WindowFacts> facts(WindowId window) override {
    if (window == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    ErrorTrap trap(display_);
    XWindowAttributes attributes;
    // The attributes need a reply from the server, so a window that is already gone shows up here,
    // before the other reads.
    if (XGetWindowAttributes(display_, window, &attributes) == 0 || trap.sync() != 0) {
      return std::nullopt;
    }
    WindowFacts facts;
    facts.viewable = attributes.map_state == IsViewable;
    if (auto state = read_property(display_, window, state_, XA_ATOM)) {
      // The window manager puts the hidden state on minimised windows. Without the property the
      // flag keeps its default.
      facts.minimised = std::ranges::find(state->longs, state_hidden_) != state->longs.end();
    }
    if (auto desktop = read_property(display_, window, wm_desktop_, XA_CARDINAL);
        desktop && !desktop->longs.empty() && desktop->longs.front() != 0xFFFFFFFFul) {
      // The window counts as elsewhere only when both desktop numbers are known and differ.
      auto current = read_property(display_, root_, current_desktop_, XA_CARDINAL);
      facts.on_other_workspace = current && !current->longs.empty() && current->longs.front() != desktop->longs.front();
    }
    // Clients set this property themselves, so it can be missing; the id then keeps its default.
    if (auto pid = read_property(display_, window, pid_, XA_CARDINAL); pid && !pid->longs.empty()) {
      facts.process_id = static_cast<std::int64_t>(pid->longs.front());
    }
    if (auto types = read_property(display_, window, window_type_, XA_ATOM)) {
      for (unsigned long atom : types->longs) {
        // The types are passed on by name, which costs one round trip for each atom. Xlib
        // allocates the name, so it is copied and then freed.
        if (char* name = XGetAtomName(display_, atom)) {
          facts.types.emplace_back(name);
          XFree(name);
        }
      }
    }
    // Both strings are allocated by Xlib and belong to the caller, so they are copied before they
    // are freed.
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(display_, window, &hint) != 0) {
      if (hint.res_name != nullptr) facts.instance_name = hint.res_name;
      if (hint.res_class != nullptr) facts.class_name = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    // Both helpers send requests about the foreign window and rely on the trap and the lock taken
    // above.
    facts.title = title_of(window);
    facts.frame = frame_of(window, attributes);
    if (trap.sync() != 0) return std::nullopt;  // it went away while we read it
    return facts;
  }

  std::optional<std::string> process_executable(std::int64_t process_id) override {
    if (process_id <= 0) return std::nullopt;
    std::error_code error;
    // The link cannot be read for a process that has ended or that this user may not inspect,
    // which gives nullopt. If the file was deleted while running, Linux appends " (deleted)" to
    // the path, and that is passed on as it is.
    auto path =
        std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(process_id) / "exe", error);
    if (error) return std::nullopt;
    return path.string();
  }

  std::optional<std::vector<std::string>> process_arguments(std::int64_t process_id) override {
    if (process_id <= 0) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(process_id) + "/cmdline";
    const std::optional<std::string> line = read_whole_file(path.c_str());
    if (!line || line->empty()) return std::nullopt;  // empty: a kernel thread, or a process gone
    std::vector<std::string> arguments;
    // Each argument ends with a zero byte: "ls\0-l\0" gives "ls" from 0 to 2 and "-l" from 3 to 5,
    // and the loop stops at 6. Empty arguments are kept. The min covers a last argument without
    // its zero byte, where find returns npos.
    for (std::size_t at = 0; at < line->size();) {
      const std::size_t end = std::min(line->find('\0', at), line->size());
      arguments.push_back(line->substr(at, end - at));
      at = end + 1;
    }
    return arguments;
  }

  // Takes no lock, because it does not use this object's connection.
  bool focus_in_password_text(std::int64_t process_id) override { return focus_is_password_text(process_id); }

  bool request_activation(WindowId window) override {
    if (window == 0) return false;
    std::lock_guard lock(mutex_);
    ErrorTrap trap(display_);
    // The zeroed event leaves the unused data fields at 0.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = active_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a request on the user's behalf: no focus-stealing prevention
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    // The message names the window but goes to the root, where the window manager listens with
    // these masks. It decides what to do with the request.
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Focusing need not raise (openbox does not): ask for the top of the stack as well.
    XRaiseWindow(display_, window);
    // True means that the server reported no error, not that the window has the focus by now.
    return trap.sync() == 0;
  }

  std::optional<ScreenRect> monitor_of_window(WindowId window) override {
    // facts locks the mutex itself, so it has to finish before the lock is taken below; the other
    // order would deadlock.
    auto window_facts = facts(window);
    if (!window_facts || !window_facts->frame) return std::nullopt;
    const ScreenRect frame = *window_facts->frame;
    std::lock_guard lock(mutex_);
    const std::vector<ScreenRect> monitors = read_monitors();
    const ScreenRect* best = nullptr;
    std::int64_t best_area = 0, best_distance = std::numeric_limits<std::int64_t>::max();
    for (const ScreenRect& monitor : monitors) {
      const std::int64_t area = overlap(frame.left, frame.right(), monitor.left, monitor.right()) *
                                overlap(frame.top, frame.bottom(), monitor.top, monitor.bottom());
      const std::int64_t distance =
          distance_squared(monitor, frame.left + frame.width / 2, frame.top + frame.height / 2);
      // The largest overlap wins. A frame from x = 1800 to 2200 over monitors meeting at 1920
      // shares 120 columns with the left one and 280 with the right, which is chosen. Only while
      // no monitor overlaps does the distance to the frame's centre decide. On a tie the earlier
      // monitor stays.
      if (area > best_area || (best_area == 0 && area == 0 && distance < best_distance)) {
        best = &monitor;
        best_area = area;
        best_distance = distance;
      }
    }
    if (best == nullptr) return std::nullopt;
    // best points into the local list, so the rectangle is returned as a copy.
    return *best;
  }

  std::optional<ScreenRect> monitor_at(ScreenPoint point) override {
    std::lock_guard lock(mutex_);
    const std::vector<ScreenRect> monitors = read_monitors();
    // A monitor that contains the point has distance 0; a point outside them all gets the nearest.
    // An empty list gives end().
    auto nearest = std::ranges::min_element(
        monitors, {}, [&](const ScreenRect& monitor) { return distance_squared(monitor, point.x, point.y); });
    if (nearest == monitors.end()) return std::nullopt;
    return *nearest;
  }

  ScreenRect primary_screen() override {
    std::lock_guard lock(mutex_);
    const int screen = DefaultScreen(display_);
    // This is the whole X screen, not one monitor, read from the connection's own data without a
    // round trip.
    return ScreenRect{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  }

  std::optional<ScreenPoint> pointer_position() override {
    std::lock_guard lock(mutex_);
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    // False means that the pointer is on another X screen, where it has no position relative to
    // this root.
    if (XQueryPointer(display_, root_, &root, &child, &root_x, &root_y, &x, &y, &mask) == False) {
      return std::nullopt;
    }
    return ScreenPoint{root_x, root_y};
  }

  bool escape_down() override {
    std::lock_guard lock(mutex_);
    // The key code depends on the keyboard mapping, so it is looked up on each call. 0 means no
    // key carries Escape.
    const KeyCode escape = XKeysymToKeycode(display_, XK_Escape);
    if (escape == 0) return false;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    // The keymap has one bit for each of 256 key codes: code 9 is bit 1 of byte 1. It shows the
    // keys held right now, whichever window has the focus.
    return (keys[escape / 8] >> (escape % 8)) & 1;
  }

  bool wait_until_off_screen(WindowId window, std::chrono::milliseconds bound) override {
    // The lock is held for the whole wait, so other calls that need the connection can block for
    // up to bound.
    std::lock_guard lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    ErrorTrap trap(display_);
    // The window manager unmaps its frame after the client window: the frame is what shows.
    const std::optional<Window> top = top_level_of(display_, root_, static_cast<Window>(window));
    if (!top) return true;
    // Selected before the first look at the state, so an unmapping that falls between that look
    // and the poll still leaves an event to wake it.
    XSelectInput(display_, *top, StructureNotifyMask);
    bool off = false;
    while (true) {
      XWindowAttributes attributes;
      // A window destroyed meanwhile counts as off screen too. The state is read before the
      // deadline is checked, so even a bound of zero gets one real answer.
      if (XGetWindowAttributes(display_, *top, &attributes) == 0 || trap.sync() != 0 ||
          attributes.map_state != IsViewable) {
        off = true;
        break;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // Woken by the unmap (or any other event of this connection); the state is asked again.
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      // Events already in Xlib's queue no longer make the socket readable, so poll runs only when
      // that queue is empty. The cast above cuts off fractions, 4.7 ms to 4, and the added
      // millisecond keeps poll from waking just short of the deadline.
      if (XPending(display_) == 0) poll(&connection, 1, static_cast<int>(left.count()) + 1);
      XEvent event;
      while (XPending(display_) > 0) XNextEvent(display_, &event);
    }
    // Later unmappings of this window should not fill the queue. The window may be gone by now, so
    // the sync that follows collects the error while the trap is still in place.
    XSelectInput(display_, *top, NoEventMask);
    trap.sync();
    return off;
  }

 private:
  std::string title_of(Window window) {
    // The UTF-8 name is preferred. One of another type has no bytes here and falls through to the
    // older property.
    if (auto name = read_property(display_, window, net_name_, utf8_); name && !name->bytes.empty()) {
      return name->bytes;
    }
    auto name = read_property(display_, window, XA_WM_NAME);
    if (!name) return {};
    if (name->type == XA_STRING) return latin1_to_utf8(name->bytes);
    if (name->type == utf8_) return name->bytes;
    // COMPOUND_TEXT and the like: Xlib converts.
    XTextProperty text{reinterpret_cast<unsigned char*>(name->bytes.data()), name->type, 8, name->bytes.size()};
    char** list = nullptr;
    int count = 0;
    std::string title;
    // A positive result counts characters that could not be converted and still gives a list; only
    // negative values are errors. The first string is taken as the title.
    if (Xutf8TextPropertyToTextList(display_, &text, &list, &count) >= Success && count > 0 && list != nullptr) {
      title = list[0];
    }
    if (list != nullptr) XFreeStringList(list);
    return title;
  }

  std::optional<ScreenRect> frame_of(Window window, const XWindowAttributes& attributes) {
    int x = 0, y = 0;
    Window child = 0;
    // The position in attributes is relative to the parent, which is often the window manager's
    // frame, so the client's corner is translated to root coordinates.
    if (XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child) == False) {
      return std::nullopt;
    }
    long left = 0, right = 0, top = 0, bottom = 0;
    if (auto extents = read_property(display_, window, frame_extents_, XA_CARDINAL);
        extents && extents->longs.size() >= 4) {
      // The extents come in the order left, right, top, bottom. A client of 800x600 at (100, 130)
      // with extents 1, 1, 30, 1 gets a frame of 802x631 at (99, 100). Without the property the
      // frame is the client area itself.
      left = static_cast<long>(extents->longs[0]);
      right = static_cast<long>(extents->longs[1]);
      top = static_cast<long>(extents->longs[2]);
      bottom = static_cast<long>(extents->longs[3]);
    }
    return ScreenRect{static_cast<std::int32_t>(x - left), static_cast<std::int32_t>(y - top),
                      static_cast<std::int32_t>(attributes.width + left + right),
                      static_cast<std::int32_t>(attributes.height + top + bottom)};
  }

  std::vector<ScreenRect> read_monitors() {
    std::vector<ScreenRect> monitors;
    int count = 0;
    // True asks for active monitors only. The list is read anew on each call, so a changed layout
    // counts at once.
    XRRMonitorInfo* info = XRRGetMonitors(display_, root_, True, &count);
    for (int i = 0; info != nullptr && i < count; ++i) {
      monitors.push_back(ScreenRect{info[i].x, info[i].y, info[i].width, info[i].height});
    }
    if (info != nullptr) XRRFreeMonitors(info);
    return monitors;
  }

  std::mutex mutex_;
  Display* display_;
  Window root_;
  Atom active_, stacking_, state_, state_hidden_, pid_, window_type_, net_name_, utf8_, frame_extents_, wm_desktop_,
      current_desktop_;
};

}  // namespace

// The returned object owns the connection and closes it when destroyed. A null name makes
// XOpenDisplay use the DISPLAY variable.
Result<std::unique_ptr<DesktopWindows>> open_x11_desktop_windows(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return failure("Cannot open the X display");
  return std::unique_ptr<DesktopWindows>(new X11DesktopWindows(display));
}

}  // namespace dorv::platform
