#pragma once
// `export_bot`: a connected bot and the owner's set-up become a standalone bot package in the
// user's Downloads folder. The package is only written: nothing is started, opened or deployed, no
// bot service is called, and neither the bot's token nor any AI key is read or written.
#include <string_view>

#include "bots/bot_package.h"
#include "bots/social_accounts.h"
#include "common/json.h"
#include "common/result.h"
#include "common/task_control.h"
#include "common/uuid.h"
#include "studio/downloads.h"

namespace dorv {

inline constexpr std::string_view kBotPackageCreated =
    "Package created; NOT deployed or running. Tokens are intentionally excluded. Open README-FA.html for "
    "local/server setup.";

// Reads `config` strictly first (its refusal names the key), then takes the gate without waiting
// ("Stop the current task first") and holds it to the end, finds the bot, checks the set-up, finds
// Downloads ("Downloads unavailable") and writes the package there (bot_package.h). Answers the
// folder's full path, a line feed and kBotPackageCreated. The folder's name is drawn from
// `new_uuid`.
Result<Json> export_bot(TaskGate& gate, const AppDataFolder& folder, const DownloadsLocator& downloads,
                        std::string_view id, const Json& config, const UuidSource& new_uuid = random_uuid_v4);

}  // namespace dorv
