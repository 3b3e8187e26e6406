// Threading: once open() has returned, only the watch's thread touches its Display (Xlib is
// thread-safe per Display only after XInitThreads, which must come before the process's first Xlib
// call). The other threads only set a flag and wake its poll() through an eventfd, which also ends
// the thread on destruction, so stopping never waits for an X event.
#include "platform/x11_screen_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/x11_error_trap.h"

// Xlib's `Status` macro would otherwise replace dorv::Status below.
#undef Status

namespace dorv::platform {

bool screen_dark(const ScreenState& state) {
  const bool saver_running = state.saver == ScreenSaver::On || state.saver == ScreenSaver::Cycling;
  return saver_running || (state.power && *state.power != PowerLevel::On);
}

namespace {

// The saver's state in a ScreenSaverNotify event or an XScreenSaverQueryInfo answer.
ScreenSaver saver_of(int state) {
  switch (state) {
    case ScreenSaverOn: return ScreenSaver::On;
    case ScreenSaverCycle: return ScreenSaver::Cycling;
    case ScreenSaverDisabled: return ScreenSaver::Disabled;
    default: return ScreenSaver::Off;
  }
}

PowerLevel power_of(CARD16 level) {
  switch (level) {
    case DPMSModeStandby: return PowerLevel::Standby;
    case DPMSModeSuspend: return PowerLevel::Suspend;
    case DPMSModeOff: return PowerLevel::Off;
    default: return PowerLevel::On;
  }
}

}  // namespace

struct X11ScreenWatch::Impl {
  Listener listener;
  Display* display = nullptr;
  Window root = 0;
  bool has_saver = false;
  int saver_event_base = 0;
  bool has_power = false;
  int wake_fd = -1;
  std::thread watcher;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> connection_lost{false};
  std::atomic<bool> power_wanted{false};

  // The watch's thread alone.
  ScreenState state;
  std::optional<bool> told;
  bool power_was_wanted = false;

  ~Impl() {
    if (watcher.joinable()) {
      stop_requested = true;
      wake();
      watcher.join();
    }
    // After an I/O error Xlib leaves the Display locked, and XCloseDisplay would wait forever on
    // that lock: a lost connection is left as it is.
    if (display != nullptr && !connection_lost) XCloseDisplay(display);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() const {
    const std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the eventfd readable: all that counts.
    if (::write(wake_fd, &one, sizeof one) < 0) {
    }
  }

  static void on_connection_lost(Display*, void* self) { static_cast<Impl*>(self)->connection_lost = true; }

  // Selects the saver's events before its first reading, so that no change falls between the two.
  // Its cycles are left out: they come every few minutes while it runs and change nothing here.
  void read_first() {
    ErrorTrap trap(display);
    if (has_saver) {
      XScreenSaverSelectInput(display, root, ScreenSaverNotifyMask);
      if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
        if (XScreenSaverQueryInfo(display, root, info) != 0) state.saver = saver_of(info->state);
        XFree(info);
      }
    }
    if (trap.sync() != 0) state.saver = ScreenSaver::Off;
    read_power();
  }

  void read_power() {
    if (!has_power || connection_lost) return;
    ErrorTrap trap(display);
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    const bool read = DPMSInfo(display, &level, &enabled) != 0;
    if (trap.sync() != 0 || !read) return;
    state.power = enabled ? std::optional(power_of(level)) : std::nullopt;
  }

  void tell() {
    const bool dark = screen_dark(state);
    if (told == dark) return;
    told = dark;
    try {
      listener(dark);
    } catch (...) {
      // A throwing listener must not end the watch's thread, and with it the process.
    }
  }

  // The saver's events read so far; whether any came.
  bool read_events() {
    bool saver_changed = false;
    while (!connection_lost && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (has_saver && event.type == saver_event_base + ScreenSaverNotify) {
        state.saver = saver_of(reinterpret_cast<const XScreenSaverNotifyEvent&>(event).state);
        saver_changed = true;
      }
    }
    return saver_changed;
  }

  void run() {
    read_first();
    tell();
    auto next_power_read = std::chrono::steady_clock::now() + kPowerReadEvery;
    while (!stop_requested && !connection_lost) {
      const bool polling = has_power && power_wanted;
      int timeout = -1;
      if (polling) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(next_power_read - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      }
      wait_for_activity(timeout);
      if (stop_requested) break;
      const bool saver_changed = read_events();
      const bool now_wanted = power_wanted;
      const bool newly_wanted = now_wanted && !power_was_wanted;
      power_was_wanted = now_wanted;
      const auto now = std::chrono::steady_clock::now();
      if (saver_changed || newly_wanted || (now_wanted && now >= next_power_read)) {
        read_power();
        next_power_read = now + kPowerReadEvery;
      }
      tell();
    }
  }

  void wait_for_activity(int timeout_ms) {
    std::array<pollfd, 2> watched{{{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}}};
    // What Xlib has read already is looked at without waiting for more.
    if (XEventsQueued(display, QueuedAlready) > 0) return;
    if (::poll(watched.data(), watched.size(), timeout_ms) < 0) return;  // EINTR: just go round again
    if (watched[1].revents & POLLIN) {
      std::uint64_t count = 0;
      if (::read(wake_fd, &count, sizeof count) < 0) {
      }
    }
  }
};

Result<std::unique_ptr<X11ScreenWatch>> X11ScreenWatch::open(Listener listener, const char* display_name) {
  auto impl = std::make_unique<Impl>();
  impl->listener = std::move(listener);
  impl->display = XOpenDisplay(display_name);
  if (impl->display == nullptr) {
    return failure(fmt::format("Cannot open the X display \"{}\"", XDisplayName(display_name)));
  }
  // If the server goes away and the process-wide I/O error handler returns rather than ending the
  // process (Xlib's default one and GTK's end it), this ends just the watch's thread.
  XSetIOErrorExitHandler(impl->display, &Impl::on_connection_lost, impl.get());
  impl->root = DefaultRootWindow(impl->display);
  {
    ErrorTrap trap(impl->display);
    int error_base = 0;
    impl->has_saver = XScreenSaverQueryExtension(impl->display, &impl->saver_event_base, &error_base) != 0;
    int dpms_event_base = 0;
    impl->has_power =
        DPMSQueryExtension(impl->display, &dpms_event_base, &error_base) != 0 && DPMSCapable(impl->display) != 0;
    if (trap.sync() != 0) impl->has_saver = impl->has_power = false;
  }
  if (!impl->has_saver && !impl->has_power)
    return failure("The X display tells neither its screen saver nor its power");

  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return failure("Cannot watch the X display's screen saver");
  try {
    impl->watcher = std::thread([state = impl.get()] { state->run(); });
  } catch (...) {
    // The system's own wording stays out of a message the user may read.
    return failure("Cannot start the screen saver's watch");
  }
  return std::unique_ptr<X11ScreenWatch>(new X11ScreenWatch(std::move(impl)));
}

X11ScreenWatch::X11ScreenWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11ScreenWatch::~X11ScreenWatch() = default;

void X11ScreenWatch::read_power_now_and_then(bool wanted) {
  if (impl_->power_wanted.exchange(wanted) != wanted) impl_->wake();
}

}  // namespace dorv::platform
