#pragma once
// The one result record of a conversational turn or a desktop run, as the front-end receives it,
// and the project proposal the runtime keeps while it waits for the user's approval.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/proposal.h"
#include "common/json.h"
#include "common/result.h"
#include "conversation/tool_cards.h"

namespace dorv {

enum class TurnKind { Answer, Blocked, Proposal, Done };

// "answer", "blocked", "proposal", "done".
std::string_view turn_kind_name(TurnKind kind);

struct TurnResult {
  std::optional<Workflow> workflow;
  TurnKind kind = TurnKind::Answer;
  std::string text;
  std::optional<Proposal> proposal;

  friend bool operator==(const TurnResult&, const TurnResult&) = default;
};

// The project proposal kept for approval; never written to the front-end.
struct PendingAction {
  Proposal proposal;
  std::uint64_t created_at = 0;  // now_ms when it was stored
  std::uint64_t generation = 0;  // the ask's task generation, the proposal's revision
};

// The result as one compact JSON text: {"workflow","kind","text","proposal"}, absent members as
// null. Fails only when a text is not UTF-8.
Result<std::string> write_turn_result_json(const TurnResult& result);
// The same record as a JSON value, for a command's answer.
Result<Json> turn_result_value(const TurnResult& result);

}  // namespace dorv
