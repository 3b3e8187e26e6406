// Threading: once open() has returned, only the watch's thread touches its Display (see
// X11EventThread). The other threads only set a flag and wake the thread.
#include "platform/x11_screen_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/x11_error_trap.h"
#include "platform/x11_event_thread.h"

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
  std::unique_ptr<X11EventThread> events;
  Display* display = nullptr;
  Window root = 0;
  bool has_saver = false;
  int saver_event_base = 0;
  bool has_power = false;
  std::atomic<bool> power_wanted{false};

  // The watch's thread alone.
  ScreenState state;
  std::optional<bool> told;
  bool saver_changed = false;
  bool power_was_wanted = false;
  std::chrono::steady_clock::time_point next_power_read;

  // The thread uses the members here: it ends before any of them goes.
  ~Impl() {
    if (events) events->stop();
  }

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
    next_power_read = std::chrono::steady_clock::now() + kPowerReadEvery;
  }

  void read_power() {
    if (!has_power || events->connection_lost()) return;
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

  void take(const XEvent& event) {
    if (has_saver && event.type == saver_event_base + ScreenSaverNotify) {
      state.saver = saver_of(reinterpret_cast<const XScreenSaverNotifyEvent&>(event).state);
      saver_changed = true;
    }
  }

  // After the saver's events read so far.
  void go_round() {
    const bool now_wanted = power_wanted;
    const bool newly_wanted = now_wanted && !power_was_wanted;
    power_was_wanted = now_wanted;
    const auto now = std::chrono::steady_clock::now();
    if (saver_changed || newly_wanted || (now_wanted && now >= next_power_read)) {
      read_power();
      next_power_read = now + kPowerReadEvery;
    }
    saver_changed = false;
    tell();
  }

  // Until the next power reading while one is wanted; otherwise no bound.
  int timeout_ms() const {
    if (!has_power || !power_wanted) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_power_read - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
};

Result<std::unique_ptr<X11ScreenWatch>> X11ScreenWatch::open(Listener listener, const char* display_name) {
  auto impl = std::make_unique<Impl>();
  impl->listener = std::move(listener);
  impl->events = TRY(X11EventThread::open(display_name));
  impl->display = impl->events->display();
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

  Impl* state = impl.get();
  X11EventThread::Handlers handlers;
  handlers.start = [state] {
    state->read_first();
    state->tell();
  };
  handlers.event = [state](XEvent& event) { state->take(event); };
  handlers.round = [state] { state->go_round(); };
  handlers.timeout_ms = [state] { return state->timeout_ms(); };
  TRY(impl->events->start(std::move(handlers),
                          {"Cannot watch the X display's screen saver", "Cannot start the screen saver's watch"}));
  return std::unique_ptr<X11ScreenWatch>(new X11ScreenWatch(std::move(impl)));
}

X11ScreenWatch::X11ScreenWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11ScreenWatch::~X11ScreenWatch() = default;

void X11ScreenWatch::read_power_now_and_then(bool wanted) {
  if (impl_->power_wanted.exchange(wanted) != wanted) impl_->events->wake();
}

}  // namespace dorv::platform
