/*
 * Turns a page message into a typed CommandCall and a command's result into an answer.
 * find_command bisects the sorted table for the row; decode_call walks that row's arguments,
 * moving values out of the message body into a vector with the same order, then fetches the window
 * and the state if the row asks for them. The command body reads the values back by key through
 * the accessors, which depend on that shared order. Finally answer rejects with the error text, or
 * checks the result for text that is not UTF-8 before resolving it.
 */
#include "app/command_table.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "app/command_rows.h"
#include "app/runtime.h"
#include "common/utf8.h"

namespace dorv {
namespace {

using enum ArgKind;
using command_rows::kCommands;

// A row out of order would let lower_bound in find_command skip past names that are in the table,
// so the order is checked at compile time.
static_assert(std::ranges::is_sorted(kCommands, {}, &CommandEntry::name),
              "the command table is kept sorted so lookups can bisect it");

const char* json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
    // Signed, unsigned and floating-point values are separate types in the library; all three end
    // here under one name.
    default: return "a number";
  }
}

const char* expected_name(ArgKind kind) {
  switch (kind) {
    case String:
    case OptionalString: return "a string";
    case Bool:
    case OptionalBool: return "a boolean";
    case OptionalNumber: return "a number";
    case Value:
    case Record:
    case OptionalRecord: return "a JSON value";
  }
  return "a value";
}

// Value is not listed: its key must be present, although the value sent for it may be null.
bool is_optional(ArgKind kind) {
  return kind == OptionalString || kind == OptionalBool || kind == OptionalNumber || kind == OptionalRecord;
}

// Strings, values and records are moved out of the message, never copied: a copy of a deeply
// nested value would recurse once per level, and a copy of a secret would outlive the wiped one.
Result<CommandCall::Value> decode_argument(std::string_view command, const ArgumentEntry& argument, Json* value) {
  // A null pointer means the key was absent, which is different from a JSON null. For an absent
  // key a String fails as missing; for a sent null it fails as a wrong type, "found null, expected
  // a string". An OptionalString gives an empty value in both cases.
  if (!value) {
    if (is_optional(argument.kind)) return CommandCall::Value{};
    return failure(missing_key_message(command, argument.key));
  }
  const bool null = value->is_null();
  auto wrong = [&] {
    return failure(wrong_type_message(command, argument.key, json_type_name(*value), expected_name(argument.kind)));
  };
  switch (argument.kind) {
    case String:
      if (!value->is_string()) return wrong();
      return CommandCall::Value{std::move(value->get_ref<std::string&>())};
    case Bool:
      if (!value->is_boolean()) return wrong();
      return CommandCall::Value{value->get<bool>()};
    case OptionalString:
      if (null) return CommandCall::Value{};
      if (!value->is_string()) return wrong();
      return CommandCall::Value{std::move(value->get_ref<std::string&>())};
    case OptionalBool:
      if (null) return CommandCall::Value{};
      if (!value->is_boolean()) return wrong();
      return CommandCall::Value{value->get<bool>()};
    case OptionalNumber:
      if (null) return CommandCall::Value{};
      if (!value->is_number()) return wrong();
      // Integers are converted to double too, so whole numbers beyond 2^53 may lose their last
      // digits.
      return CommandCall::Value{value->get<double>()};
    case Value:
    case Record:
    // No type check here, and a sent null is kept as a JSON null. CommandCall::value then returns
    // a pointer to a null value, not a null pointer, so readers have to handle both.
    case OptionalRecord: return CommandCall::Value{std::move(*value)};
  }
  return wrong();
}

// Whether the writer would take the value: every text in it, member names included, is UTF-8.
// The value is walked, not written: the back-end that sends the answer writes its text, once. The
// walk keeps its own stack, so a deeply nested answer does not recurse once per level.
bool writable(const Json& answer) {
  // Holds pointers into the answer, which must stay unchanged during the walk. For {"a": ["x",
  // "y"]} the object is popped first, "a" is checked and its array pushed, then the array is
  // popped and its two strings pushed and checked.
  std::vector<const Json*> pending{&answer};
  while (!pending.empty()) {
    const Json& value = *pending.back();
    pending.pop_back();
    if (value.is_string()) {
      if (!is_valid_utf8(value.get_ref<const std::string&>())) return false;
    } else if (value.is_object()) {
      for (const auto& [key, member] : value.items()) {
        if (!is_valid_utf8(key)) return false;
        pending.push_back(&member);
      }
    } else if (value.is_array()) {
      for (const Json& element : value) pending.push_back(&element);
    }
  }
  return true;
}

// The member of an object answer that the writer refuses; empty when there is none to name (the
// answer is no object, or the refused text is a member's own name).
std::string unwritable_member(const Json& answer) {
  if (!answer.is_object()) return {};
  for (const auto& [key, value] : answer.items()) {
    // Returning the bad name would put the same unwritable text into the error message, so the
    // result stays empty and the message names no key.
    if (!is_valid_utf8(key)) return {};
    if (!writable(value)) return key;
  }
  return {};
}

}  // namespace

std::string bytes_body_message(std::string_view command, std::string_view key) {
  return fmt::format("Command `{}` expected a value for the key `{}`, but the call carried a bytes body.", command,
                     key);
}

std::string missing_key_message(std::string_view command, std::string_view key) {
  return fmt::format("Command `{}` is missing the required key `{}`.", command, key);
}

std::string wrong_type_message(std::string_view command, std::string_view key, std::string_view found,
                               std::string_view expected) {
  return fmt::format("Invalid type for the key `{}` of command `{}`: found {}, expected {}.", key, command, found,
                     expected);
}

std::string not_a_window_message(std::string_view command) {
  return fmt::format("Command `{}` was not called from a window of the application.", command);
}

std::string unwritable_answer_message(std::string_view command, std::string_view key) {
  if (key.empty()) return fmt::format("Command `{}` gave an answer that cannot be written as JSON.", command);
  return fmt::format(
      "Command `{}` gave an answer that cannot be written as JSON: the key `{}` holds a text that "
      "is not UTF-8.",
      command, key);
}

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  auto found = std::ranges::lower_bound(table, name, {}, &CommandEntry::name);
  // lower_bound gives the first row not less than the name, which for an unknown name is its next
  // neighbour or the end; only an exact match counts as found.
  if (found == table.end() || found->name != name) return nullptr;
  return &*found;
}

const CommandEntry* find_command(std::string_view name) { return find_command(kCommands, name); }

Result<CommandCall> decode_call(const CommandEntry& entry, shell::InvokeMessage& message, shell::App& app) {
  std::vector<CommandCall::Value> values;
  values.reserve(entry.arguments.size());
  // Null when the message carried bytes. That matters only to commands with keyed arguments, as
  // the check sits inside the loop; a command without them accepts such a body.
  Json* body = std::get_if<Json>(&message.body);
  for (const ArgumentEntry& argument : entry.arguments) {
    if (!body) return failure(bytes_body_message(entry.name, argument.key));
    Json* value = nullptr;
    // A JSON body that is not an object, such as null or an array, counts as having no keys:
    // optional arguments come out empty and the first required one fails.
    if (body->is_object()) {
      auto found = body->find(argument.key);
      if (found != body->end()) value = &*found;
    }
    auto decoded = TRY(decode_argument(entry.name, argument, value));
    // One value is pushed per table row entry, empty ones included, because index_of uses an
    // argument's position in the row as its position in this vector.
    values.push_back(std::move(decoded));
  }
  std::shared_ptr<shell::Window> window;
  if (entry.implicit & kWindow) {
    window = app.window_of(message.webview);
    if (!window) return failure(not_a_window_message(entry.name));
  }
  std::shared_ptr<Runtime> state;
  if (entry.implicit & kState) {
    state = app.try_state<Runtime>();
    if (!state) return failure(shell::state_not_managed_message("state", entry.name));
  }
  // The app pointer is passed whatever the row's kAppHandle bit says, but window and state stay
  // null unless kWindow or kState is set. A row with kWindow | kState, 1 + 4 = 5, gets both. A
  // body may call window() or state() only if its row sets the matching bit, since those accessors
  // dereference without a check.
  return CommandCall(entry, std::move(values), std::move(window), &app, std::move(state));
}

void answer(shell::Responder& responder, std::string_view command, Result<Json> result) {
  if (!result) {
    responder.reject(std::move(result.error()));
    return;
  }
  // Checked while the result is still in place, since resolving moves it away and the reject
  // message needs it to name the member.
  if (!writable(*result)) {
    responder.reject(unwritable_answer_message(command, unwritable_member(*result)));
    return;
  }
  responder.resolve(std::move(*result));
}

std::size_t CommandCall::index_of(std::string_view key) const {
  for (std::size_t i = 0; i < entry_->arguments.size(); ++i) {
    if (entry_->arguments[i].key == key) return i;
  }
  // A body asking for a key its own table row does not list is a programming error.
  std::abort();
}

const CommandCall::Value& CommandCall::at(std::string_view key) const { return values_[index_of(key)]; }

SecretString CommandCall::take_secret(std::string_view key) {
  // std::get throws std::bad_variant_access if the key does not hold a string, for instance an
  // optional one that was left out.
  return SecretString::take(std::get<std::string>(values_[index_of(key)]));
}

// Meant for keys of kind String. An OptionalString that was left out holds no string, and std::get
// would throw; optional_string covers that case. The reference points into this call and lasts no
// longer than it.
const std::string& CommandCall::string(std::string_view key) const { return std::get<std::string>(at(key)); }

bool CommandCall::flag(std::string_view key) const { return std::get<bool>(at(key)); }

std::optional<std::string> CommandCall::optional_string(std::string_view key) const {
  const Value& value = at(key);
  // Whatever is not a string reads as absent, so asking for a key of another kind gives nullopt
  // here where string() would throw.
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}

std::optional<bool> CommandCall::optional_flag(std::string_view key) const {
  const Value& value = at(key);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  return std::nullopt;
}

std::optional<double> CommandCall::optional_number(std::string_view key) const {
  const Value& value = at(key);
  if (const auto* number = std::get_if<double>(&value)) return *number;
  return std::nullopt;
}

const Json* CommandCall::value(std::string_view key) const { return std::get_if<Json>(&at(key)); }

}  // namespace dorv
