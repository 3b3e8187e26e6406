// dorv-fixture-window: a small X client for the desktop tests. It maps one window with the title,
// class, colour and process id it is given, prints "ready 0xID" once the window is on the screen,
// then one line per pointer or key event it receives ("motion X Y", "button-press B X Y",
// "key-press NAME", ... in desktop coordinates), and after a key press that types a character the
// character ("char U+0633"). It ends when its standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/fixture_options.h"

namespace {

void say(const char* format, auto... values) {
  std::printf(format, values...);
  // Standard output is a pipe under FixtureWindow, hence fully buffered; without the flush a line
  // would stay in this process while the test waits for it.
  std::fflush(stdout);
}

// The character a key press types with the modifiers held (Shift, say), as a code point; 0 for
// keys that type none. Characters beyond Latin-1 come as Unicode keysyms.
unsigned long typed_character(XKeyEvent* event) {
  KeySym keysym = 0;
  char bytes[16];
  XLookupString(event, bytes, sizeof bytes, &keysym, nullptr);
  // Latin-1 keysyms equal their code points: a is 0x61. Return, 0xff0d, fits neither these ranges
  // nor the next test and gives 0.
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return keysym;
  // Unicode keysyms are the code point plus 0x01000000, so 0x01000633 gives 0x633.
  if ((keysym & 0xff000000ul) == 0x01000000ul) return keysym & 0x00fffffful;
  return 0;
}

// What the window manager has made of the window: mapped, or (iconic) marked hidden.
bool settled(Display* display, Window window, bool iconic) {
  if (!iconic) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
  }
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
  bool found = false;
  if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    // Format 32 data comes back as an array of C longs, whatever their width, so it is read as
    // unsigned long and not as 32-bit integers.
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == hidden;
    XFree(data);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const dorv::test::FixtureOptions options = dorv::test::parse_fixture_options(argc, argv);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "dorv-fixture-window: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = options.colour;
  attributes.override_redirect = options.override_redirect ? True : False;
  // Structure and property events end in the default case below, but they wake poll, so settled is
  // looked at again soon after a change.
  attributes.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                          StructureNotifyMask | PropertyChangeMask | ExposureMask;
  const Window window =
      XCreateWindow(display, root, options.x, options.y, options.width, options.height, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
  XClassHint hint{const_cast<char*>(options.instance.c_str()), const_cast<char*>(options.class_name.c_str())};
  XSetClassHint(display, window, &hint);
  XStoreName(display, window, options.title.c_str());
  // WM_NAME from XStoreName is Latin-1 by convention; this property carries the title as UTF-8.
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(options.title.data()), static_cast<int>(options.title.size()));
  // Kept as a long because Xlib reads format 32 elements as longs. A pid of 0 skips the property
  // altogether.
  const long pid = options.pid < 0 ? static_cast<long>(getpid()) : options.pid;
  if (pid > 0) {
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  if (!options.type.empty()) {
    std::string name = "_NET_WM_WINDOW_TYPE_" + options.type;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Atom type = XInternAtom(display, name.c_str(), False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
  }
  XSizeHints size{};
  // Marks position and size as chosen by the user, which asks the window manager to keep them
  // rather than place the window itself.
  size.flags = USPosition | USSize;
  size.x = options.x;
  size.y = options.y;
  size.width = static_cast<int>(options.width);
  size.height = static_cast<int>(options.height);
  XSetWMNormalHints(display, window, &size);
  XWMHints wm_hints{};
  wm_hints.flags = StateHint | InputHint;
  wm_hints.input = True;
  wm_hints.initial_state = options.iconic ? IconicState : NormalState;
  XSetWMHints(display, window, &wm_hints);
  if (options.xterm_cursor) XDefineCursor(display, window, XCreateFontCursor(display, XC_xterm));
  // Everything above comes before mapping, because a window manager reads the hints when the
  // window asks to be mapped; initial_state counts only at that moment.
  XMapRaised(display, window);
  GC gc = XCreateGC(display, window, 0, nullptr);
  auto paint = [&] {
    if (options.split_colour < 0) return;
    XSetForeground(display, gc, static_cast<unsigned long>(options.split_colour));
    // An odd width is covered too: 641 starts at 320 and fills 321.
    XFillRectangle(display, window, gc, static_cast<int>(options.width / 2), 0, options.width - options.width / 2,
                   options.height);
    XFlush(display);
  };

  bool ready = false;
  const auto started = std::chrono::steady_clock::now();
  while (true) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      switch (event.type) {
        case Expose: paint(); break;
        case MotionNotify: say("motion %d %d\n", event.xmotion.x_root, event.xmotion.y_root); break;
        case ButtonPress:
        case ButtonRelease:
          say("%s %u %d %d\n", event.type == ButtonPress ? "button-press" : "button-release", event.xbutton.button,
              event.xbutton.x_root, event.xbutton.y_root);
          break;
        case KeyPress:
        case KeyRelease: {
          // Index 0 ignores modifiers, so press and release carry the same name: Shift with a says
          // key-press a, then char U+0041.
          const KeySym keysym = XLookupKeysym(&event.xkey, 0);
          const char* name = XKeysymToString(keysym);
          say("%s %s\n", event.type == KeyPress ? "key-press" : "key-release", name ? name : "?");
          if (event.type == KeyPress) {
            if (const unsigned long character = typed_character(&event.xkey)) say("char U+%04lX\n", character);
          }
          break;
        }
        // Xlib caches the keyboard map; without the refresh, keys remapped while this runs would
        // be looked up in the old one.
        case MappingNotify: XRefreshKeyboardMapping(&event.xmapping); break;
        default: break;
      }
    }
    if (!ready) {
      // Without a window manager that marks the window hidden, settled stays false for an iconic
      // one; after 3 seconds ready is said anyway, within the 10 that start() allows.
      const bool waited_long = std::chrono::steady_clock::now() - started > std::chrono::seconds(3);
      if (settled(display, window, options.iconic) || waited_long) {
        paint();
        // Waits until the server has handled the painting, so the colours are drawn before the
        // test hears ready.
        XSync(display, False);
        ready = true;
        say("ready 0x%lx\n", window);
      }
    }
    pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // Until ready, poll gives up after 20 ms so that settled is asked again; afterwards it waits
    // without limit.
    if (poll(watched, 2, ready ? -1 : 20) < 0) continue;
    // A closed pipe can report POLLHUP without POLLIN, so both are tested; read then returns 0 and
    // ends the loop. Bytes that do arrive are thrown away.
    if (watched[1].revents & (POLLIN | POLLHUP)) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
