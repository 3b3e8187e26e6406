/*
 * Asks the bot platform about chats on behalf of a stored account. Both queries load the account
 * first, so an unknown id fails before any request is sent. Discovery reduces the recent updates
 * to a list of distinct chats, while the target check joins two answers into one record. The text
 * rule for targets is separate from both and needs no network.
 */
#include "bots/bot_chats.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "common/strict_json.h"

namespace dorv {
namespace {

constexpr std::size_t kLongestTarget = 100;

bool is_target_character(char c) {
  // Written as explicit ranges, so the outcome doesn't depend on the locale, and bytes outside
  // ASCII are refused.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' || c == '_' || c == '-';
}

// A copy of the member, or null where it is absent.
Json member_or_null(const Json& object, std::string_view name) { return copy_or_null(json_member(object, name)); }

Json discovered_chat(std::int64_t id, const Json& chat) {
  Json name = "Chat";
  // A title that is missing or not a string falls back to first_name, and then to "Chat", so the
  // name is always a string.
  if (const Json* title = json_member(chat, "title"); title && title->is_string()) {
    name = *title;
  } else if (const Json* first_name = json_member(chat, "first_name"); first_name && first_name->is_string()) {
    name = *first_name;
  }
  // Members in ascending key order, as every answer of these commands has them.
  return Json{{"id", id}, {"name", std::move(name)}, {"type", member_or_null(chat, "type")}};
}

}  // namespace

Status validate_chat_target(std::string_view target) {
  // Checks form only, not whether the chat exists: "-100123" and "@my_channel" pass, while "my
  // channel" fails on the space.
  if (target.empty() || target.size() > kLongestTarget || !std::ranges::all_of(target, is_target_character)) {
    return failure("Use a chat ID or @channel username");
  }
  return {};
}

Result<Json> discover_bot_chats(TaskGate& gate, const StudioContext& context, const AppDataFolder& folder,
                                std::string_view id) {
  auto permit = gate.try_acquire();
  if (!permit) return failure("Stop the current task first");
  const Account account = TRY(require_bot_account(folder, id));
  const Json updates = TRY(bot_api_request(context, account, "getUpdates", Json{{"limit", 50}, {"timeout", 0}}));
  Json chats = Json::array();
  // An answer that isn't an array gives an empty list rather than a failure.
  if (!updates.is_array()) return chats;
  std::set<std::int64_t> listed;
  for (const Json& update : updates) {
    // Only messages count: channel posts, edits and membership changes are not looked at.
    const Json* chat = json_member(json_member(update, "message"), "chat");
    const Json* chat_id = json_member(chat, "id");
    // This one test also skips updates without a message or a chat; the chat pointer is
    // dereferenced further down only after an id was found in it.
    if (!chat_id) continue;
    auto number = read_json_integer<std::int64_t>(*chat_id);
    // insert reports false for an id already seen, so chats 5, 7, 5 are listed as 5, 7, with the
    // name taken from the first message. An id that can't be read as a 64-bit integer is skipped.
    if (!number || !listed.insert(*number).second) continue;
    chats.push_back(discovered_chat(*number, *chat));
  }
  return chats;
}

Result<Json> check_social_target(const StudioContext& context, const AppDataFolder& folder, std::string_view id,
                                 std::string_view target) {
  const Account account = TRY(require_bot_account(folder, id));
  // Tested before the first request, so a malformed target never reaches the platform.
  TRY(validate_chat_target(target));
  const Json chat = TRY(bot_api_request(context, account, "getChat", Json{{"chat_id", target}}));
  // The bot asks about itself: the user id is the one stored with its account, so the rights
  // returned are its own.
  const Json member =
      TRY(bot_api_request(context, account, "getChatMember", Json{{"chat_id", target}, {"user_id", account.bot_id}}));
  return Json{{"canDelete", member_or_null(member, "can_delete_messages")},
              {"canPost", member_or_null(member, "can_post_messages")},
              {"id", member_or_null(chat, "id")},
              {"status", member_or_null(member, "status")},
              {"title", member_or_null(chat, "title")},
              {"type", member_or_null(chat, "type")}};
}

}  // namespace dorv
