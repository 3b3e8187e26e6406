#include "agent/desktop_step.h"

#include <algorithm>
#include <array>

#include "agent/allow_list.h"
#include "agent/lenient_step.h"
#include "common/strict_json.h"
#include "common/unicode_text.h"

namespace dorv {

namespace {

constexpr std::size_t kMaxDescriptionBytes = 2'000;
// The largest screen served (8K): the bound of a step checked before its screen is known.
constexpr std::uint32_t kLargestScreenWidth = 7680;
constexpr std::uint32_t kLargestScreenHeight = 4320;
constexpr std::size_t kMaxImagePromptBytes = 8'000;

struct StatusName {
  std::string_view name;
  StepStatus status;
};
constexpr std::array<StatusName, 5> kStatusNames = {{
    {"act", StepStatus::Act},
    {"confirm", StepStatus::Confirm},
    {"handoff", StepStatus::Handoff},
    {"blocked", StepStatus::Blocked},
    {"done", StepStatus::Done},
}};

// Exactly one of the five names, in lower case.
std::optional<StepStatus> step_status_named(std::string_view name) {
  const auto found = std::ranges::find(kStatusNames, name, &StatusName::name);
  if (found == kStatusNames.end()) return std::nullopt;
  return found->status;
}

// A step as read, before its status name is known to be one of the five.
struct ReadStep {
  std::string status;
  Decision decision;
};

// The strict reading; its refusals are the caller's to replace with a sentence of its own.
JsonResult<ReadStep> read_decision(const Json& step) {
  auto object = TRY(StrictObject::read(step, {"status", "summary", "evidence", "action", "image_prompt"}));
  ReadStep read;
  Decision& decision = read.decision;
  read.status = TRY(object.string("status"));
  decision.summary = TRY(object.string("summary"));
  decision.evidence = TRY(object.optional_string("evidence", NullMember::Refused)).value_or("");
  if (const Json* action = object.find("action"); action && !action->is_null()) {
    auto read = deserialize_action(*action);
    if (!read) return within_member(std::move(read.error()), "action");
    decision.action = std::move(*read);
  }
  decision.image_prompt = TRY(object.optional_string("image_prompt"));
  return read;
}

// What the step's status asks of the rest of it.
Status check_for_status(const Decision& decision, std::uint32_t bound_width, std::uint32_t bound_height) {
  switch (decision.status) {
    case StepStatus::Act:
    case StepStatus::Confirm: {
      if (!decision.action) return failure("Missing desktop action");
      // The allow-list compares bounds as signed 32-bit numbers; a bound beyond that range wraps to
      // a negative one and admits no click.
      const auto width = static_cast<std::int32_t>(bound_width);
      const auto height = static_cast<std::int32_t>(bound_height);
      if (action_kind(*decision.action) == ActionKind::Project || !is_action_allowed(*decision.action, width, height)) {
        return failure("Unsupported or out-of-bounds desktop action");
      }
      return {};
    }
    case StepStatus::Handoff: {
      const bool prompt_ok = decision.image_prompt && !is_blank(*decision.image_prompt) &&
                             decision.image_prompt->size() <= kMaxImagePromptBytes;
      if (decision.action || is_blank(decision.evidence) || !prompt_ok) {
        return failure("An image handoff needs observed context, an image prompt and no pending input.");
      }
      return {};
    }
    case StepStatus::Blocked:
      if (decision.action) return failure("Blocked steps cannot execute an action");
      return {};
    case StepStatus::Done:
      if (decision.action || is_blank(decision.evidence)) {
        return failure("Completion needs visible evidence and no pending action");
      }
      return {};
  }
  return {};
}

}  // namespace

Result<Decision> validate_desktop_step(std::string_view reply, std::uint32_t bound_width, std::uint32_t bound_height) {
  const Json step = TRY(parse_desktop_action(reply));
  auto read = read_decision(step);
  if (!read) return failure(kInvalidDesktopStep);
  Decision decision = std::move(read->decision);

  if (is_blank(decision.summary) || decision.summary.size() > kMaxDescriptionBytes ||
      decision.evidence.size() > kMaxDescriptionBytes) {
    return failure("Invalid step description");
  }

  const std::optional<StepStatus> status = step_status_named(read->status);
  if (!status) return failure("Unknown desktop step state");
  decision.status = *status;
  TRY(check_for_status(decision, bound_width, bound_height));
  return decision;
}

Status check_planned_step(std::string_view reply) {
  if (!validate_desktop_step(reply, kLargestScreenWidth, kLargestScreenHeight)) return failure(kInvalidDesktopStep);
  return {};
}

}  // namespace dorv
