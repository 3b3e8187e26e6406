#pragma once
// The screen preview of the panel: one capture of what the desktop agent would see, with the
// program's own window taken off the screen for it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "agent/screen_capture.h"
#include "app/command_table.h"
#include "common/task_control.h"
#include "shell/app.h"

namespace dorv {

// Checks the switch and the gate, captures, and answers the picture as a PNG data URL unless desktop
// control went off or a stop came while it captured.
Result<Json> desktop_preview(const std::atomic<bool>& desktop_enabled, TaskGate& task_gate,
                             const std::atomic<std::uint64_t>& task_generation,
                             const std::function<Result<ScreenCapture>()>& capture);

Result<Json> desktop_preview_command(CommandCall& call);

}  // namespace dorv
