// The refresh of a stored access token.
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/web_addresses.h"
#include "social/oauth_network.h"
#include "social/oauth_store.h"

namespace dorv {
namespace {

constexpr std::string_view kRefreshIncomplete = "Token refresh incomplete; reconnect";
constexpr std::string_view kLostRefresh = "Cannot securely store OAuth credentials. Reconnect this account.";

Result<std::string> token_endpoint(std::string_view provider) {
  if (provider == "youtube") return fmt::format("{}/token", config::kGoogleOAuthBase);
  if (provider == "x") return fmt::format("{}/2/oauth2/token", config::kXApiBase);
  return failure(kNoAdapter);
}

bool is_form_unreserved(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '*' ||
         byte == '-' || byte == '.' || byte == '_';
}

struct FormField {
  std::string_view name;
  std::string_view value;
};

// An application/x-www-form-urlencoded body. Reserved at its worst-case size (every byte written as
// %XX), so that the buffer holding the tokens never moves and leaves a copy behind.
std::vector<std::uint8_t> form_body(std::span<const FormField> fields) {
  std::size_t most = 0;
  for (const FormField& field : fields) most += 3 * (field.name.size() + field.value.size()) + 2;
  std::vector<std::uint8_t> body;
  body.reserve(most);
  constexpr std::string_view kHex = "0123456789ABCDEF";
  auto append = [&body, kHex](std::string_view text) {
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (is_form_unreserved(byte)) {
        body.push_back(byte);
      } else if (byte == ' ') {
        body.push_back('+');
      } else {
        body.push_back('%');
        body.push_back(static_cast<std::uint8_t>(kHex[byte >> 4]));
        body.push_back(static_cast<std::uint8_t>(kHex[byte & 0xF]));
      }
    }
  };
  for (const FormField& field : fields) {
    if (!body.empty()) body.push_back('&');
    append(field.name);
    body.push_back('=');
    append(field.value);
  }
  return body;
}

// The provider's `expires_in` in ms, when it is a non-negative whole number (written as an
// integer), capped at a day; an hour otherwise.
std::uint64_t token_lifetime_ms(const Json& answer) {
  const Json* expires_in = json_member(answer, "expires_in");
  std::optional<std::uint64_t> seconds;
  if (expires_in && expires_in->is_number_unsigned()) seconds = expires_in->get<std::uint64_t>();
  if (expires_in && expires_in->is_number_integer() && !expires_in->is_number_unsigned()) {
    const auto signed_seconds = expires_in->get<std::int64_t>();
    if (signed_seconds >= 0) seconds = static_cast<std::uint64_t>(signed_seconds);
  }
  if (!seconds) return kOAuthDefaultLifetimeMs;
  return std::min(*seconds, kOAuthMaxLifetimeSeconds) * 1000;
}

// Takes a string member's text into a secret, wiping the answer's copy.
std::optional<SecretString> take_string_member(Json& answer, std::string_view name) {
  if (!answer.is_object()) return std::nullopt;
  auto member = answer.find(name);
  if (member == answer.end() || !member->is_string()) return std::nullopt;
  return SecretString::take(member->get_ref<std::string&>());
}

}  // namespace

Result<Credentials> refresh_oauth_token(const OAuthContext& context, std::string_view provider) {
  Credentials record = TRY(load_oauth_credentials(context.credentials, provider));
  if (read_clock(context.clock) + kOAuthRefreshMarginMs < record.expires) return record;
  if (record.refresh_token.empty()) return failure("Authorization expired. Connect this account again.");
  std::string endpoint = TRY(token_endpoint(provider));

  // The client authenticates through the form alone: no Authorization header, and no secret at
  // all for a public client.
  std::array<FormField, 4> fields = {{
      {"grant_type", "refresh_token"},
      {"refresh_token", record.refresh_token.view()},
      {"client_id", record.client_id},
      {"client_secret", record.client_secret.view()},
  }};
  const std::size_t field_count = record.client_secret.empty() ? 3 : 4;

  auto client = TRY(oauth_client(context.http_settings));
  HttpRequest request(HttpMethod::Post, std::move(endpoint));
  request.set_body(form_body(std::span(fields).first(field_count)), "application/x-www-form-urlencoded");
  Json answer = TRY(send_oauth_request(*client, request));

  // An empty token would be stored as fresh for up to a day while every call with it fails, and
  // nothing could force a refresh before it expires: the stored record stays instead.
  auto access_token = take_string_member(answer, "access_token");
  auto refresh_token = take_string_member(answer, "refresh_token");
  if (!access_token || access_token->empty()) return failure(kRefreshIncomplete);
  record.access_token = std::move(*access_token);
  if (refresh_token) record.refresh_token = std::move(*refresh_token);
  record.expires = read_clock(context.clock) + token_lifetime_ms(answer);

  if (!store_oauth_credentials(context.credentials, record)) return failure(kLostRefresh);
  return record;
}

}  // namespace dorv
