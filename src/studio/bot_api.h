#pragma once
// The studio's network layer: its own HTTP client for each operation, the base address of each bot
// platform, a bot's token from the credential store, the one size-capped JSON reader of every
// studio answer, and one bot method call.
//
// Its messages are for a user who must decide whether to repeat something that may already have
// happened (a post, a paid picture): nothing here is ever retried, and no message holds a token,
// a request address or a response body.
//
// Every operation blocks (the credential store, the network): call them from a worker thread.
#include <cstddef>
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

namespace dorv {

// The most bytes of a studio answer that are read, declared or received.
inline constexpr std::size_t kStudioResponseLimit = 30'000'000;

// One connected Telegram or Bale bot. The token is never part of it.
struct Account {
  std::string id;          // a random version-4 UUID; also the user name of the token's entry
  BotServiceName service;  // "telegram" or "bale"
  std::string username;    // as the platform reported it, or "bot"
  std::int64_t bot_id = 0;

  bool operator==(const Account&) const = default;
};

// What a studio operation needs from the running program: the credential store and the HTTP
// settings its per-operation clients are built from.
struct StudioContext {
  CredentialStore& credentials;
  const HttpClientOptions& http_settings;
};

// A new client (120 s for a whole request, 10 s to connect, no redirects, no headers of its own)
// for one operation; nothing is pooled between operations. Fails with "Cannot create network
// client".
Result<std::shared_ptr<HttpClient>> studio_client(const HttpClientOptions& settings);

// The base address of "telegram" or "bale" (exactly those bytes); "Unsupported social connector"
// for any other name.
Result<std::string_view> bot_api_base(const BotServiceName& service);

// The token of a bot account (service "app.dorv.social", user name = the account's id). Fails
// with "Credential vault unavailable" when the entry cannot be opened and "Reconnect this bot"
// when no token can be read from it.
Result<SecretString> bot_token(CredentialStore& store, std::string_view account_id);

// Sends the request with the studio's response limit on it, so that neither a declared length nor
// a chunked or lying body past it is read into memory.
HttpOutcome send_capped(HttpClient& client, HttpRequest& request);

// The answer of one studio request as one JSON value. Fails with "Network outcome unknown. Check
// the target before trying again; no automatic publish retry." when the request may have gone out
// and no answer came, "Nothing was sent: …" when the client refused the request before sending
// it, "Service returned HTTP N. …" for a status outside 200 to 299 (the body unread), "Response
// too large" for a body past the limit and "Invalid service response" when the body is not one
// JSON value, or broke off or stalled after the answer's head.
Result<Json> read_capped_response(const HttpOutcome& outcome);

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
