#pragma once
// A Telegram bot's public name, description and the command menu that the exported bot worker
// answers to, set through three Bot API calls made one after the other. Bale bots are edited
// through that service's own BotFather and are refused here.
#include <string_view>

#include "bots/social_accounts.h"
#include "common/json.h"
#include "common/result.h"
#include "common/task_control.h"
#include "studio/bot_api.h"

namespace dorv {

// `configure_bot`: setMyName, setMyDescription, setMyCommands, in that order and for the default
// scope and language; the answer says how far they got. The name (1 to 64 characters, not blank)
// is sent as received, untrimmed; the description may be empty (at most 512 characters). Nothing
// is retried or undone, and nothing is stored. Holds the gate throughout.
Result<Json> configure_bot(TaskGate& gate, const StudioContext& context, const AppDataFolder& folder,
                           std::string_view id, std::string_view name, std::string_view description);

}  // namespace dorv
