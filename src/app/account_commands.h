#pragma once
// The account commands: pairing this desktop with the account service, whether it is paired, and
// the conversations kept in the account, and whether the service publishes a newer release.
#include "app/command_table.h"

namespace dorv {

Result<Json> account_start_command(CommandCall& call);
Result<Json> account_poll_command(CommandCall& call);
// {"paired": true|false} from the credential store alone: no network call, never the token.
Result<Json> account_status_command(CommandCall& call);
Result<Json> chat_load_command(CommandCall& call);
Result<Json> chat_save_command(CommandCall& call);
Result<Json> chat_delete_command(CommandCall& call);
Result<Json> app_release_command(CommandCall& call);

}  // namespace dorv
