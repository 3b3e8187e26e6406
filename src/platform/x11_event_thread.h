#pragma once
// A thread that reads the events of an X connection of its own. It waits in poll() on the
// connection and on an eventfd, so another thread can wake it (to hand it work, or to end it)
// without any X event. Once start() has returned, only that thread touches the Display: Xlib is
// thread-safe per Display only after XInitThreads, which must come before the process's first Xlib
// call, and GTK may have made its own calls long before. Private to the X11 implementations.
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "common/result.h"

// Xlib after the program's own headers, and its `Status` macro gone: it would replace dorv::Status.
#include <X11/Xlib.h>
#undef Status

namespace dorv::platform {

class X11EventThread {
 public:
  // What the thread does; each one is optional and runs on the thread.
  struct Handlers {
    std::function<void()> start;         // once, before anything else
    std::function<void(XEvent&)> event;  // for each event read
    std::function<void()> round;         // after the events read at each waking, the first included
    std::function<int()> timeout_ms;     // how long the next wait may last at most (-1, or none: no bound)
    std::function<void()> finish;        // once, as the thread ends (not after a failed start)
  };
  // The watcher's own words for what can fail in start().
  struct FailureWords {
    std::string_view no_wake_up;
    std::string_view no_thread;
  };

  // Opens the X display (nullptr: $DISPLAY) for this thread alone; the thread is not started yet,
  // so the caller may still use the Display to set things up.
  static Result<std::unique_ptr<X11EventThread>> open(const char* display_name);
  // Stops the thread, then closes the connection.
  ~X11EventThread();
  X11EventThread(const X11EventThread&) = delete;
  X11EventThread& operator=(const X11EventThread&) = delete;

  Display* display() const { return display_; }
  // Whether the X server went away: Xlib then answers nothing more, and the thread ends.
  bool connection_lost() const { return connection_lost_; }
  bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  Status start(Handlers handlers, FailureWords words);
  // Has the thread wake and go round once more soon. Any thread.
  void wake() const;
  // Ends the thread once its round is over and waits for it, promptly even while no event comes;
  // not from the thread itself. Calling it again does nothing.
  void stop();

 private:
  explicit X11EventThread(Display* display);
  static void on_connection_lost(Display*, void* self);
  void run();
  void wait_for_activity(int timeout_ms);
  bool stopping() const { return stop_requested_ || connection_lost_; }

  Display* display_;
  Handlers handlers_;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> connection_lost_{false};
};

}  // namespace dorv::platform
