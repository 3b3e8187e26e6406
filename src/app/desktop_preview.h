#pragma once
// The screen preview of the panel: one capture of what the desktop agent would see, with the
// program's own window taken off the screen for it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "agent/own_window.h"
#include "agent/screen_capture.h"
#include "app/command_table.h"
#include "common/task_control.h"
#include "shell/app.h"

namespace dorv {

// A window of the shell as the capture sees it. The shell's window operations belong to the main
// thread, so each is posted there and waited for; a loop that does not answer in `limit` counts as
// a failed hide. Never call from the main thread.
class ShellOwnWindow final : public OwnWindow {
 public:
  ShellOwnWindow(shell::App& app, std::shared_ptr<shell::Window> window,
                 std::chrono::milliseconds limit = std::chrono::seconds(5))
      : app_(app), window_(std::move(window)), limit_(limit) {}
  Status hide() override;
  void show() override;

 private:
  Status on_main(Status (shell::Window::*operation)());

  shell::App& app_;
  std::shared_ptr<shell::Window> window_;
  std::chrono::milliseconds limit_;
};

// Checks the switch and the gate, captures, and answers the picture as a PNG data URL unless desktop
// control went off or a stop came while it captured.
Result<Json> desktop_preview(const std::atomic<bool>& desktop_enabled, TaskGate& task_gate,
                             const std::atomic<std::uint64_t>& task_generation,
                             const std::function<Result<ScreenCapture>()>& capture);

Result<Json> desktop_preview_command(CommandCall& call);

}  // namespace dorv
