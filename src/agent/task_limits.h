#pragma once
// The permission a desktop task runs under: at most 24 accepted steps, ten minutes, no action
// repeated more than three times in a row, and never against a stop or the user's hand on the mouse
// or keyboard. Each guard answers ok or the sentence that ends the task; none waits.
#include <atomic>
#include <cstdint>
#include <string>

#include "agent/action.h"
#include "agent/agent_flags.h"
#include "common/monotonic_clock.h"
#include "common/result.h"

namespace dorv {

inline constexpr std::uint64_t kStepLimit = 24;
inline constexpr std::uint64_t kPermissionMs = 600'000;
inline constexpr std::uint64_t kRepeatLimit = 3;

inline constexpr const char* kStoppedMessage = "Stopped.";
inline constexpr const char* kEscapePauseMessage =
    "PAUSED: Esc was pressed, so I let go. Say continue when you want me to go on.";
inline constexpr const char* kMousePauseMessage =
    "PAUSED: The mouse moved, so I let go. Say continue when the window is ready.";
inline constexpr const char* kStepLimitMessage =
    "Paused after 24 steps. Review the result before starting another desktop task.";
inline constexpr const char* kTimeLimitMessage =
    "Desktop permission expired after 10 minutes. Start again to grant a new session.";
inline constexpr const char* kRepeatLimitMessage =
    "Paused: the same action repeated without progress. Review the desktop.";

// The part of a task record that the guards read and count into. It travels with the task across
// approval pauses, so the limits cover the whole task. (The task record carries one.)
struct DesktopTaskLimits {
  std::string last_action;       // compact JSON of the last accepted action; empty at start
  std::uint64_t steps = 0;       // accepted steps so far
  std::uint64_t started_at = 0;  // ms since 1970 when the user granted the permission (shown)
  std::uint64_t repeats = 0;     // how many times in a row `last_action` was requested
  MonotonicTime started{};       // the same moment on the monotonic clock: the ten minutes run from here
};

// The guard of every step boundary; only reads. Stop, then the user's interference, then the step
// and time limits.
Status check_session_limits(const std::atomic<std::uint64_t>& current_generation, std::uint64_t task_generation,
                            const DesktopTaskLimits& limits, const MonotonicClock& clock = {},
                            const AgentFlags& flags = agent_flags());

// The guard before an action is performed: the step and time limits and the repeat rule; on success
// the action is counted into `limits`.
Status check_step_limits(DesktopTaskLimits& limits, const Action& action, const MonotonicClock& clock = {});

// The user's interference alone: the Esc pause or the mouse pause.
Status pause_reason(const AgentFlags& flags = agent_flags());

// The guard before each single input: stopped, else the answer of pause_reason.
Status check_interrupted(const std::atomic<std::uint64_t>& current_generation, std::uint64_t task_generation,
                         const AgentFlags& flags = agent_flags());

}  // namespace dorv
