#pragma once
// Publishing one text, or one generated picture with a caption, through a connected bot. It sends
// exactly what the user reviewed (nothing trimmed or formatted) and never sends twice on its own.
//
// Blocks (files, the credential store, the network): call it from a worker thread.
#include <optional>
#include <string_view>

#include "bots/social_accounts.h"
#include "common/json.h"
#include "common/result.h"
#include "common/task_control.h"
#include "images/image_folder.h"
#include "studio/bot_api.h"

namespace dorv {

inline constexpr std::size_t kMaxPostCharacters = 4096;
inline constexpr std::size_t kMaxCaptionCharacters = 1024;

struct SocialPost {
  std::string_view id;
  std::string_view target;
  std::string_view text;
  std::optional<std::string_view> image_path;  // a photo post whenever present, even empty
};

// `social_publish`: {"chatId","confirmed","messageId"} of the sent message. Holds the gate
// throughout ("Stop the current task first"); checks the target before the account; counts the
// text in code points (4,096 for a text, 1,024 for a caption; blank refused: "Enter text: max
// 4096 characters, or 1024 with an image").
Result<Json> social_publish(TaskGate& gate, const StudioContext& context, const AppDataFolder& folder,
                            const DownloadsLocator& downloads, const SocialPost& post);

}  // namespace dorv
