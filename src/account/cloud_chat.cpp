#include "account/cloud_chat.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/message_json.h"

#include "common/text.h"
#include "common/unicode_text.h"

namespace dorv {
namespace {

constexpr std::string_view kChatPath = "/api/desktop/chat";

bool is_id_character(char c) { return c == '-' || is_ascii_alphanumeric(static_cast<unsigned char>(c)); }

// Whether `value` nests arrays and objects more than `limit` deep, found without recursion: a value
// handed over inside the process is not bounded by the message reader, and copying or writing a
// deeper one would recurse once per level.
bool nested_deeper_than(const Json& value, std::size_t limit) {
  std::vector<std::pair<const Json*, std::size_t>> open{{&value, 1}};
  while (!open.empty()) {
    const auto [container, depth] = open.back();
    open.pop_back();
    if (!container->is_structured()) continue;
    if (depth > limit) return true;
    for (const Json& member : *container) open.emplace_back(&member, depth + 1);
  }
  return false;
}

}  // namespace

Status validate_conversation_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return failure(kInvalidConversation);
  if (!std::ranges::all_of(id, is_id_character)) return failure(kInvalidConversation);
  return {};
}

Result<Json> chat_load(const AccountContext& context, std::optional<std::string_view> id) {
  std::string path(kChatPath);
  if (id) {
    TRY(validate_conversation_id(*id));
    path.append("?id=").append(*id);
  }
  return account_call(context, "GET", path, nullptr, TokenUse::WithDeviceToken);
}

Result<Json> chat_save(const AccountContext& context, std::string_view id, std::string_view title,
                       const Json& messages) {
  TRY(validate_conversation_id(id));
  if (nested_deeper_than(messages, kMaxMessageDepth)) return failure(too_deep_message("chat_save"));
  Json body = Json::object();
  body["id"] = id;
  body["title"] = first_characters(title, kConversationTitleCharacters);
  body["messages"] = messages;
  return account_call(context, "PUT", kChatPath, &body, TokenUse::WithDeviceToken);
}

Result<Json> chat_delete(const AccountContext& context, std::string_view id) {
  TRY(validate_conversation_id(id));
  const Json body{{"id", id}};
  return account_call(context, "DELETE", kChatPath, &body, TokenUse::WithDeviceToken);
}

}  // namespace dorv
