#pragma once
// Workspaces of the test's window manager, as a pager changes them. Include after the program's own
// headers: Xlib's macros would take their names.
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

}  // namespace dorv::test
