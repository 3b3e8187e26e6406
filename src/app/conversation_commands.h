#pragma once
// The command bodies of the conversation: one request routed to a model, and carrying out the
// project it proposed once the user approves it.
#include "app/command_table.h"

namespace dorv {

Result<Json> ask_command(CommandCall& call);
Result<Json> approve_action_command(CommandCall& call);

}  // namespace dorv
