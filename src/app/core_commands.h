#pragma once
// The bodies of the application core's own commands and the stop-shortcut handler.
#include "app/command_table.h"
#include "shell/app.h"

namespace dorv {

Result<Json> stop_all_command(CommandCall& call);
Result<Json> exit_app_command(CommandCall& call);

// What "Quit Dorv" does, and what a SIGTERM, SIGINT, SIGHUP or the lost display does too: stops
// every task, then ends the main loop with code 0. What the program holds (the databases, the
// keyring, the shortcut's grab) is let go as the loop's end unwinds it.
void quit_app(shell::App& app);
Result<Json> stop_shortcut_available_command(CommandCall& call);

// Pressed: stops everything and tells the page with `dorv-stopped` (payload null). Released: nothing.
void on_stop_shortcut(shell::App& app, const shell::Shortcut& shortcut, shell::ShortcutState state);

inline constexpr const char* kStoppedEvent = "dorv-stopped";
// To a window's page: whether anybody can see the window now (true or false).
inline constexpr const char* kWindowSeenEvent = "dorv-window-seen";

}  // namespace dorv
