#pragma once
// The command bodies that reach the model providers: adding and re-checking a key, and the routing
// preview. Each builds the router's view of the runtime for its task.
#include "app/command_table.h"
#include "routing/router_context.h"

namespace dorv {

// The router's context over the runtime; events go to every window of `app` when one is given.
RouterContext router_context(Runtime& runtime, shell::App* app);

Result<Json> connect_key_command(CommandCall& call);
Result<Json> recheck_connection_command(CommandCall& call);
Result<Json> desktop_options_command(CommandCall& call);
Result<Json> routing_preview_command(CommandCall& call);

}  // namespace dorv
