#pragma once
// The command bodies of the stored OAuth accounts and the posts made through them.
#include "app/command_table.h"
#include "social/oauth_network.h"

namespace dorv {

// The runtime's credential store, HTTP settings and clock, for the OAuth calls.
OAuthContext oauth_context(Runtime& runtime);

Result<Json> oauth_connections_command(CommandCall& call);
Result<Json> connect_oauth_command(CommandCall& call);
Result<Json> disconnect_oauth_command(CommandCall& call);
Result<Json> inspect_oauth_command(CommandCall& call);
Result<Json> publish_x_command(CommandCall& call);

}  // namespace dorv
