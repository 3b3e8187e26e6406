#pragma once
// Small synchronous commands that open a page for the user or sign this desktop out.
#include "app/command_table.h"

namespace dorv {

Result<Json> open_setup_link_command(CommandCall& call);
Result<Json> open_social_website_command(CommandCall& call);
Result<Json> social_signin_ready_command(CommandCall& call);
Result<Json> account_disconnect_command(CommandCall& call);
Result<Json> app_open_update_command(CommandCall& call);

}  // namespace dorv
