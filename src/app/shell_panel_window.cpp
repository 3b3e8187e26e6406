#include "app/shell_panel_window.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/app.h"

namespace dorv {

namespace {

// What a posted call and its caller share; it outlives whichever of the two finishes first.
struct PostedCall {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool abandoned = false;
  std::optional<Status> outcome;
};

}  // namespace

ShellPanelWindow::ShellPanelWindow(shell::App& app, std::string label, std::thread::id window_thread,
                                   std::chrono::milliseconds bound)
    : app_(app), label_(std::move(label)), window_thread_(window_thread), bound_(bound) {}

Status ShellPanelWindow::on_window_thread(std::function<Status(shell::Window&)> job) {
  auto shared_job =
      std::make_shared<std::function<Status()>>([app = &app_, label = label_, job = std::move(job)]() -> Status {
        std::shared_ptr<shell::Window> window = app->window(label);
        if (!window) return failure(kPanelWindowGoneMessage);
        return job(*window);
      });
  if (std::this_thread::get_id() == window_thread_) return (*shared_job)();

  auto call = std::make_shared<PostedCall>();
  app_.post_to_main([call, shared_job] {
    {
      std::lock_guard lock(call->mutex);
      // A caller that gave up has already answered a failure: acting now would hide the panel with
      // no one left to show it again.
      if (call->abandoned) return;
      call->started = true;
    }
    Status outcome = (*shared_job)();
    std::lock_guard lock(call->mutex);
    call->outcome = std::move(outcome);
    call->changed.notify_all();
  });

  std::unique_lock lock(call->mutex);
  if (call->changed.wait_for(lock, bound_, [&] { return call->outcome.has_value(); })) return *call->outcome;
  if (!call->started) {
    call->abandoned = true;
    return failure(kPanelWindowBusyMessage);
  }
  // Begun but slow: the window thread is inside a window operation; give it one more bound.
  if (call->changed.wait_for(lock, bound_, [&] { return call->outcome.has_value(); })) return *call->outcome;
  return failure(kPanelWindowBusyMessage);
}

Status ShellPanelWindow::hide() {
  return on_window_thread([](shell::Window& window) { return window.hide(); });
}

void ShellPanelWindow::show() {
  (void)on_window_thread([](shell::Window& window) { return window.show(); });
}

Status ShellPanelWindow::set_pass_through(bool pass) {
  return on_window_thread([pass](shell::Window& window) { return window.set_ignore_cursor_events(pass); });
}

std::optional<platform::ScreenRect> ShellPanelWindow::outer_rect() {
  // Shared with the job: a job that finishes after its caller gave up still writes somewhere alive.
  auto rect = std::make_shared<std::optional<platform::ScreenRect>>();
  Status read = on_window_thread([rect](shell::Window& window) -> Status {
    shell::PhysicalPosition position = TRY(window.outer_position());
    shell::PhysicalSize size = TRY(window.outer_size());
    *rect = platform::ScreenRect{static_cast<std::int32_t>(position.x), static_cast<std::int32_t>(position.y),
                                 static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height)};
    return {};
  });
  if (!read) return std::nullopt;
  return *rect;
}

std::optional<platform::WindowId> ShellPanelWindow::x11_window_id() {
  auto id = std::make_shared<std::optional<platform::WindowId>>();
  Status read = on_window_thread([id](shell::Window& window) -> Status {
    if (auto xid = window.x11_window_id()) *id = static_cast<platform::WindowId>(*xid);
    return {};
  });
  if (!read) return std::nullopt;
  return *id;
}

void ShellPanelWindow::await_off_screen(platform::DesktopWindows& desktop, std::chrono::milliseconds bound) {
  const std::optional<platform::WindowId> id = x11_window_id();
  if (!id) {
    std::this_thread::sleep_for(bound);
    return;
  }
  (void)desktop.wait_until_off_screen(*id, bound);
}

}  // namespace dorv
