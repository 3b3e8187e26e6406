// Any reply text: parse_model_answer gives an object or one of its five messages, and what the ask
// builds from the object (the workflow and the turn result) holds its invariants and is written as
// JSON that reads back.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "ask/turn_result.h"
#include "common/strict_json.h"
#include "conversation/model_answer.h"
#include "conversation/tool_cards.h"
#include "fuzz_check.h"

namespace {

constexpr std::array<std::string_view, 5> kMessages = {
    "The model returned an empty or oversized response. No action ran.",
    "Incomplete model response; no action ran. Try a model that supports structured output.",
    "The model returned an unsupported response format. No action ran.",
    "The model returned incomplete or invalid action JSON. No tool ran. Try again with a model that supports "
    "structured responses; a paid model is not automatically required.",
    "The model repeatedly wrapped its response. No action ran; choose another model.",
};

void check_workflow(const dorv::Workflow& workflow) {
  using dorv::Tool;
  FUZZ_CHECK(workflow.choices.size() <= 3);
  for (std::size_t i = 0; i < workflow.choices.size(); ++i) {
    for (std::size_t k = i + 1; k < workflow.choices.size(); ++k) {
      FUZZ_CHECK(workflow.choices[i].tool != workflow.choices[k].tool);
    }
  }
  if (workflow.next) {
    FUZZ_CHECK(workflow.next->tool == Tool::Image || workflow.next->tool == Tool::Desktop);
    FUZZ_CHECK(workflow.choices.empty());
  }
  if (workflow.after) {
    FUZZ_CHECK(workflow.next && workflow.next->tool == Tool::Image);
    FUZZ_CHECK(workflow.after->tool == Tool::Desktop);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  auto answer = dorv::parse_model_answer(reply);
  if (!answer) {
    FUZZ_CHECK(std::find(kMessages.begin(), kMessages.end(), answer.error()) != kMessages.end());
    return 0;
  }
  FUZZ_CHECK(answer->is_object());

  for (auto desktop : {dorv::DesktopControl::Off, dorv::DesktopControl::On}) {
    dorv::Workflow workflow = dorv::parse_choices(*answer, desktop);
    check_workflow(workflow);
    const bool waits = dorv::is_question_status(*answer, workflow);
    dorv::TurnResult result{workflow, waits ? dorv::TurnKind::Blocked : dorv::TurnKind::Answer, "text", std::nullopt};
    auto written = dorv::write_turn_result_json(result);
    if (!written) continue;  // a card text that is not UTF-8 (only possible for a prose answer)
    auto read = dorv::parse_json_strict(*written, dorv::DuplicateMembers::Refuse);
    FUZZ_CHECK(read.has_value());
    if (!workflow.choices.empty()) {
      FUZZ_CHECK(dorv::parse_tool_card(read->at("workflow").at("choices").at(0)) == workflow.choices[0]);
    }
  }
  return 0;
}
