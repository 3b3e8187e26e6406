#pragma once
// The one table of the program's commands: names, argument keys and kinds in decoding order, the
// implicit arguments and the route. Matching, decoding, the wrappers and the launches all read it.
// Its rows are written by the build from commands.json beside this file, from which the page's
// command types are written too: a command is added or changed there, not here.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/secret_string.h"
#include "shell/app.h"

namespace dorv {

struct Runtime;

// A record is a JSON value handed to the reader of the command that takes it; `Record` must be
// sent (its absence is refused here, before the body), `OptionalRecord` may be left out.
enum class ArgKind { String, Bool, OptionalString, OptionalBool, OptionalNumber, Value, Record, OptionalRecord };

// Where the body runs: inside the dispatcher, in a synchronous wrapper (both on the main thread,
// answered before the dispatcher returns), or in a detached task on the async runtime.
enum class Route { Inline, Wrapper, Launch, Task };

// Implicit arguments, taken after the keyed ones in this order.
enum Implicit : std::uint8_t { kNoImplicit = 0, kWindow = 1, kAppHandle = 2, kState = 4 };

struct ArgumentEntry {
  std::string_view key;
  ArgKind kind;
};

class CommandCall;
using CommandBody = Result<Json> (*)(CommandCall& call);

struct CommandEntry {
  std::string_view name;
  std::span<const ArgumentEntry> arguments;
  std::uint8_t implicit;
  Route route;
  CommandBody body;
};

// The decoded arguments of one call, read by key.
class CommandCall {
 public:
  using Value = std::variant<std::monostate, std::string, bool, double, Json>;

  CommandCall(const CommandEntry& entry, std::vector<Value> values, std::shared_ptr<shell::Window> window,
              shell::App* app, std::shared_ptr<Runtime> state)
      : entry_(&entry), values_(std::move(values)), window_(std::move(window)), app_(app), state_(std::move(state)) {}

  const CommandEntry& entry() const { return *entry_; }
  const std::string& string(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  std::optional<double> optional_number(std::string_view key) const;
  // JSON values and optional records: the value as sent, or nothing when the key was absent.
  const Json* value(std::string_view key) const;
  // A required record: decoding has refused the call when it was absent.
  const Json& record(std::string_view key) const { return std::get<Json>(at(key)); }
  // A string argument that holds a secret, moved into a buffer that wipes itself; the decoded copy
  // is wiped here, so the secret lives on only in the returned buffer.
  SecretString take_secret(std::string_view key);

  shell::Window& window() const { return *window_; }
  const std::shared_ptr<shell::Window>& window_handle() const { return window_; }
  shell::App& app() const { return *app_; }
  Runtime& state() const { return *state_; }
  const std::shared_ptr<Runtime>& state_handle() const { return state_; }

 private:
  const Value& at(std::string_view key) const;
  std::size_t index_of(std::string_view key) const;
  const CommandEntry* entry_;
  std::vector<Value> values_;
  std::shared_ptr<shell::Window> window_;
  shell::App* app_;
  std::shared_ptr<Runtime> state_;
};

// Every command, sorted by name.
std::span<const CommandEntry> command_table();

// Exact, case-sensitive, allocation-free lookup, in the program's table or in another one sorted
// by name.
const CommandEntry* find_command(std::string_view name);
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);

// Decodes the keyed arguments in table order, then the implicit ones. The first failure is the
// call's answer; nothing after it is decoded or taken. Decoded strings and values are moved out of
// the message's body.
Result<CommandCall> decode_call(const CommandEntry& entry, shell::InvokeMessage& message, shell::App& app);

// The answer of a body: its value, or its message. A value that cannot be written as JSON (a text
// that is not UTF-8) answers unwritable_answer_message instead; the writer's own text stays out.
void answer(shell::Responder& responder, std::string_view command, Result<Json> result);

// The answer of a command whose subsystem is not part of this build yet.
inline constexpr const char* kNotAvailableYet = "Not available in this build yet.";

// Texts of the decoding failures.
std::string bytes_body_message(std::string_view command, std::string_view key);
std::string missing_key_message(std::string_view command, std::string_view key);
std::string wrong_type_message(std::string_view command, std::string_view key, std::string_view found,
                               std::string_view expected);
std::string not_a_window_message(std::string_view command);
// `key` is the member of the answer that holds the text, empty when the answer is not an object.
std::string unwritable_answer_message(std::string_view command, std::string_view key);

// The answer of a body that threw instead of answering.
inline constexpr const char* kFailedUnexpectedly = "The command failed unexpectedly.";

}  // namespace dorv
