#pragma once
// The command body of the conversation: one request routed to a model.
#include "app/command_table.h"

namespace dorv {

Result<Json> ask_command(CommandCall& call);

}  // namespace dorv
