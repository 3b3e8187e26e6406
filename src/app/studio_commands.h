#pragma once
// The command bodies of the stored OAuth accounts and the connected bots.
#include "app/command_table.h"

namespace dorv {

Result<Json> oauth_connections_command(CommandCall& call);
Result<Json> connect_oauth_command(CommandCall& call);
Result<Json> disconnect_oauth_command(CommandCall& call);

Result<Json> social_accounts_command(CommandCall& call);
Result<Json> connect_social_command(CommandCall& call);
Result<Json> disconnect_social_command(CommandCall& call);
Result<Json> discover_bot_chats_command(CommandCall& call);
Result<Json> check_social_target_command(CommandCall& call);
Result<Json> configure_bot_command(CommandCall& call);

}  // namespace dorv
