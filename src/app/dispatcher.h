#pragma once
// The command handler installed with the shell: every front-end call of the program's own commands
// passes through here.
#include "shell/app.h"

namespace dorv {

// Routes a call by the command table: inline and wrapper bodies run now, on the calling (main)
// thread, and are answered before this returns; launches and tasks move the whole invocation into a
// detached task. Answers false, leaving the answer to the shell, for names not in the table.
bool dispatch_command(shell::App& app, shell::Invocation&& invocation);

}  // namespace dorv
