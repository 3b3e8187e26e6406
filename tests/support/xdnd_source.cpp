/*
 * Plays the source side of an XDND drag without moving the real pointer. The free function at the
 * end opens its own connection and runs one Source, which reads the target's protocol version,
 * takes the selection, then sends enter, repeated positions and a drop. The target may ask for the
 * list at any step after the enter, so both the waits and the pauses answer selection requests. A
 * single deadline, fixed at the start, bounds the waits for status and finished messages.
 */
#include "support/xdnd_source.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib names its return type Status; the one meant here is the project's.
#undef Status

namespace dorv::test {
namespace {

// Highest protocol version spoken here; a target that announces a lower one is addressed in its
// own.
constexpr long kXdndVersion = 5;
using Clock = std::chrono::steady_clock;

// Atom numbers belong to one X server, so they are looked up per connection rather than kept as
// constants.
struct Atoms {
  explicit Atoms(Display* display)
      : aware(XInternAtom(display, "XdndAware", False)),
        selection(XInternAtom(display, "XdndSelection", False)),
        enter(XInternAtom(display, "XdndEnter", False)),
        position(XInternAtom(display, "XdndPosition", False)),
        status(XInternAtom(display, "XdndStatus", False)),
        leave(XInternAtom(display, "XdndLeave", False)),
        drop(XInternAtom(display, "XdndDrop", False)),
        finished(XInternAtom(display, "XdndFinished", False)),
        copy(XInternAtom(display, "XdndActionCopy", False)),
        uri_list(XInternAtom(display, "text/uri-list", False)),
        targets(XInternAtom(display, "TARGETS", False)),
        stamp(XInternAtom(display, "DORV_XDND_STAMP", False)) {}
  Atom aware, selection, enter, position, status, leave, drop, finished, copy, uri_list, targets, stamp;
};

// Lets a unique_ptr own the connection, so early returns close it too.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// One drag, good for a single run(). It borrows the display and the XdndDrop, so both must outlive
// it.
class Source {
 public:
  Source(Display* display, const XdndDrop& drop, Clock::time_point deadline)
      : display_(display), atoms_(display), drop_(drop), deadline_(deadline) {
    // Never mapped: the window exists to own the selection and to be the address the target
    // replies to.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
    // Without this mask the server would not report the property change that server_time() blocks
    // on.
    XSelectInput(display_, window_, PropertyChangeMask);
    // text/uri-list ends each entry with CR LF, the last one included.
    for (std::size_t i = 0; i < drop_.uris.size(); ++i) list_ += drop_.uris[i] + "\r\n";
  }
  ~Source() { XDestroyWindow(display_, window_); }

  Status run() {
    const std::optional<long> version = target_version();
    if (!version) return failure("the target window does not take drops (no XdndAware)");
    // The lower of the two versions: a target at 4 gets 4, one at 7 gets 5.
    version_ = std::min(*version, kXdndVersion);
    time_ = server_time();
    XSetSelectionOwner(display_, atoms_.selection, window_, time_);
    // XSetSelectionOwner reports no result, and the server ignores a request with an outdated
    // time, so ownership is read back.
    if (XGetSelectionOwner(display_, atoms_.selection) != window_) return failure("could not own XdndSelection");

    // The version sits in the top byte. The low bit stays clear, which says the offered types fit
    // in this message, and here there is one.
    send(atoms_.enter, {static_cast<long>(window_), version_ << 24, static_cast<long>(atoms_.uri_list), 0, 0});
    // The target answers each position with a status, and may refuse until its page has seen the
    // drag: move again (one position per status) until it accepts. A hand then moves on a little
    // before it lets go; WebKit hands a drop to the page only after a position that followed the one
    // it first accepted, and finishes a drop let go at once without the page seeing it.
    constexpr int kMovesOnceAccepted = 5;
    // Stays 0 while the target refuses. From the first acceptance on, each status counts, so two
    // refusals followed by an acceptance make seven positions in total.
    int moves_accepted = 0;
    while (moves_accepted < kMovesOnceAccepted) {
      // Both coordinates share one value, x in the high 16 bits: (300, 200) becomes 300 * 65536 +
      // 200 = 19661000. The mask keeps a negative y from overwriting x.
      send(atoms_.position, {static_cast<long>(window_), 0, (drop_.root_x << 16) | (drop_.root_y & 0xffff),
                             static_cast<long>(time_), static_cast<long>(atoms_.copy)});
      auto status = wait_for_message(atoms_.status);
      // No drop has been sent yet, so the target is told that the drag is over before the failure
      // is returned.
      if (!status) return leave(status.error());
      // Bit 0 of the second value is the target's answer: set when it would accept a drop at this
      // point.
      const bool accepted = (status->data.l[1] & 1) != 0;
      if (accepted || moves_accepted > 0) ++moves_accepted;
      pause_a_moment();
    }
    send(atoms_.drop, {static_cast<long>(window_), 0, static_cast<long>(time_), 0, 0});
    auto finished = wait_for_message(atoms_.finished);
    // The drop is already out, so a leave message no longer applies here.
    if (!finished) return failure(finished.error());
    if (!served_) return failure("the target finished without asking for the dropped list");
    return {};
  }

 private:
  std::optional<long> target_version() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, drop_.target, atoms_.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
      return std::nullopt;
    }
    std::optional<long> version;
    // Xlib hands 32-bit properties back as unsigned long, whatever its width. An empty or oddly
    // formatted property leaves the version unset, and run() then gives up.
    if (count == 1 && format == 32) version = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return version;
  }

  // A timestamp from the server: the time of a property change on our own window.
  Time server_time() {
    // Appending or writing no bytes still raises a PropertyNotify, and its time is the server's
    // own clock.
    XChangeProperty(display_, window_, atoms_.stamp, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event;
    XWindowEvent(display_, window_, PropertyChangeMask, &event);
    return event.xproperty.time;
  }

  void send(Atom type, std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = drop_.target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    // XClientMessageEvent holds five longs, so a caller must pass no more than that.
    std::copy(data.begin(), data.end(), event.xclient.data.l);
    XSendEvent(display_, drop_.target, False, NoEventMask, &event);
    // Pushes the request out now; the caller may next sleep in poll, which does not flush Xlib's
    // buffer.
    XFlush(display_);
  }

  Status leave(std::string why) {
    send(atoms_.leave, {static_cast<long>(window_), 0, 0, 0, 0});
    return failure(std::move(why));
  }

  // Serves the target's requests for the list while waiting for one client message of `type`.
  Result<XClientMessageEvent> wait_for_message(Atom type) {
    while (true) {
      // The queue is emptied before polling: events Xlib has already read no longer make the
      // socket readable, so poll alone could sleep past them.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) serve(event.xselectionrequest);
        if (event.type == ClientMessage && event.xclient.message_type == type) return event.xclient;
      }
      // Checked once the queue is empty, so an answer that has already arrived still counts at the
      // deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return failure("the target did not answer in time");
      pollfd wait{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&wait, 1, static_cast<int>(std::min<long>(left, 100)));
    }
  }

  // Waits about 100 ms, or less near the deadline, while still serving the list. Other events read
  // here are dropped, which is fine because run() has already taken the status for the last
  // position.
  void pause_a_moment() {
    const auto until = std::min(deadline_, Clock::now() + std::chrono::milliseconds(100));
    while (Clock::now() < until) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) serve(event.xselectionrequest);
      }
      pollfd wait{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&wait, 1, 10);
    }
  }

  void serve(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None tells the requestor that the conversion was refused; it stays so unless a branch below
    // supplies data.
    reply.xselection.property = None;
    // Older clients may send no property; the convention is then to use the target atom as its
    // name.
    const Atom property = request.property != None ? request.property : request.target;
    if (request.selection == atoms_.selection && request.target == atoms_.uri_list) {
      // The data must be in place before the SelectionNotify below, since the requestor reads it
      // on that event.
      XChangeProperty(display_, request.requestor, property, atoms_.uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list_.data()), static_cast<int>(list_.size()));
      reply.xselection.property = property;
      served_ = true;
    } else if (request.selection == atoms_.selection && request.target == atoms_.targets) {
      // Atom is a C long in size, which is the element type Xlib expects for format 32.
      const Atom offered[] = {atoms_.targets, atoms_.uri_list};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
      reply.xselection.property = property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  Display* display_;
  Atoms atoms_;
  const XdndDrop& drop_;
  Clock::time_point deadline_;
  ::Window window_ = 0;
  std::string list_;
  long version_ = kXdndVersion;
  Time time_ = CurrentTime;
  bool served_ = false;
};

}  // namespace

// The source is declared after the display, so its window is destroyed before the connection
// closes.
Status drop_from_another_client(const XdndDrop& drop, std::chrono::milliseconds limit) {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return failure("cannot open the X display");
  Source source(display.get(), drop, Clock::now() + limit);
  return source.run();
}

}  // namespace dorv::test
