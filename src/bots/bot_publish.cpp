/*
 * Publishes one post to a chat, as a plain message or as a picture with a caption, and reduces the
 * service's reply to a small confirmation. The target and text are checked before anything is
 * sent, and both kinds of post share the code that builds the answer.
 */
#include "bots/bot_publish.h"

#include "bots/bot_chats.h"
#include "bots/bot_photo.h"
#include "common/unicode_text.h"

namespace dorv {
Result<Json> social_publish(TaskGate& gate, const StudioContext& context, const AppDataFolder& folder,
                            const DownloadsLocator& downloads, const SocialPost& post) {
  const auto permit = gate.try_acquire();
  if (!permit) return failure("Stop the current task first");
  TRY(validate_chat_target(post.target));
  const Account account = TRY(require_bot_account(folder, post.id));
  // The picture decides the limit: a text of 2,000 characters passes alone but is refused as a
  // caption.
  const std::size_t limit = post.image_path ? kMaxCaptionCharacters : kMaxPostCharacters;
  if (count_characters(post.text) > limit || is_blank(post.text)) {
    return failure("Enter text: max 4096 characters, or 1024 with an image");
  }

  Json sent;
  if (post.image_path) {
    GeneratedImage image = TRY(check_generated_image(downloads, *post.image_path));
    sent = TRY(bot_photo_request(context, account, image, post.target, post.text));
  } else {
    sent = TRY(bot_api_request(context, account, "sendMessage", Json{{"chat_id", post.target}, {"text", post.text}}));
  }
  // Members in ascending key order.
  Json answer = Json::object();
  // Taken from the reply, not from post.target; a missing id becomes null and the post still
  // counts as confirmed.
  answer["chatId"] = copy_or_null(json_member(json_member(sent, "chat"), "id"));
  answer["confirmed"] = true;
  answer["messageId"] = copy_or_null(json_member(sent, "message_id"));
  return answer;
}

}  // namespace dorv
