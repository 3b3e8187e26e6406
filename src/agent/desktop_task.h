#pragma once
// The record a desktop task lives in, from its start until it ends: what the user asked, which
// model plans its steps, the counters its limits read, what the executor did, and the one step that
// waits for the user's approval. At an approval pause the whole record moves into the runtime's
// paused-task slot and `continue_desktop` takes it out again; it is never written to disk.
//
// Times come in pairs: the wall-clock reading (milliseconds since 1970) is what is shown and kept,
// the monotonic one is what ages are measured on, so a clock set back or forward revives nothing
// and expires nothing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/proposal.h"
#include "agent/screen_capture.h"
#include "agent/task_limits.h"
#include "common/guarded.h"
#include "common/monotonic_clock.h"
#include "common/result.h"

namespace dorv {

// The routing mode of the stored policy, carried to every planning call; the key vault defines its
// values, and the record only holds one (FreeOnly is 0).
enum class RoutingMode : std::uint8_t;

// One reading of both clocks, taken together.
struct TaskMoment {
  std::uint64_t wall_ms = 0;  // ms since 1970; 0 when the clock reads earlier
  MonotonicTime monotonic{};
  static TaskMoment now();
};

// How long a stored step may wait for the user's approval.
inline constexpr std::chrono::milliseconds kDesktopApprovalLifetime{120'000};

// The step that waits for the user's approval.
struct PendingDesktopStep {
  // A fresh id, the task's id, the step's summary, its action (a click already in pixels of the
  // captured area) and the task's generation as its revision.
  Proposal proposal;
  ScreenCapture capture;         // the screen the step was planned on; compared again before acting
  std::uint64_t created_at = 0;  // ms since 1970 when it was stored (shown)
  MonotonicTime created{};       // the same moment on the monotonic clock (measured)
};

struct PausedDesktopTask {
  std::string task_id;        // the front-end's id, in every progress event
  std::string goal;           // the user's request text
  std::string connection_id;  // after each planning call, the connection the router used
  std::string model;          // after each planning call, the model the router used
  DesktopTaskLimits limits;
  std::vector<std::string> history;   // executor receipts fed back to the model
  std::vector<std::string> verified;  // one proof line per saved and verified text file
  std::optional<PendingDesktopStep> pending;
  std::uint64_t generation = 0;  // the task generation it began under; stopped once it differs
  bool auto_route = false;       // the router chooses; connection and model are then not passed
  RoutingMode routing_mode{};
};

// What a desktop task starts from: the request's ids, goal, connection, model and routing choice,
// and the generation the start took.
struct DesktopTaskStart {
  std::string task_id;
  std::string goal;
  std::string connection_id;
  std::string model;
  std::uint64_t generation = 0;
  bool auto_route = false;
  RoutingMode routing_mode{};
};

// A fresh record: the start's fields, `started` at `now`, empty lists, zero counters, no step.
PausedDesktopTask new_desktop_task(DesktopTaskStart start, TaskMoment now);

// The step to wait for: a new random proposal id, the task's id and generation, stored at `now`.
PendingDesktopStep make_pending_step(const PausedDesktopTask& task, std::string summary, Action action,
                                     ScreenCapture capture, TaskMoment now);

// Whether an approval answers the waiting step: the same id, the task not stopped since (its
// generation is still the current one), and the step at most kDesktopApprovalLifetime old by the
// monotonic clock (an earlier reading than the step's counts as no time passed).
bool is_current_approval(const PausedDesktopTask& task, const PendingDesktopStep& step, std::string_view id,
                         std::uint64_t current_generation, MonotonicTime now);

using PausedDesktopSlot = Guarded<std::shared_ptr<PausedDesktopTask>>;

// Moves the task, its waiting step set, into the slot, replacing whatever was there. `last_check`
// runs while the slot is locked, so a stop that lands in between cannot leave a task behind: a
// refusal stores nothing and is the answer. "State unavailable" when the slot is broken.
Status store_paused_task(PausedDesktopSlot& slot, PausedDesktopTask task, const std::function<Status()>& last_check);

// Takes the paused task out, leaving none: "No paused desktop task" when there is none.
Result<PausedDesktopTask> take_paused_task(PausedDesktopSlot& slot);

// Takes the waiting step out of the task, leaving none: "No pending desktop action" when absent.
Result<PendingDesktopStep> take_pending_step(PausedDesktopTask& task);

}  // namespace dorv
