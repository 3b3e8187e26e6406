#pragma once
// What the studio's commands (the bots, the pictures) take from the running program.
#include "app/command_table.h"
#include "bots/social_accounts.h"
#include "studio/studio_client.h"

namespace dorv {

// The folder that holds the accounts file: the one the shell resolves for the application.
AppDataFolder app_data_folder(CommandCall& call);
// The runtime's credential store and the HTTP settings the studio's clients are built from.
StudioContext studio_context(Runtime& runtime);

}  // namespace dorv
