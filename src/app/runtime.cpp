#include "app/runtime.h"

namespace dorv {

void stop_running_tasks(Runtime& runtime) {
  runtime.task_generation->fetch_add(1, std::memory_order_acq_rel);
  if (auto pending = runtime.pending_action.lock()) (*pending)->reset();
  if (auto paused = runtime.paused_desktop.lock()) (*paused)->reset();
  runtime.stop_signal.notify_waiters();
}

}  // namespace dorv
