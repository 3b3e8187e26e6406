#pragma once
// A generated picture sent to a bot's service: posted to a chat with a caption, or set as a
// Telegram bot's own profile photo.
//
// Both block (the file, the credential store, the network): call them from a worker thread.
#include <optional>
#include <string_view>

#include "bots/social_accounts.h"
#include "common/json.h"
#include "common/result.h"
#include "common/task_control.h"
#include "images/image_folder.h"
#include "studio/bot_api.h"

namespace dorv {

// With a target, "sendPhoto" with chat_id, caption and the file's bytes unchanged; without one,
// "setMyProfilePhoto" with the picture made into a JPEG of at most 1,024 × 1,024. Answers the
// reply's `result` (null when it has none) when `ok` is true. Fails with "Cannot read image",
// "Image exceeds 10 MB upload limit", bot_token's messages, "Nothing was sent: a picture whose
// file name holds a line break or a tab …" for a post, the profile photo's messages,
// studio_client's and bot_api_base's, read_capped_response's, or "Photo operation rejected. Check
// size, permissions and format; no automatic retry." Nothing is retried.
Result<Json> bot_photo_request(const StudioContext& context, const Account& account, GeneratedImage& image,
                               std::optional<std::string_view> target, std::string_view caption);

// `set_bot_photo`: holds the gate ("Stop the current task first"), finds the account, refuses a
// Bale bot before the picture is looked at, checks the picture and uploads it. Answers "Bot profile
// photo updated".
Result<Json> set_bot_photo(TaskGate& gate, const StudioContext& context, const AppDataFolder& folder,
                           const DownloadsLocator& downloads, std::string_view id, std::string_view image_path);

}  // namespace dorv
