#pragma once
// The command handler installed with the shell: every front-end call of the program's own commands
// passes through here.
#include <span>

#include "app/command_table.h"
#include "shell/app.h"

namespace dorv {

// Routes a call by the command table: inline and wrapper bodies run now, on the calling (main)
// thread, and are answered before this returns; launches and tasks move the whole invocation into a
// detached task. Answers false, leaving the answer to the shell, for names not in the table.
bool dispatch_command(shell::App& app, shell::Invocation&& invocation);

// The same routing over another table, sorted by name (a tool or test that adds commands of its
// own). The invocation is left untouched when the name is not in it.
bool dispatch_from(std::span<const CommandEntry> table, shell::App& app, shell::Invocation&& invocation);

}  // namespace dorv
