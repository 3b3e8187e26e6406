/*
 * Builds the task record and the step that waits in it, decides whether an approval still answers
 * that step, and moves records through a locked slot. The generation copied into the record at the
 * start becomes the proposal's revision, and an approval is later held against it. Taking is
 * destructive: the first call empties the slot or the record, and a second one fails.
 */
#include "agent/desktop_task.h"

#include <utility>

#include "common/clock.h"
#include "common/uuid.h"

namespace dorv {

TaskMoment TaskMoment::now() { return TaskMoment{.wall_ms = now_ms(), .monotonic = std::chrono::steady_clock::now()}; }

PausedDesktopTask new_desktop_task(DesktopTaskStart start, TaskMoment now) {
  PausedDesktopTask task;
  task.task_id = std::move(start.task_id);
  task.goal = std::move(start.goal);
  task.connection_id = std::move(start.connection_id);
  task.model = std::move(start.model);
  task.limits.started_at = now.wall_ms;
  task.limits.started = now.monotonic;
  task.generation = start.generation;
  task.auto_route = start.auto_route;
  task.routing_mode = start.routing_mode;
  return task;
}

PendingDesktopStep make_pending_step(const PausedDesktopTask& task, std::string summary, Action action,
                                     ScreenCapture capture, TaskMoment now) {
  return PendingDesktopStep{
      .proposal = Proposal{.id = random_uuid_v4(),
                           .task_id = task.task_id,
                           .revision = task.generation,
                           .summary = std::move(summary),
                           .action = std::move(action)},
      .capture = std::move(capture),
      .created_at = now.wall_ms,
      .created = now.monotonic,
  };
}

bool is_current_approval(const PausedDesktopTask& task, const PendingDesktopStep& step, std::string_view id,
                         std::uint64_t current_generation, MonotonicTime now) {
  if (step.proposal.id != id || task.generation != current_generation) return false;
  // Equality counts as fresh too. With the lifetime of 120000 ms, a step created at 1000 ms passes
  // up to and including 121000 ms.
  if (now <= step.created) return true;
  return now - step.created <= kDesktopApprovalLifetime;
}

Status store_paused_task(PausedDesktopSlot& slot, PausedDesktopTask task, const std::function<Status()>& last_check) {
  auto guard = TRY(slot.lock_or(kStateUnavailable));
  // A refusal returns before the assignment below, so the slot keeps whatever it held.
  if (last_check) TRY(last_check());
  *guard = std::make_shared<PausedDesktopTask>(std::move(task));
  return {};
}

Result<PausedDesktopTask> take_paused_task(PausedDesktopSlot& slot) {
  std::shared_ptr<PausedDesktopTask> taken;
  {
    auto guard = TRY(slot.lock_or(kStateUnavailable));
    taken = std::exchange(*guard, nullptr);
  }
  if (!taken) return failure("No paused desktop task");
  return std::move(*taken);
}

Result<PendingDesktopStep> take_pending_step(PausedDesktopTask& task) {
  // A plain move would leave the optional engaged with a moved-from step; the exchange leaves it
  // empty.
  std::optional<PendingDesktopStep> step = std::exchange(task.pending, std::nullopt);
  if (!step) return failure("No pending desktop action");
  return std::move(*step);
}

}  // namespace dorv
