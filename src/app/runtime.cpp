/*
 * Picks the handler that opens addresses and signals running tasks to stop.
 */
#include "app/runtime.h"

#include "shell/app.h"

namespace dorv {

DefaultHandler default_handler_of(shell::App& app) {
  auto runtime = app.try_state<Runtime>();
  // Also covers a runtime whose handler was set to empty.
  if (!runtime || !runtime->default_handler) return &launch_default_handler;
  return runtime->default_handler;
}

void stop_running_tasks(Runtime& runtime) {
  // Raised before the wake-up below, so a woken task that compares generations finds the new one.
  runtime.task_generation->fetch_add(1, std::memory_order_acq_rel);
  if (auto pending = runtime.pending_action.lock()) (*pending)->reset();
  if (auto paused = runtime.paused_desktop.lock()) (*paused)->reset();
  runtime.stop_signal.notify_waiters();
}

}  // namespace dorv
