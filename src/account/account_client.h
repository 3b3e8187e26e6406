#pragma once
// The one way pairing and chat storage talk to the account service: a new HTTP client for each
// call (18 s for the whole request, no redirects), the device token as a bearer token when the call
// needs it, and every answer turned into a JSON value or one sentence for the user. Nothing is
// retried, and no message ever holds the token.
//
// Every call blocks (the credential store, the network): call them from a worker thread.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"

namespace dorv {

inline constexpr std::chrono::seconds kAccountCallTimeout{18};
// An answer past this size is not a service answer; it reads as one that cannot be parsed.
inline constexpr std::size_t kAccountResponseLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kAccountErrorCharacters = 400;
inline constexpr std::string_view kSignInFirst = "Open Dorv account and sign in before starting a task.";
inline constexpr std::string_view kAccountUnreachable =
    "Cannot reach your Dorv account. Check your internet connection; access is not granted offline.";

enum class TokenUse { Without, WithDeviceToken };

// What an account call needs from the running program.
struct AccountContext {
  CredentialStore& credentials;
  // The settings the runtime's own client was built with (the harness's connect-to and test CA).
  const HttpClientOptions& http_settings;
  // The service's https origin: scheme and host, no path, no trailing slash.
  std::string_view base_url;
};

// Options for a client built for one call: `limit` bounds the whole request, connecting included
// (the runtime's settings may ask for less).
HttpClientOptions one_call_client_options(const HttpClientOptions& settings, std::chrono::milliseconds limit);

// "Dorv account service is not configured yet. Visit <host> for launch status."
std::string account_not_configured_message(std::string_view base_url);

// `method` "GET", "PUT" and "DELETE" (exactly) choose those methods; any other text sends a POST.
// A GET carries no body; the others carry `body`, or {} without one.
Result<Json> account_call(const AccountContext& context, std::string_view method, std::string_view path,
                          const Json* body, TokenUse token);

// account_call with "GET" when there is no body and "POST" when there is.
Result<Json> account_request(const AccountContext& context, std::string_view path, const Json* body, TokenUse token);

}  // namespace dorv
