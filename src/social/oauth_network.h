#pragma once
// The network side of the stored OAuth accounts: the client of every OAuth and social-API call, the
// reader that turns one exchange into a JSON value or a message, the refresh of an access token
// that has expired or is about to, and the question who the connected account is.
//
// Every call goes straight to the provider over HTTPS and nothing is retried: an exchange whose
// answer was lost may still have taken effect there, and the messages say so. No message holds a
// token, a client secret, a request address or a response body.
//
// Every operation blocks (the credential store, the network): call them from a worker thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "social/oauth_store.h"

namespace dorv {

inline constexpr std::chrono::seconds kOAuthRequestTimeout{30};
inline constexpr std::chrono::seconds kOAuthConnectTimeout{10};
// A record is fresh while now + this margin is earlier than its `expires`.
inline constexpr std::uint64_t kOAuthRefreshMarginMs = 30'000;
// A provider's `expires_in` is capped at a day; without a usable one a token lasts an hour.
inline constexpr std::uint64_t kOAuthMaxLifetimeSeconds = 86'400;
inline constexpr std::uint64_t kOAuthDefaultLifetimeMs = 3'600'000;

inline constexpr std::string_view kOAuthOutcomeUnknown =
    "OAuth/API network outcome unknown. No automatic retry; check your account before repeating a publication.";
inline constexpr std::string_view kYouTubeWithoutChannel = "Authorized YouTube account; no channel returned";

// What the OAuth operations need from the running program.
struct OAuthContext {
  CredentialStore& credentials;
  // The settings the runtime's own client was built with (the harness's connect-to and test CA).
  const HttpClientOptions& http_settings;
  // The current time in ms since 1970; empty reads now_ms.
  Clock clock = {};
};

// A new client for one operation: 30 s for the whole request, 10 s to connect, no redirects. The
// harness may ask for a shorter whole-request limit. Fails with "Network client unavailable".
Result<std::shared_ptr<HttpClient>> oauth_client(const HttpClientOptions& settings);

// "Service returned HTTP N. Check app registration, …" for a status outside 200 to 299.
std::string oauth_status_message(int status);

// The answer of one exchange as one JSON value. Fails with kOAuthOutcomeUnknown when no answer
// arrived, the status message when the status lies outside 200 to 299 (the body unread), and
// "Invalid service response" when the body cannot be read whole or is not one JSON value (an empty
// body, one past the studio's size limit). The body's bytes are wiped once read.
Result<Json> read_oauth_response(HttpOutcome& outcome);

// Sends the request with the studio's response limit and reads the answer with
// read_oauth_response. The request's body is wiped once sent.
Result<Json> send_oauth_request(HttpClient& client, HttpRequest& request);

// The provider's record with an access token that is fresh: the stored one unchanged when it is
// (no request is made), else a renewed one, stored in place of the old. Fails with the store's
// messages (see oauth_store.h), "Authorization expired. Connect this account again." (nothing to
// refresh with), the messages of read_oauth_response, "Token refresh incomplete; reconnect" (no
// usable access token in the answer; the stored record stays) and "Cannot securely store OAuth
// credentials. Reconnect this account." (the renewed record could not be stored: a provider that
// rotates refresh tokens has already retired the stored one).
Result<Credentials> refresh_oauth_token(const OAuthContext& context, std::string_view provider);

// Who the token's account is: the X user name (without "@"), or the YouTube channel's title, or
// kYouTubeWithoutChannel for an account without one (which is not a failure). Fails with the
// messages of oauth_client and read_oauth_response, and "X account identity unavailable".
Result<std::string> fetch_account_identity(const OAuthContext& context, std::string_view provider,
                                           std::string_view access_token);

// An Authorization header's value, "Bearer " and the token, built in place so that no buffer but
// the request's own (wiped) header holds the token.
void add_bearer_token(HttpRequest& request, std::string_view access_token);

}  // namespace dorv
