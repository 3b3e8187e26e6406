#include "shell/builtins.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace dorv::shell {
namespace {

constexpr std::array kBuiltins{
    BuiltinCommand{"shell:app.name", "app", "name", true},
    BuiltinCommand{"shell:app.version", "app", "version", true},
    BuiltinCommand{"shell:app.identifier", "app", "identifier", true},
    BuiltinCommand{"shell:app.shell_version", "app", "shell_version", true},
    BuiltinCommand{"shell:app.ready", "app", "ready", true},
    BuiltinCommand{"shell:event.listen", "event", "listen", true},
    BuiltinCommand{"shell:event.unlisten", "event", "unlisten", true},
    BuiltinCommand{"shell:event.emit", "event", "emit", true},
    BuiltinCommand{"shell:event.emit_to", "event", "emit_to", true},
    BuiltinCommand{"shell:window.scale_factor", "window", "scale_factor", true},
    BuiltinCommand{"shell:window.inner_size", "window", "inner_size", true},
    BuiltinCommand{"shell:window.outer_size", "window", "outer_size", true},
    BuiltinCommand{"shell:window.outer_position", "window", "outer_position", true},
    BuiltinCommand{"shell:window.is_decorated", "window", "is_decorated", true},
    BuiltinCommand{"shell:window.is_resizable", "window", "is_resizable", true},
    BuiltinCommand{"shell:window.is_visible", "window", "is_visible", true},
    BuiltinCommand{"shell:window.title", "window", "title", true},
    BuiltinCommand{"shell:window.current_monitor", "window", "current_monitor", true},
    BuiltinCommand{"shell:window.primary_monitor", "window", "primary_monitor", true},
    BuiltinCommand{"shell:window.available_monitors", "window", "available_monitors", true},
    BuiltinCommand{"shell:window.cursor_position", "window", "cursor_position", true},
    BuiltinCommand{"shell:window.start_dragging", "window", "start_dragging", false},
    BuiltinCommand{"shell:window.set_position", "window", "set_position", false},
    BuiltinCommand{"shell:window.set_size", "window", "set_size", false},
    BuiltinCommand{"shell:window.set_always_on_top", "window", "set_always_on_top", false},
};

}  // namespace

std::span<const BuiltinCommand> builtin_commands() { return kBuiltins; }

const BuiltinCommand* find_builtin(std::string_view name) {
  auto found = std::ranges::find(kBuiltins, name, &BuiltinCommand::name);
  return found == kBuiltins.end() ? nullptr : &*found;
}

std::string allow_permission(const BuiltinCommand& command) {
  std::string action(command.action);
  std::ranges::replace(action, '_', '-');
  return fmt::format("{}:allow-{}", command.facility, action);
}

bool builtin_allowed(const SecurityConfig& security, std::string_view window_label,
                     bool local_content, const BuiltinCommand& command) {
  const std::string default_set = fmt::format("{}:default", command.facility);
  const std::string explicit_grant = allow_permission(command);
  for (const Capability& capability : security.capabilities) {
    if (std::ranges::find(capability.windows, window_label) == capability.windows.end()) continue;
    if (capability.local_content_only && !local_content) continue;
    for (const std::string& permission : capability.permissions) {
      if (permission == explicit_grant) return true;
      if (command.in_default_set && permission == default_set) return true;
    }
  }
  return false;
}

std::string builtin_refused_message(std::string_view command, std::string_view window_label) {
  return fmt::format("The shell command {} is not allowed for the window \"{}\".", command,
                     window_label);
}

}  // namespace dorv::shell
