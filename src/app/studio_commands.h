#pragma once
// The command bodies of the stored OAuth accounts and the connected bots.
#include "app/command_table.h"
#include "bots/social_accounts.h"
#include "social/oauth_network.h"
#include "studio/bot_api.h"

namespace dorv {

// The folder that holds the accounts file: the one the shell resolves for the application.
AppDataFolder app_data_folder(CommandCall& call);
// The runtime's credential store and the HTTP settings the studio's clients are built from.
StudioContext studio_context(Runtime& runtime);
// The same for the OAuth calls, with the runtime's clock.
OAuthContext oauth_context(Runtime& runtime);

Result<Json> oauth_connections_command(CommandCall& call);
Result<Json> connect_oauth_command(CommandCall& call);
Result<Json> disconnect_oauth_command(CommandCall& call);
Result<Json> inspect_oauth_command(CommandCall& call);
Result<Json> publish_x_command(CommandCall& call);

Result<Json> social_accounts_command(CommandCall& call);
Result<Json> connect_social_command(CommandCall& call);
Result<Json> disconnect_social_command(CommandCall& call);
Result<Json> discover_bot_chats_command(CommandCall& call);
Result<Json> check_social_target_command(CommandCall& call);
Result<Json> configure_bot_command(CommandCall& call);
Result<Json> export_bot_command(CommandCall& call);

}  // namespace dorv
