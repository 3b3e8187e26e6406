#pragma once
// The bots' part of the studio's network layer: the base address of each bot platform, a bot's
// token from the credential store, and one bot method call, over the studio's client
// (studio/studio_client.h), whose messages and rules they share.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/secret_string.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "studio/bot_service_name.h"
#include "studio/studio_client.h"

namespace dorv {

// One connected Telegram or Bale bot. The token is never part of it.
struct Account {
  std::string id;          // a random version-4 UUID; also the user name of the token's entry
  BotServiceName service;  // "telegram" or "bale"
  std::string username;    // as the platform reported it, or "bot"
  std::int64_t bot_id = 0;

  bool operator==(const Account&) const = default;
};

// The base address of "telegram" or "bale" (exactly those bytes); "Unsupported social connector"
// for any other name.
Result<std::string_view> bot_api_base(const BotServiceName& service);

// The token of a bot account (service "app.dorv.social", user name = the account's id). Fails
// with "Credential vault unavailable" when the entry cannot be opened and "Reconnect this bot"
// when no token can be read from it.
Result<SecretString> bot_token(CredentialStore& store, std::string_view account_id);

// POSTs the prepared request (its body or form parts as they are) to base + "/bot" + token + "/" +
// method with the studio's response limit. The address, which holds the token, is wiped once sent.
// For the uploads, whose multipart bodies do not go through bot_api_request.
HttpOutcome send_to_bot_method(HttpClient& client, std::string_view base, std::string_view token,
                               std::string_view method, HttpRequest& request);

// POSTs `body` as JSON to base + "/bot" + token + "/" + method and reads the answer with
// read_capped_response. The address, which holds the token, is wiped once sent. For the connect
// command's getMe, which has no account yet; bot_api_request is the call for everything else.
Result<Json> send_bot_method(HttpClient& client, std::string_view base, std::string_view token, std::string_view method,
                             const Json& body);

// A copy of a looked-up member, or null where it is absent.
Json copy_or_null(const Json* value);

// The envelope's `result` (null when it has none) when its `ok` is the boolean true; nothing for an
// answer the platform did not accept.
std::optional<Json> accepted_result(const Json& envelope);

// One bot method call for an account (only its id and service are used): the token, a new client,
// the service's base, the call, and the envelope's `result` (null when it has none) when `ok` is
// the boolean true. Fails with the messages above, or "<service> rejected <method>. Check
// permissions and required fields; no automatic retry." when the platform did not accept the
// call (what it says about why is never read).
Result<Json> bot_api_request(const StudioContext& context, const Account& account, std::string_view method,
                             const Json& body);

}  // namespace dorv
