#include "app/runtime.h"

#include <chrono>

namespace dorv {

void stop_running_tasks(Runtime& runtime) {
  runtime.task_generation->fetch_add(1, std::memory_order_acq_rel);
  if (auto pending = runtime.pending_action.lock()) (*pending)->reset();
  if (auto paused = runtime.paused_desktop.lock()) (*paused)->reset();
  runtime.stop_signal.notify_waiters();
}

std::uint64_t now_ms() { return epoch_ms(std::chrono::system_clock::now()); }

std::uint64_t epoch_ms(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace dorv
