#pragma once
// Small synchronous commands of the panel: the one allowed link, the pointer position for the
// companion's gaze, and the desktop-control switch.
#include <optional>

#include "app/command_table.h"
#include "app/free_key_address.h"
#include "shell/app.h"

namespace dorv {

// Pointer minus the client area's corner, divided by the scale: logical pixels, not rounded.
struct CursorPoint {
  double x;
  double y;
};
CursorPoint cursor_relative_to(shell::PhysicalPosition pointer, shell::PhysicalPosition client, double scale);

Result<Json> app_open_link_command(CommandCall& call);
Result<Json> cursor_position_command(CommandCall& call);
Result<Json> set_desktop_enabled_command(CommandCall& call);

}  // namespace dorv
