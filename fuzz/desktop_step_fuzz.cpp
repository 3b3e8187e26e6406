// Any reply text to a desktop planning request: the lenient reading and the step check end in a
// cleaned step or a message, and a step that passes carries only what its status allows.
#include <cstdint>
#include <string_view>

#include "agent/allow_list.h"
#include "agent/desktop_step.h"
#include "agent/lenient_step.h"
#include "common/strict_json.h"
#include "fuzz_check.h"

namespace {

constexpr std::string_view kStepMembers[] = {"status", "summary", "evidence", "action", "image_prompt"};

bool is_step_member(std::string_view name) {
  for (std::string_view member : kStepMembers) {
    if (member == name) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);

  if (auto step = dorv::parse_desktop_action(reply)) {
    FUZZ_CHECK(step->is_object());
    FUZZ_CHECK(step->contains("summary"));
    for (auto member = step->begin(); member != step->end(); ++member) FUZZ_CHECK(is_step_member(member.key()));
    if (auto action = step->find("action"); action != step->end() && action->is_object()) {
      auto kind = action->find("kind");
      FUZZ_CHECK(kind != action->end() && kind->is_string());
    }
  }

  // The bounds of the router, of the 0-1000 grid and of the file step before any screenshot.
  constexpr std::uint32_t kBounds[][2] = {{7680, 4320}, {1001, 1001}, {1, 1}};
  for (const auto& bounds : kBounds) {
    auto decision = dorv::validate_desktop_step(reply, bounds[0], bounds[1]);
    if (!decision) continue;
    using dorv::StepStatus;
    const StepStatus status = decision->status;
    FUZZ_CHECK(status == StepStatus::Act || status == StepStatus::Confirm || status == StepStatus::Handoff ||
               status == StepStatus::Blocked || status == StepStatus::Done);
    FUZZ_CHECK(decision->summary.size() <= 2000 && decision->evidence.size() <= 2000);
    FUZZ_CHECK(decision->action.has_value() == (status == StepStatus::Act || status == StepStatus::Confirm));
    if (decision->action) {
      FUZZ_CHECK(dorv::action_kind(*decision->action) != dorv::ActionKind::Project);
      FUZZ_CHECK(dorv::is_action_allowed(*decision->action, static_cast<std::int32_t>(bounds[0]),
                                         static_cast<std::int32_t>(bounds[1])));
    }
    if (status == StepStatus::Handoff) FUZZ_CHECK(decision->image_prompt.has_value());
  }
  return 0;
}
