/*
 * Runs a window back-end without a display on one mutex-guarded task queue. The loops in run and
 * run_pending take tasks from the front one at a time and call them with that mutex released, so a
 * task may itself post or quit. create_windows stores the App that later signal and shortcut tasks
 * call; until then those tasks do nothing. Delivered events are recorded and handed to an observer
 * if one is set. The shortcut registry has its own mutex and is asked when a posted press runs.
 */
#include "shell/headless/headless_backend.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace dorv::shell {

Status HeadlessShortcuts::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // Tested before the lookup, so even a shortcut registered earlier is refused while held; earlier
  // entries stay registered.
  if (held_) return failure("The shortcut is held by another program");
  // Registering the same shortcut twice succeeds both times and stores it once.
  if (std::ranges::find(registered_, shortcut) == registered_.end()) registered_.push_back(shortcut);
  return {};
}

bool HeadlessShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(registered_, shortcut) != registered_.end();
}

void HeadlessShortcuts::set_held_by_other_program(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
}

namespace {

// The write end of the pipe the signal handler wakes the watcher through: a handler may do little
// more than write(2), so the quit itself runs on the loop.
int quit_signal_pipe = -1;

void on_quit_signal(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const char byte = 0;
  (void)!::write(quit_signal_pipe, &byte, 1);
  errno = saved;
}

}  // namespace

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

Status HeadlessBackend::create_windows(App& app) {
  app_ = &app;
  for (const WindowConfig& config : app.context().windows) {
    windows_.push_back(std::make_shared<HeadlessWindow>(config));
  }
  return {};
}

int HeadlessBackend::run(std::function<void()> on_ready) {
  {
    // Set-up runs before anything that was posted while the loop was not yet running.
    std::lock_guard lock(mutex_);
    tasks_.push_front(std::move(on_ready));
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return exit_code_ || !tasks_.empty() || idle_exit_code_; });
      // The order of these two tests separates the two ways to stop. With tasks A and B queued,
      // quit(3) inside A returns 3 and B is not run; quit_when_idle(3) inside A lets B run first.
      if (exit_code_) return *exit_code_;
      if (tasks_.empty()) return *idle_exit_code_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The mutex is released by now: post and quit lock it too, and it is not recursive.
    task();
  }
}

void HeadlessBackend::quit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: quit(2) followed by quit(0) leaves 2.
  if (!exit_code_) exit_code_ = code;
  wake_.notify_all();
}

void HeadlessBackend::quit_when_idle(int code) {
  std::lock_guard lock(mutex_);
  if (!idle_exit_code_) idle_exit_code_ = code;
  wake_.notify_all();
}

void HeadlessBackend::quit_on_signals() {
  int ends[2];
  if (quit_signal_pipe >= 0 || ::pipe2(ends, O_CLOEXEC) != 0) return;
  // Set before the handlers are installed below, so a signal finds a valid descriptor. A
  // non-negative value also makes later calls return early.
  quit_signal_pipe = ends[1];
  // Each signal asks again; the app quits once however many come.
  std::thread([this, from = ends[0]] {
    char byte;
    for (;;) {
      const ssize_t got = ::read(from, &byte, 1);
      // An interrupted read is tried again; end of file or another error ends the thread.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      post([this] {
        if (app_) app_->request_quit();
      });
    }
  }).detach();
  struct sigaction action {};
  action.sa_handler = &on_quit_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void HeadlessBackend::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

std::shared_ptr<Window> HeadlessBackend::window(std::string_view label) const { return headless_window(label); }

std::shared_ptr<HeadlessWindow> HeadlessBackend::headless_window(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> HeadlessBackend::windows() const { return {windows_.begin(), windows_.end()}; }

void HeadlessBackend::deliver_event(const std::string& label, std::string_view event,
                                    const std::vector<std::int64_t>& handler_ids, const Json& payload) {
  DeliveredEvent delivered{label, std::string(event), handler_ids, payload};
  std::function<void(const DeliveredEvent&)> observer;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(delivered);
    // Copied so that it is called without the mutex and may itself use delivered_events or
    // on_event.
    observer = observer_;
  }
  if (observer) observer(delivered);
}

// Tasks posted by a running task are run and counted in the same call.
std::size_t HeadlessBackend::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

bool HeadlessBackend::run_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    // The tasks just run may have made `done` true, so it is asked again before any sleep.
    if (run_pending() > 0) continue;
    std::unique_lock lock(mutex_);
    if (!wake_.wait_until(lock, until, [&] { return !tasks_.empty(); })) return done();
  }
  return true;
}

std::vector<HeadlessBackend::DeliveredEvent> HeadlessBackend::delivered_events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void HeadlessBackend::on_event(std::function<void(const DeliveredEvent&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void HeadlessBackend::press_shortcut(const Shortcut& shortcut, ShortcutState state) {
  post([this, shortcut, state] {
    // Registration is checked when the task runs, so a shortcut registered after the press but
    // before its turn still gets the event.
    if (app_ && shortcuts_.is_registered(shortcut)) app_->shortcut_event(shortcut, state);
  });
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace dorv::shell
