#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace dorv {

// Objects keep their members in insertion order: what the program reads and writes.
using Json = nlohmann::ordered_json;
// Objects keep their members in a std::map, so they serialize in ascending byte order of the keys.
using SortedJson = nlohmann::json;

// Parses text as JSON without throwing; nothing when it is not JSON.
std::optional<Json> parse_json(std::string_view text);

// The member `name` of an object; nothing when the value is not an object (or is null) or has no
// such member.
const Json* json_member(const Json& value, std::string_view name);
const Json* json_member(const Json* value, std::string_view name);

// Compact JSON text that never throws: invalid UTF-8 in strings is replaced rather than failing.
std::string to_json_text(const Json& value);

}  // namespace dorv
