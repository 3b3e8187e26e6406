/*
 * Each guard hands back the first failure it meets, so the order of the checks decides which
 * message ends the task; only check_step_limits changes the limits, once the step and time checks
 * pass.
 */
#include "agent/task_limits.h"

namespace dorv {
namespace {

bool permission_expired(const DesktopTaskLimits& limits, const MonotonicClock& clock) {
  // At exactly 600,000 ms the permission still holds.
  return elapsed_ms(limits.started, read_monotonic(clock)) > kPermissionMs;
}

Status check_limits(const DesktopTaskLimits& limits, const MonotonicClock& clock) {
  if (limits.steps >= kStepLimit) return failure(kStepLimitMessage);
  if (permission_expired(limits, clock)) return failure(kTimeLimitMessage);
  return {};
}

}  // namespace

Status pause_reason(const AgentFlags& flags) {
  switch (flags.interrupt.load()) {
    case AgentInterrupt::MouseMoved: return failure(kMousePauseMessage);
    case AgentInterrupt::EscapePressed: return failure(kEscapePauseMessage);
    case AgentInterrupt::None: break;
  }
  return {};
}

Status check_interrupted(const std::atomic<std::uint64_t>& current_generation, std::uint64_t task_generation,
                         const AgentFlags& flags) {
  // A stop is reported ahead of a pause pending at the same time.
  if (current_generation.load() != task_generation) return failure(kStoppedMessage);
  return pause_reason(flags);
}

Status check_session_limits(const std::atomic<std::uint64_t>& current_generation, std::uint64_t task_generation,
                            const DesktopTaskLimits& limits, const MonotonicClock& clock, const AgentFlags& flags) {
  TRY(check_interrupted(current_generation, task_generation, flags));
  return check_limits(limits, clock);
}

Status check_step_limits(DesktopTaskLimits& limits, const Action& action, const MonotonicClock& clock) {
  TRY(check_limits(limits, clock));
  std::string text;
  text.reserve(128);
  write_action_json(action, text);
  if (text == limits.last_action) {
    // A new action starts at 1, so its third request in a row makes 3 and passes, and the fourth
    // makes 4 and fails. The refusal keeps the raised count but adds no step.
    if (++limits.repeats > kRepeatLimit) return failure(kRepeatLimitMessage);
  } else {
    limits.repeats = 1;
  }
  limits.last_action = std::move(text);
  ++limits.steps;
  return {};
}

}  // namespace dorv
