#pragma once
// The panel as the desktop agent moves it aside: the shell's window, reached from the agent's
// worker threads. GTK may be touched only on the window's own thread, so each call is posted there
// and waited for, never longer than a bound: a loop that has stopped, or a window that is gone,
// answers a failure instead of leaving the agent waiting.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "agent/input_worker.h"
#include "common/result.h"
#include "platform/desktop_windows.h"

namespace dorv {

namespace shell {
class App;
class Window;
}  // namespace shell

inline constexpr const char* kPanelWindowGoneMessage = "The panel window is gone";
inline constexpr const char* kPanelWindowBusyMessage = "The panel window did not answer in time";

// Long enough for a busy window thread to come round to the call, short enough that a stopped
// loop does not hold up the stop of a task.
inline constexpr std::chrono::milliseconds kPanelCallBound{2000};

class ShellPanelWindow final : public PanelWindow {
 public:
  // `window_thread` is the thread that runs the application's loop; a call made on it runs at once.
  ShellPanelWindow(shell::App& app, std::string label, std::thread::id window_thread,
                   std::chrono::milliseconds bound = kPanelCallBound);

  Status hide() override;
  void show() override;
  std::optional<platform::ScreenRect> outer_rect() override;
  Status set_pass_through(bool pass) override;
  // The window's X11 id, so that the agent never takes it for a target; nothing without one.
  std::optional<platform::WindowId> x11_window_id();
  // After hide(): returns once the X server has the panel off the screen, at most `bound`; the
  // whole bound when the panel's X11 id cannot be had.
  void await_off_screen(platform::DesktopWindows& desktop, std::chrono::milliseconds bound);

 private:
  // Runs `job` on the window thread with the window and waits for it (bounded).
  Status on_window_thread(std::function<Status(shell::Window&)> job);

  shell::App& app_;
  std::string label_;
  std::thread::id window_thread_;
  std::chrono::milliseconds bound_;
};

}  // namespace dorv
