/*
 * Decodes the history argument turn by turn, in order. The first turn that does not fit ends the
 * decoding with a message built from its index, so no partial history is returned.
 */
#include "conversation/history.h"

#include "common/record_refusal.h"
#include "common/strict_json.h"

namespace dorv {

Result<std::optional<std::vector<Turn>>> decode_history_arg(const Json* value) {
  // No history gives nullopt, whereas an empty array gives an empty vector.
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_array()) {
    return failure(record_refusal_message("ask", "history", wrong_json_type(*value, "an array").error()));
  }
  std::vector<Turn> turns;
  turns.reserve(value->size());
  for (std::size_t index = 0; index < value->size(); ++index) {
    auto read = [&]() -> JsonResult<Turn> {
      auto object = TRY(BasicStrictObject<Json>::read((*value)[index], {"role", "text"}));
      auto role = TRY(object.string("role"));
      auto text = TRY(object.string("text"));
      return Turn{std::move(role), std::move(text)};
    }();
    if (!read) {
      return failure(record_refusal_message("ask", "history", within_element(std::move(read.error()), index).error()));
    }
    turns.push_back(std::move(*read));
  }
  return turns;
}

}  // namespace dorv
