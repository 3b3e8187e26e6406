#pragma once
// The command bodies of the stored OAuth accounts.
#include "app/command_table.h"

namespace dorv {

Result<Json> oauth_connections_command(CommandCall& call);
Result<Json> connect_oauth_command(CommandCall& call);
Result<Json> disconnect_oauth_command(CommandCall& call);

}  // namespace dorv
