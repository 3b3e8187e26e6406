#pragma once
// Where a connected bot may post: the chats it has heard from lately, what the platform says of a
// destination and of the bot's rights there, and the rule for the destination texts the program
// accepts at all (publishing and the bot export apply it too).
#include <string_view>

#include "bots/social_accounts.h"
#include "common/json.h"
#include "common/result.h"
#include "common/task_control.h"
#include "studio/bot_api.h"

namespace dorv {

// A numeric chat id (negative for groups and channels) or a public "@username": 1 to 100 bytes of
// ASCII letters, digits, "@", "_" and "-", taken as it is. Fails with "Use a chat ID or @channel
// username".
Status validate_chat_target(std::string_view target);

// `discover_bot_chats`: the chats of the bot's recent messages, each once, in the order of its
// first message: [{"id","name","type"}]. Asks getUpdates for at most 50 updates without long
// polling and without an offset, so nothing is confirmed to the platform and a later discovery
// sees the same updates. Holds the gate throughout ("Stop the current task first").
Result<Json> discover_bot_chats(TaskGate& gate, const StudioContext& context, const AppDataFolder& folder,
                                std::string_view id);

// `check_social_target`: what getChat says of the target and getChatMember of the bot in it,
// copied unjudged as {"canDelete","canPost","id","status","title","type"} (null where the platform
// said nothing). Takes no gate; a failed getChat ends it before getChatMember.
Result<Json> check_social_target(const StudioContext& context, const AppDataFolder& folder, std::string_view id,
                                 std::string_view target);

}  // namespace dorv
