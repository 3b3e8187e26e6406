#pragma once
// The one strict JSON reader of the program and the typed member reading built on it. Its
// counterpart for output is common/compact_json_writer.h.
//
// Reading keeps what a typed reader needs to refuse a malformed value rather than guess: members
// stay in the order written, a repeated member name stays visible as a second member, integers stay
// integers, and a number written with a fraction or an exponent never passes for one. A refusal is
// a JsonError, not the user-facing message of a Result: its text is the reader's own, for logs and
// tests, never for a user or a model.
#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "common/json.h"
#include "common/result.h"

namespace dorv {

// The deepest nesting of arrays and objects the reader accepts. Deeper text is refused, so that no
// later recursive walk over a value (writing it, comparing it) can run out of stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

// What a refusal was about.
enum class JsonFault {
  NotJson,     // the text is not exactly one JSON value
  WrongType,   // a value of another JSON type than the one asked for
  OutOfRange,  // an integer outside the range asked for
  Missing,     // a required member is absent
  Repeated,    // a member given twice
  Unknown,     // a member the reader does not take, where those are refused
  Unexpected,  // a value of the right type that the reader does not take (an unknown name, a wrong length)
};

// A refusal of the strict reader or of a typed reader built on it. `path` says where, from the
// value read ("files[0].path"; empty for the value itself); `detail` says exactly what was wrong,
// for logs and tests. A caller that answers a person makes its own sentence from the fault and the
// path (record_refusal_message, for command arguments) or answers a fixed message of its own.
struct JsonError {
  JsonFault fault = JsonFault::NotJson;
  std::string path;
  std::string detail;
};

template <class T>
using JsonResult = Fallible<T, JsonError>;
using JsonStatus = Fallible<void, JsonError>;

inline std::unexpected<JsonError> json_refusal(JsonFault fault, std::string detail, std::string path = {}) {
  return std::unexpected(JsonError{fault, std::move(path), std::move(detail)});
}

// The same refusal seen one level further out: inside the member `name`, or the element `index`.
inline std::unexpected<JsonError> within_member(JsonError error, std::string_view name) {
  error.detail = fmt::format("field `{}`: {}", name, error.detail);
  if (!error.path.empty() && error.path.front() != '[') error.path.insert(0, ".");
  error.path.insert(0, name);
  return std::unexpected(std::move(error));
}
inline std::unexpected<JsonError> within_element(JsonError error, std::size_t index,
                                                 std::string_view noun = "element") {
  error.detail = fmt::format("{} {}: {}", noun, index, error.detail);
  if (!error.path.empty() && error.path.front() != '[') error.path.insert(0, ".");
  error.path.insert(0, fmt::format("[{}]", index));
  return std::unexpected(std::move(error));
}

enum class DuplicateMembers {
  Keep,    // a repeated name is kept as another member; typed readers refuse it where it matters
  Refuse,  // a repeated name within one object refuses the whole text
};

// Reads `text` as exactly one JSON value (RFC 8259; white space around it, nothing else; no
// byte-order mark). Object members keep the order written. With DuplicateMembers::Keep a repeated
// name stays as a second member: lookups by name (find, contains, operator[]) see the first, and
// iteration sees both. A non-negative integer literal reads as an unsigned 64-bit integer, a
// negative one as a signed one; a number with a fraction or exponent, or an integer literal beyond
// 64 bits, reads as a float.
JsonResult<Json> parse_json_strict(std::string_view text, DuplicateMembers duplicates = DuplicateMembers::Keep);

// ---- typed reading of single values ------------------------------------------------------------

// How a refusal names the JSON type it found: "null", "a boolean", "an integer", "a number with a
// fraction or exponent", "a string", "an array", "an object".
template <class JsonT>
std::string_view json_type_description(const JsonT& value) {
  switch (value.type()) {
    case JsonT::value_t::null: return "null";
    case JsonT::value_t::boolean: return "a boolean";
    case JsonT::value_t::number_integer:
    case JsonT::value_t::number_unsigned: return "an integer";
    case JsonT::value_t::number_float: return "a number with a fraction or exponent";
    case JsonT::value_t::string: return "a string";
    case JsonT::value_t::array: return "an array";
    case JsonT::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

template <class JsonT>
std::unexpected<JsonError> wrong_json_type(const JsonT& value, std::string_view expected) {
  return json_refusal(JsonFault::WrongType,
                      fmt::format("invalid type: {}, expected {}", json_type_description(value), expected));
}

template <class JsonT>
JsonResult<std::string> read_json_string(const JsonT& value) {
  if (!value.is_string()) return wrong_json_type(value, "a string");
  return value.template get_ref<const typename JsonT::string_t&>();
}

template <class JsonT>
JsonResult<bool> read_json_bool(const JsonT& value) {
  if (!value.is_boolean()) return wrong_json_type(value, "a boolean");
  return value.template get<bool>();
}

// An integer of exactly the range of T. A number written with a fraction or an exponent is refused
// whatever its value (12.0 and 1e3 are not integers here).
template <std::integral T, class JsonT>
requires(!std::same_as<T, bool>) JsonResult<T> read_json_integer(const JsonT& value) {
  using Limits = std::numeric_limits<T>;
  const auto out_of_range = [](auto shown) {
    return json_refusal(JsonFault::OutOfRange,
                        fmt::format("invalid value: integer {} is out of range, expected {} to {}", shown,
                                    Limits::min(), Limits::max()));
  };
  if (value.is_number_unsigned()) {
    const auto number = value.template get<std::uint64_t>();
    if constexpr (sizeof(T) < sizeof(std::uint64_t) || Limits::is_signed) {
      if (number > static_cast<std::uint64_t>(Limits::max())) return out_of_range(number);
    }
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.template get<std::int64_t>();
    if (number < 0 && (!Limits::is_signed || number < static_cast<std::int64_t>(Limits::min()))) {
      return out_of_range(number);
    }
    if (number >= 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(Limits::max())) {
      return out_of_range(number);
    }
    return static_cast<T>(number);
  }
  return wrong_json_type(value, "an integer");
}

// Any JSON number, integer or not, as a double.
template <class JsonT>
JsonResult<double> read_json_number(const JsonT& value) {
  if (!value.is_number()) return wrong_json_type(value, "a number");
  return value.template get<double>();
}

template <class JsonT>
JsonResult<std::vector<std::string>> read_json_string_array(const JsonT& value) {
  if (!value.is_array()) return wrong_json_type(value, "an array");
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    auto text = read_json_string(value[index]);
    if (!text) return within_element(std::move(text.error()), index);
    texts.push_back(std::move(*text));
  }
  return texts;
}

// ---- typed reading of objects ------------------------------------------------------------------

enum class UnknownMembers { Ignore, Refuse };

// Whether an optional member given as JSON null counts as absent or is refused as a wrong type.
enum class NullMember { Absent, Refused };

// One object read member by member against the names of its fields: a field named twice is refused
// as a duplicate, a name outside the fields is ignored or refused, and each field is then read with
// its type and range. Refusals name the field. Holds pointers into the value it was made from.
//
//   auto object = TRY(StrictObject::read(value, {"id", "ordinal", "retryAt"}));
//   auto id = object.string("id");
//   auto ordinal = object.integer<std::uint32_t>("ordinal");
//   auto retry_at = object.optional_integer<std::uint64_t>("retryAt");
template <class JsonT>
class BasicStrictObject {
 public:
  static JsonResult<BasicStrictObject> read(const JsonT& value, std::initializer_list<std::string_view> fields,
                                            UnknownMembers unknown = UnknownMembers::Ignore) {
    if (!value.is_object()) return wrong_json_type(value, "an object");
    BasicStrictObject object;
    for (std::string_view field : fields) object.found_.emplace_back(field, nullptr);
    for (auto member = value.begin(); member != value.end(); ++member) {
      const std::string& name = member.key();
      auto slot = object.slot(name);
      if (!slot) {
        if (unknown == UnknownMembers::Refuse) {
          return json_refusal(JsonFault::Unknown, fmt::format("unknown field `{}`", name), name);
        }
        continue;
      }
      if (*slot) return json_refusal(JsonFault::Repeated, fmt::format("duplicate field `{}`", name), name);
      *slot = &member.value();
    }
    return object;
  }

  // The member's value, or nullptr when it is absent.
  const JsonT* find(std::string_view field) const {
    for (const auto& [name, value] : found_) {
      if (name == field) return value;
    }
    return nullptr;
  }
  bool has(std::string_view field) const { return find(field) != nullptr; }

  JsonResult<const JsonT*> required(std::string_view field) const {
    const JsonT* value = find(field);
    if (!value) return json_refusal(JsonFault::Missing, fmt::format("missing field `{}`", field), std::string(field));
    return value;
  }

  JsonResult<std::string> string(std::string_view field) const {
    return typed(field, [](const JsonT& v) { return read_json_string(v); });
  }
  JsonResult<bool> boolean(std::string_view field) const {
    return typed(field, [](const JsonT& v) { return read_json_bool(v); });
  }
  template <std::integral T>
  JsonResult<T> integer(std::string_view field) const {
    return typed(field, [](const JsonT& v) { return read_json_integer<T>(v); });
  }
  JsonResult<double> number(std::string_view field) const {
    return typed(field, [](const JsonT& v) { return read_json_number(v); });
  }
  JsonResult<std::vector<std::string>> string_array(std::string_view field) const {
    return typed(field, [](const JsonT& v) { return read_json_string_array(v); });
  }

  JsonResult<std::optional<std::string>> optional_string(std::string_view field,
                                                         NullMember null = NullMember::Absent) const {
    return optional_typed(field, null, [](const JsonT& v) { return read_json_string(v); });
  }
  JsonResult<std::optional<bool>> optional_boolean(std::string_view field, NullMember null = NullMember::Absent) const {
    return optional_typed(field, null, [](const JsonT& v) { return read_json_bool(v); });
  }
  template <std::integral T>
  JsonResult<std::optional<T>> optional_integer(std::string_view field, NullMember null = NullMember::Absent) const {
    return optional_typed(field, null, [](const JsonT& v) { return read_json_integer<T>(v); });
  }
  JsonResult<std::optional<double>> optional_number(std::string_view field,
                                                    NullMember null = NullMember::Absent) const {
    return optional_typed(field, null, [](const JsonT& v) { return read_json_number(v); });
  }

 private:
  const JsonT** slot(std::string_view name) {
    for (auto& [field, value] : found_) {
      if (field == name) return &value;
    }
    return nullptr;
  }

  template <class Reader>
  auto typed(std::string_view field, Reader reader) const -> decltype(reader(std::declval<const JsonT&>())) {
    auto value = TRY(required(field));
    auto read = reader(*value);
    if (!read) return within_member(std::move(read.error()), field);
    return read;
  }

  template <class Reader>
  auto optional_typed(std::string_view field, NullMember null, Reader reader) const
      -> JsonResult<std::optional<typename decltype(reader(std::declval<const JsonT&>()))::value_type>> {
    const JsonT* value = find(field);
    if (!value || (value->is_null() && null == NullMember::Absent)) return std::nullopt;
    auto read = reader(*value);
    if (!read) return within_member(std::move(read.error()), field);
    return std::optional(std::move(*read));
  }

  std::vector<std::pair<std::string_view, const JsonT*>> found_;
};

using StrictObject = BasicStrictObject<Json>;

}  // namespace dorv
