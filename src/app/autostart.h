#pragma once
// Start with the desktop session: the freedesktop autostart entry "Dorv.desktop" in
// $XDG_CONFIG_HOME/autostart, whose Exec line holds the quoted program path. On means the entry
// exists and is not empty; the path in it is not compared with the running program's.
#include <filesystem>
#include <optional>

#include "app/command_table.h"
#include "common/result.h"

namespace dorv {

std::optional<std::filesystem::path> autostart_entry_path();

Result<bool> read_autostart();

// Turns the entry on (for `program`, or the running program when none is given) or off, then
// answers the state read back.
Result<bool> set_autostart(bool enabled, const std::optional<std::filesystem::path>& program = std::nullopt);

// The Exec value for a program path: quoted, with the quoting and the string escapes of desktop entries.
std::string desktop_exec_value(const std::string& program);

Result<Json> autostart_get_command(CommandCall& call);
Result<Json> autostart_set_command(CommandCall& call);

}  // namespace dorv
