/*
 * Writes a turn result as compact JSON text, and as a JSON value by parsing that same text. The
 * workflow and proposal helpers write their own key before the value, so they must be called
 * inside an open object. The order of the calls is the order of the members in the text.
 */
#include "ask/turn_result.h"

#include <array>
#include <utility>

#include "common/compact_json_writer.h"

namespace dorv {

namespace {

// Indexed by the numeric value of TurnKind, so the names must keep the order of the enumerators,
// and a new kind needs its name at the same position.
constexpr std::array<std::string_view, 4> kTurnKindNames = {"answer", "blocked", "proposal", "done"};

void write_workflow(CompactJsonWriter& writer, const std::optional<Workflow>& workflow) {
  writer.key("workflow");
  // The key is already written at this point, so an absent workflow still has to put a value after
  // it.
  if (!workflow) {
    writer.null();
    return;
  }
  writer.begin_object();
  writer.key("choices");
  writer.begin_array();
  for (const Method& card : workflow->choices) write_tool_card_json(card, writer);
  writer.end_array();
  write_tool_card_field(writer, "next", workflow->next);
  write_tool_card_field(writer, "after", workflow->after);
  writer.end_object();
}

void write_proposal(CompactJsonWriter& writer, const std::optional<Proposal>& proposal) {
  writer.key("proposal");
  if (!proposal) {
    writer.null();
    return;
  }
  writer.begin_object();
  json_write_str_field(writer, "id", proposal->id);
  json_write_str_field(writer, "taskId", proposal->task_id);
  writer.key("revision");
  writer.unsigned_integer(proposal->revision);
  json_write_str_field(writer, "summary", proposal->summary);
  writer.key("action");
  write_action_json(proposal->action, writer);
  writer.end_object();
}

}  // namespace

std::string_view turn_kind_name(TurnKind kind) { return kTurnKindNames[static_cast<std::size_t>(kind)]; }

Result<std::string> write_turn_result_json(const TurnResult& result) {
  std::string out;
  CompactJsonWriter writer(out);
  writer.begin_object();
  write_workflow(writer, result.workflow);
  json_write_str_field(writer, "kind", turn_kind_name(result.kind));
  json_write_str_field(writer, "text", result.text);
  write_proposal(writer, result.proposal);
  writer.end_object();
  // The writer notes invalid text while it runs, so one check at the end covers every member,
  // nested ones included, and the partial output is dropped.
  if (writer.wrote_invalid_utf8()) {
    return failure("The result could not be written: a text is not valid UTF-8.");
  }
  return out;
}

Result<Json> turn_result_value(const TurnResult& result) {
  // Going through the text keeps both forms the same, and invalid UTF-8 fails here with the
  // message of the writer.
  auto text = TRY(write_turn_result_json(result));
  auto json = parse_json(text);
  if (!json) return failure("Cannot encode the result");
  return std::move(*json);
}

}  // namespace dorv
