#pragma once
// The one step a model answers during a desktop task, and the check that turns its reply into a
// verified step or a user-facing refusal before anything reaches the desktop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/action.h"
#include "common/result.h"

namespace dorv {

// What a step asks for, read from the reply's "act", "confirm", "handoff", "blocked" or "done".
enum class StepStatus { Act, Confirm, Handoff, Blocked, Done };

struct Decision {
  StepStatus status = StepStatus::Act;
  std::string summary;                      // what the step does, never blank
  std::string evidence;                     // what the model saw; empty when not given
  std::optional<Action> action;             // only for act and confirm
  std::optional<std::string> image_prompt;  // only for handoff

  friend bool operator==(const Decision&, const Decision&) = default;
};

// Reads the reply leniently, then strictly as a Decision, and checks it: the status, the texts,
// and the action against the allow-list with clicks bounded by `bound_width` x `bound_height`.
// Fails with one message; nothing else is reported and nothing is kept.
Result<Decision> validate_desktop_step(std::string_view reply, std::uint32_t bound_width, std::uint32_t bound_height);

// The test a planning reply passes before the router takes it as the answer: it validates with
// clicks bounded by the largest screen served (8K), since the screen it lands on is checked later.
// Fails with kInvalidDesktopStep whatever the fault, so that the next connection is tried.
Status check_planned_step(std::string_view reply);

}  // namespace dorv
