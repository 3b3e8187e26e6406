#pragma once
// The seven model providers: their identity (kept in common, where the local databases read it), API
// base, and the headers that carry the user's key. Nothing here keeps state; the key comes from the
// caller for each request.
#include <chrono>
#include <functional>
#include <string_view>

#include "common/provider_identity.h"
#include "common/result.h"
#include "common/secret_string.h"
#include "platform/http_client.h"

namespace dorv {

// Gemini and Anthropic each speak their own request format; the rest share chat completions.
enum class RequestFamily { Gemini, Anthropic, OpenAiCompatible };

constexpr RequestFamily request_family(Provider provider) {
  switch (provider) {
    case Provider::Gemini: return RequestFamily::Gemini;
    case Provider::Anthropic: return RequestFamily::Anthropic;
    default: return RequestFamily::OpenAiCompatible;
  }
}

// The API host, e.g. "api.openai.com".
std::string_view provider_host(Provider provider);
// "https://" + host + the provider's path, without a trailing slash (DeepSeek sits at the root).
// Callers append a path that begins with "/".
std::string_view provider_base_url(Provider provider);

// True when the key can travel in a header value: no control character (tab included; no real key
// holds one) and no DEL. A key that fails this is refused before any request is built.
bool is_sendable_key(std::string_view key);

// Adds the key headers of the provider: Gemini "x-goog-api-key"; Anthropic "x-api-key" then
// "anthropic-version: 2023-06-01"; the others "Authorization: Bearer KEY". Each header that holds
// the key is flagged sensitive, so the HTTP layer never shows it and wipes it after use. The key is
// used unchanged. A key that is not sendable adds nothing and fails.
[[nodiscard]] Status provider_auth_headers(HttpRequest& request, Provider provider, const SecretString& key);
// The Gemini branch of provider_auth_headers on its own, for callers that always talk to Gemini.
[[nodiscard]] Status add_gemini_key_header(HttpRequest& request, const SecretString& key);

// The failure of a request whose key could not be put in a header: no request was built or sent.
HttpFailure unsendable_key_failure();

inline constexpr std::chrono::seconds kProviderRequestTimeout{10};

// One authenticated GET of base + `path`, bounded to 10 seconds, with no body and no headers beyond
// the key headers. Every HTTP status (401 and 500 included) is a response; only a transfer that
// produced no answer is a failure. `cancel`, polled while the transfer runs, drops it.
HttpOutcome provider_request(HttpClient& http, Provider provider, const SecretString& key, std::string_view path,
                             std::function<bool()> cancel = {});

}  // namespace dorv
