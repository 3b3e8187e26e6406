#pragma once
// The shell's own built-in commands and the capability check that guards them.
#include <span>
#include <string>
#include <string_view>

#include "shell/context.h"

namespace dorv::shell {

// Built-in command names are "shell:<facility>.<action>".
inline constexpr std::string_view kBuiltinPrefix = "shell:";

struct BuiltinCommand {
  std::string_view name;
  std::string_view facility;
  std::string_view action;
  bool in_default_set;  // granted by "<facility>:default"; otherwise only by "<facility>:allow-<action>"
};

std::span<const BuiltinCommand> builtin_commands();
const BuiltinCommand* find_builtin(std::string_view name);

// The permission that grants a command outside its facility's default set.
std::string allow_permission(const BuiltinCommand& command);

bool builtin_allowed(const SecurityConfig& security, std::string_view window_label,
                     bool local_content, const BuiltinCommand& command);

std::string builtin_refused_message(std::string_view command, std::string_view window_label);

}  // namespace dorv::shell
