#include "conversation/history.h"

#include "common/strict_json.h"
#include "conversation/argument_message.h"

namespace dorv {

Result<std::optional<std::vector<Turn>>> decode_history_arg(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_array()) {
    return failure(ask_argument_message(
        "history", fmt::format("invalid type: {}, expected an array", json_type_description(*value))));
  }
  std::vector<Turn> turns;
  turns.reserve(value->size());
  for (std::size_t index = 0; index < value->size(); ++index) {
    auto read = [&]() -> Result<Turn> {
      auto object = BasicStrictObject<Json>::read((*value)[index], {"role", "text"});
      if (!object) return failure(object.error());
      auto role = object->string("role");
      if (!role) return failure(role.error());
      auto text = object->string("text");
      if (!text) return failure(text.error());
      return Turn{std::move(*role), std::move(*text)};
    }();
    if (!read) return failure(ask_argument_message("history", fmt::format("element {}: {}", index, read.error())));
    turns.push_back(std::move(*read));
  }
  return turns;
}

}  // namespace dorv
