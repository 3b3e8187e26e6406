#include "agent/desktop_step.h"

#include "agent/allow_list.h"
#include "agent/lenient_step.h"
#include "common/strict_json.h"
#include "common/unicode_text.h"

namespace dorv {

namespace {

constexpr std::string_view kUnreadableStep = "The model did not return a valid desktop step. No action was performed.";
constexpr std::size_t kMaxDescriptionBytes = 2'000;
constexpr std::size_t kMaxImagePromptBytes = 8'000;

// The strict reading; its refusals are the caller's to replace with a sentence of its own.
JsonResult<Decision> read_decision(const Json& step) {
  auto object = StrictObject::read(step, {"status", "summary", "evidence", "action", "image_prompt"});
  if (!object) return std::unexpected(std::move(object.error()));
  Decision decision;
  auto status = object->string("status");
  if (!status) return std::unexpected(std::move(status.error()));
  decision.status = std::move(*status);
  auto summary = object->string("summary");
  if (!summary) return std::unexpected(std::move(summary.error()));
  decision.summary = std::move(*summary);
  auto evidence = object->optional_string("evidence", NullMember::Refused);
  if (!evidence) return std::unexpected(std::move(evidence.error()));
  decision.evidence = evidence->value_or("");
  if (const Json* action = object->find("action"); action && !action->is_null()) {
    auto read = deserialize_action(*action);
    if (!read) return within_member(std::move(read.error()), "action");
    decision.action = std::move(*read);
  }
  auto image_prompt = object->optional_string("image_prompt");
  if (!image_prompt) return std::unexpected(std::move(image_prompt.error()));
  decision.image_prompt = std::move(*image_prompt);
  return decision;
}

}  // namespace

Result<Decision> validate_desktop_step(std::string_view reply, std::uint32_t bound_width, std::uint32_t bound_height) {
  auto step = parse_desktop_action(reply);
  if (!step) return failure(step.error());
  auto read = read_decision(*step);
  if (!read) return failure(kUnreadableStep);
  Decision decision = std::move(*read);

  if (is_blank(decision.summary) || decision.summary.size() > kMaxDescriptionBytes ||
      decision.evidence.size() > kMaxDescriptionBytes) {
    return failure("Invalid step description");
  }

  const std::string& status = decision.status;
  if (status == "act" || status == "confirm") {
    if (!decision.action) return failure("Missing desktop action");
    // The allow-list compares bounds as signed 32-bit numbers; a bound beyond that range wraps to
    // a negative one and admits no click.
    const auto width = static_cast<std::int32_t>(bound_width);
    const auto height = static_cast<std::int32_t>(bound_height);
    if (action_kind(*decision.action) == ActionKind::Project || !is_action_allowed(*decision.action, width, height)) {
      return failure("Unsupported or out-of-bounds desktop action");
    }
  } else if (status == "handoff") {
    const bool prompt_ok = decision.image_prompt && !is_blank(*decision.image_prompt) &&
                           decision.image_prompt->size() <= kMaxImagePromptBytes;
    if (decision.action || is_blank(decision.evidence) || !prompt_ok) {
      return failure("An image handoff needs observed context, an image prompt and no pending input.");
    }
  } else if (status == "blocked") {
    if (decision.action) return failure("Blocked steps cannot execute an action");
  } else if (status == "done") {
    if (decision.action || is_blank(decision.evidence)) {
      return failure("Completion needs visible evidence and no pending action");
    }
  } else {
    return failure("Unknown desktop step state");
  }
  return decision;
}

}  // namespace dorv
