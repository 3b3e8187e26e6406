/*
 * Declares the handlers that list, connect, disconnect, look up, check, configure and export
 * social bot accounts, all with the CommandBody signature so that table rows can point at them.
 */
#pragma once
// The command bodies of the connected bots.
#include "app/command_table.h"
#include "bots/social_accounts.h"
#include "studio/bot_api.h"

namespace dorv {

Result<Json> social_accounts_command(CommandCall& call);
Result<Json> connect_social_command(CommandCall& call);
Result<Json> disconnect_social_command(CommandCall& call);
Result<Json> discover_bot_chats_command(CommandCall& call);
Result<Json> check_social_target_command(CommandCall& call);
Result<Json> configure_bot_command(CommandCall& call);
Result<Json> export_bot_command(CommandCall& call);

}  // namespace dorv
