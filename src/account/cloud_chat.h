#pragma once
// Conversations kept in the user's account: a thin, checking pass-through to the account service.
// The commands check the conversation id, shape the request and hand back the service's answer
// unchanged; nothing is kept on this computer and nothing is retried.
//
// Every call blocks (the credential store, the network): call them from a worker thread.
#include <optional>
#include <string_view>

#include "account/account_client.h"
#include "common/json.h"
#include "common/result.h"

namespace dorv {

inline constexpr std::string_view kInvalidConversation = "Invalid conversation";
inline constexpr std::size_t kConversationTitleCharacters = 80;

// 8 to 64 bytes, each an ASCII letter, an ASCII digit or '-'. Ids go into a query unescaped, which
// this rule makes safe.
Status validate_conversation_id(std::string_view id);

// The service's default answer without an id (right after pairing), or that conversation.
Result<Json> chat_load(const AccountContext& context, std::optional<std::string_view> id);
// Sends {id, title cut to 80 characters, messages as given}.
Result<Json> chat_save(const AccountContext& context, std::string_view id, std::string_view title,
                       const Json& messages);
Result<Json> chat_delete(const AccountContext& context, std::string_view id);

}  // namespace dorv
