/*
 * Looks up where each provider lives and puts the user's key into the headers of a request. Host
 * and base URL come from one constant table; provider_request joins base and path, adds the key
 * headers, sets the timeout and the cancel callback, and sends. The key is tested before a request
 * is built, so a refused key ends in an error with nothing sent.
 */
#include "providers/provider.h"

#include <fmt/format.h>

#include <string>

namespace dorv {
namespace {

// A row does not name its provider: its position alone ties it to one, so a row out of order would
// send a key to another provider's host.
struct ProviderEntry {
  std::string_view host;
  std::string_view base_url;
};

// Indexed by ordinal.
constexpr std::array<ProviderEntry, kProviderCount> kProviderTable = {{
    {"generativelanguage.googleapis.com", "https://generativelanguage.googleapis.com/v1beta"},
    {"api.groq.com", "https://api.groq.com/openai/v1"},
    {"openrouter.ai", "https://openrouter.ai/api/v1"},
    {"api.openai.com", "https://api.openai.com/v1"},
    {"api.anthropic.com", "https://api.anthropic.com/v1"},
    {"api.deepseek.com", "https://api.deepseek.com"},
    {"api.x.ai", "https://api.x.ai/v1"},
}};

// The modulo keeps the index inside the table: an ordinal past the end wraps round to a row
// instead of reading beyond the array.
const ProviderEntry& entry(Provider provider) { return kProviderTable[ordinal(provider) % kProviderCount]; }

// The key header is built inside the header's own buffer: no temporary copy of the key is left
// behind in freed memory.
void add_key_header(HttpRequest& request, std::string_view name, std::string_view prefix, std::string_view key) {
  HttpHeader& header = request.headers.emplace_back(std::string(name), std::string(), HeaderSecrecy::Sensitive);
  // Room for the whole value is taken first, because an append that had to grow the buffer would
  // free the old one with part of the key in it.
  header.value.reserve(prefix.size() + key.size());
  header.value.append(prefix).append(key);
}

}  // namespace

std::string_view provider_host(Provider provider) { return entry(provider).host; }
std::string_view provider_base_url(Provider provider) { return entry(provider).base_url; }

bool is_sendable_key(std::string_view key) {
  for (char c : key) {
    // Where char is signed, a byte such as 0xC3 would be negative and fall below 0x20; as unsigned
    // it is 195 and passes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

HttpFailure unsendable_key_failure() {
  return HttpFailure{HttpFailureKind::Other, "The API key cannot be sent in a request header",
                     HttpFailureStage::NotSent};
}

Status provider_auth_headers(HttpRequest& request, Provider provider, const SecretString& secret) {
  const std::string_view key = secret.view();
  // Tested before the switch, so a refused key leaves the request unchanged.
  if (!is_sendable_key(key)) return failure(unsendable_key_failure().message);
  switch (provider) {
    case Provider::Gemini: add_key_header(request, "x-goog-api-key", "", key); break;
    case Provider::Anthropic:
      add_key_header(request, "x-api-key", "", key);
      request.add_header("anthropic-version", "2023-06-01");
      break;
    default: add_key_header(request, "Authorization", "Bearer ", key); break;
  }
  return {};
}

Status add_gemini_key_header(HttpRequest& request, const SecretString& key) {
  return provider_auth_headers(request, Provider::Gemini, key);
}

HttpOutcome provider_request(HttpClient& http, Provider provider, const SecretString& key, std::string_view path,
                             std::function<bool()> cancel) {
  if (!is_sendable_key(key.view())) return std::unexpected(unsendable_key_failure());
  HttpRequest request(HttpMethod::Get, fmt::format("{}{}", provider_base_url(provider), path));
  if (!provider_auth_headers(request, provider, key)) return std::unexpected(unsendable_key_failure());
  request.set_timeout(kProviderRequestTimeout);
  request.set_cancel(std::move(cancel));
  return http.send(request);
}

}  // namespace dorv
