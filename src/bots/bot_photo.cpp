/*
 * Uploads a generated picture to a bot's service as a multipart form, the presence of a target
 * choosing between a chat post and the bot's profile photo. bot_photo_request takes no gate
 * itself, so set_bot_photo acquires one and keeps it until the upload has ended.
 */
#include "bots/bot_photo.h"

#include "bots/profile_photo.h"
#include "common/text.h"

namespace dorv {
namespace {

constexpr std::string_view kUnsendableFileName =
    "Nothing was sent: a picture whose file name holds a line break or a tab cannot be uploaded. Rename the file "
    "and try again.";

}  // namespace

Result<Json> bot_photo_request(const StudioContext& context, const Account& account, GeneratedImage& image,
                               std::optional<std::string_view> target, std::string_view caption) {
  // Read before the token is fetched, so a picture that is unreadable or too large fails without a
  // look into the credential store.
  auto bytes = TRY(read_generated_image(image, kMaxPhotoFileBytes, "Image exceeds 10 MB upload limit"));
  const SecretString token = TRY(bot_token(context.credentials, account.id));
  HttpRequest request;
  request.method = HttpMethod::Post;
  std::string_view method;
  if (target) {
    method = "sendPhoto";
    const std::string file_name = image.path.filename().string();
    // Such a name cannot travel in the form's headers; the user must learn that nothing went out.
    if (has_ascii_control(file_name)) return failure(kUnsendableFileName);
    request.multipart = photo_post_form(*target, caption, file_name, std::move(bytes));
  } else {
    // The caption is unused on this path, and the picture is prepared before a client exists, so a
    // failed conversion sends nothing.
    method = "setMyProfilePhoto";
    request.multipart = profile_photo_form(TRY(prepare_profile_photo(bytes)));
  }
  const auto client = TRY(studio_client(context.http_settings));
  const std::string_view base = TRY(bot_api_base(account.service));
  const Json envelope = TRY(read_capped_response(send_to_bot_method(*client, base, token.view(), method, request)));
  // An envelope without an accepted result becomes one fixed sentence; a failed transfer has
  // already returned through TRY with its own message.
  auto result = accepted_result(envelope);
  if (!result) return failure("Photo operation rejected. Check size, permissions and format; no automatic retry.");
  return std::move(*result);
}

Result<Json> set_bot_photo(TaskGate& gate, const StudioContext& context, const AppDataFolder& folder,
                           const DownloadsLocator& downloads, std::string_view id, std::string_view image_path) {
  const auto permit = gate.try_acquire();
  if (!permit) return failure("Stop the current task first");
  const Account account = TRY(require_bot_account(folder, id));
  if (account.service.platform() != BotPlatform::Telegram) {
    return failure("Bale profile photo must be configured through its BotFather interface");
  }
  GeneratedImage image = TRY(check_generated_image(downloads, image_path));
  // No target selects the profile photo. The reply's result is dropped, and TRY only passes a
  // failure on.
  TRY(bot_photo_request(context, account, image, std::nullopt, ""));
  return Json("Bot profile photo updated");
}

}  // namespace dorv
