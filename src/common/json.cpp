/*
 * Wraps the JSON library so that bad text, a null pointer or an absent member gives an empty
 * result instead of an exception.
 */
#include "common/json.h"

namespace dorv {

std::optional<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

const Json* json_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

// Passing null through lets lookups be chained, with one null test at the end.
const Json* json_member(const Json* value, std::string_view name) {
  return value == nullptr ? nullptr : json_member(*value, name);
}

}  // namespace dorv
