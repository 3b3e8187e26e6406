#include "platform/x11_event_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace dorv::platform {

Result<std::unique_ptr<X11EventThread>> X11EventThread::open(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) {
    return failure(fmt::format("Cannot open the X display \"{}\"", XDisplayName(display_name)));
  }
  return std::unique_ptr<X11EventThread>(new X11EventThread(display));
}

X11EventThread::X11EventThread(Display* display) : display_(display) {
  // If the server goes away and the process-wide I/O error handler returns rather than ending the
  // process (Xlib's default one and GTK's end it), this ends just this thread.
  XSetIOErrorExitHandler(display_, &X11EventThread::on_connection_lost, this);
}

X11EventThread::~X11EventThread() {
  stop();
  // After an I/O error Xlib leaves the Display locked, and XCloseDisplay would wait forever on that
  // lock: a lost connection is left as it is.
  if (!connection_lost_) XCloseDisplay(display_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void X11EventThread::on_connection_lost(Display*, void* self) {
  static_cast<X11EventThread*>(self)->connection_lost_ = true;
}

Status X11EventThread::start(Handlers handlers, FailureWords words) {
  handlers_ = std::move(handlers);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return failure(words.no_wake_up);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    // The system's own wording stays out of a message the user may read.
    return failure(words.no_thread);
  }
  return {};
}

void X11EventThread::wake() const {
  const std::uint64_t one = 1;
  // A full counter (never in practice) still leaves the eventfd readable: all that counts.
  if (::write(wake_fd_, &one, sizeof one) < 0) {
  }
}

void X11EventThread::stop() {
  if (!thread_.joinable()) return;
  stop_requested_ = true;
  wake();
  thread_.join();
}

void X11EventThread::run() {
  if (handlers_.start) handlers_.start();
  while (!stopping()) {
    while (!connection_lost_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (handlers_.event) handlers_.event(event);
    }
    if (handlers_.round) handlers_.round();
    if (stopping()) break;
    wait_for_activity(handlers_.timeout_ms ? handlers_.timeout_ms() : -1);
  }
  if (handlers_.finish) handlers_.finish();
}

void X11EventThread::wait_for_activity(int timeout_ms) {
  // What Xlib has read already (a round's own requests may have read events) is looked at without
  // waiting for more.
  if (XEventsQueued(display_, QueuedAlready) > 0) return;
  std::array<pollfd, 2> watched{{{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
  if (::poll(watched.data(), watched.size(), timeout_ms) < 0) return;  // EINTR: just go round again
  if (watched[1].revents & POLLIN) {
    std::uint64_t count = 0;
    if (::read(wake_fd_, &count, sizeof count) < 0) {
    }
  }
}

}  // namespace dorv::platform
