#pragma once
// The shell's own built-in commands: one table of names, capability sets and handlers, and the
// capability check that guards them.
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "shell/context.h"

namespace dorv::shell {

// Built-in command names are "shell:<facility>.<action>".
inline constexpr std::string_view kBuiltinPrefix = "shell:";

// One call of a built-in, after the capability check (shell/builtin_call.h).
struct BuiltinCall;
// The answer of a built-in: its value, or the message it is refused with.
using BuiltinHandler = Result<Json> (*)(BuiltinCall& call);

// How a capability grants a built-in: by its facility's "<facility>:default" set or by
// "<facility>:allow-<action>", or only by the latter.
enum class BuiltinGrant { DefaultSet, AllowOnly };

struct BuiltinCommand {
  std::string_view name;
  std::string_view facility;
  std::string_view action;
  BuiltinGrant grant;
  BuiltinHandler handler;
};

std::span<const BuiltinCommand> builtin_commands();
const BuiltinCommand* find_builtin(std::string_view name);

// The permission that grants a command outside its facility's default set.
std::string allow_permission(const BuiltinCommand& command);

// Where the calling page was loaded from: the application's own content, or anywhere else.
enum class PageContent { Local, Remote };

bool builtin_allowed(const SecurityConfig& security, std::string_view window_label, PageContent content,
                     const BuiltinCommand& command);

std::string builtin_refused_message(std::string_view command, std::string_view window_label);

}  // namespace dorv::shell
