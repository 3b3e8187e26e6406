/*
 * Sets a Telegram bot's name, description and command menu with three separate requests under one
 * gate permit. Both texts are checked before the first request, so a bad length changes nothing.
 * Each later failure is prefixed with what has already been updated, because the earlier changes
 * stay in place.
 */
#include "bots/bot_profile.h"

#include "common/unicode_text.h"

namespace dorv {
namespace {

constexpr std::size_t kLongestName = 64;
constexpr std::size_t kLongestDescription = 512;

// The menu of the exported worker's commands.
Json command_menu() {
  Json menu = Json::array();
  for (const auto& [command, description] : {
           std::pair{"start", "Welcome and help"},
           std::pair{"ask", "Ask the business assistant"},
           std::pair{"pause", "Owner: pause replies and scheduled posts"},
           std::pair{"resume", "Owner: resume"},
       }) {
    menu.push_back(Json{{"command", command}, {"description", description}});
  }
  return menu;
}

}  // namespace

Result<Json> configure_bot(TaskGate& gate, const StudioContext& context, const AppDataFolder& folder,
                           std::string_view id, std::string_view name, std::string_view description) {
  auto permit = gate.try_acquire();
  if (!permit) return failure("Stop the current task first");
  const Account account = TRY(require_bot_account(folder, id));
  if (account.service.platform() != BotPlatform::Telegram) {
    return failure(
        "Bale profile editing uses its BotFather interface; publishing and worker export are available here.");
  }
  // is_blank also catches the empty name, so only the upper bounds are counted: 64 characters pass
  // and 65 are refused. The description has no blank check, since it may be empty.
  if (is_blank(name) || count_characters(name) > kLongestName || count_characters(description) > kLongestDescription) {
    return failure("Name: 1\u201364 characters; description: up to 512");
  }
  // Nothing has been confirmed yet at this point, so a failure here goes out without a prefix.
  TRY(bot_api_request(context, account, "setMyName", Json{{"name", name}}));
  // The message says "not confirmed" rather than "unchanged": a request whose reply was lost may
  // still have taken effect.
  if (auto described = bot_api_request(context, account, "setMyDescription", Json{{"description", description}});
      !described) {
    return failure("Name updated; description not confirmed. " + described.error());
  }
  if (auto menu = bot_api_request(context, account, "setMyCommands", Json{{"commands", command_menu()}}); !menu) {
    return failure("Name and description updated; command menu not confirmed. " + menu.error());
  }
  return Json(
      "Bot name, description and command menu updated. Automatic replies require the exported worker to be "
      "running.");
}

}  // namespace dorv
