#pragma once
// Workspaces of the test's window manager, as a pager changes them. Include after the program's own
// headers: Xlib's macros would take their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace dorv::test {

// The window manager's current workspace, as a pager asks for it (what `wmctrl -s` sends).
inline void switch_workspace(Display* display, long workspace) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = DefaultRootWindow(display);
  event.xclient.message_type = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = workspace;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

// A number the window manager keeps on the root window (`_NET_CURRENT_DESKTOP`,
// `_NET_NUMBER_OF_DESKTOPS`), or `otherwise` when it keeps none.
inline long root_cardinal(Display* display, const char* name, long otherwise) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long value = otherwise;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1)
    value = *reinterpret_cast<long*>(data);  // 32-bit properties come back as C long
  if (data != nullptr) XFree(data);
  return value;
}

// The workspace the desktop shows now.
inline long current_workspace(Display* display) { return root_cardinal(display, "_NET_CURRENT_DESKTOP", 0); }

}  // namespace dorv::test
