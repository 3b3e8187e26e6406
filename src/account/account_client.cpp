/*
 * Turns one call to the account service into either a JSON value or one sentence for the user.
 * Each call builds its own time-limited client, shapes the request, adds the stored device token
 * when asked, and sends once. The outcome is then sorted into a transport failure, an unreadable
 * body, a success or an error reported by the service. No state is kept here between calls; the
 * settings, the credential store and the base address come from the caller's context.
 */
#include "account/account_client.h"

#include <fmt/format.h>

#include <optional>

#include "account/account_vault_entry.h"
#include "common/unicode_text.h"

namespace dorv {
namespace {

HttpMethod method_of(std::string_view method) {
  if (method == "GET") return HttpMethod::Get;
  if (method == "PUT") return HttpMethod::Put;
  if (method == "DELETE") return HttpMethod::Delete;
  return HttpMethod::Post;
}

std::string_view host_of(std::string_view origin) {
  const std::size_t scheme = origin.find("://");
  return scheme == std::string_view::npos ? origin : origin.substr(scheme + 3);
}

}  // namespace

HttpClientOptions one_call_client_options(const HttpClientOptions& settings, std::chrono::milliseconds limit) {
  HttpClientOptions options = settings;
  // The shorter limit wins: with 18 s passed in and 5 s in the settings, both the total and the
  // connect timeout become 5 s.
  if (options.total_timeout) limit = std::min(limit, *options.total_timeout);
  options.total_timeout = limit;
  options.connect_timeout = limit;
  return options;
}

std::string account_not_configured_message(std::string_view base_url) {
  return fmt::format("Dorv account service is not configured yet. Visit {} for launch status.", host_of(base_url));
}

Result<Json> account_call(const AccountContext& context, std::string_view method, std::string_view path,
                          const Json* body, TokenUse token) {
  auto client = HttpClient::create(one_call_client_options(context.http_settings, kAccountCallTimeout));
  if (!client) return failure("Account client unavailable");

  HttpRequest request(method_of(method), std::string(context.base_url).append(path));
  if (request.method != HttpMethod::Get) request.set_json_body(body ? *body : Json::object());
  if (token == TokenUse::WithDeviceToken) {
    const AccountVaultEntry entry = TRY(account_vault_entry(context.credentials));
    auto stored = entry.read();
    // Any read fault, a missing token included, ends the call here, before anything is sent.
    if (!stored) return failure(kSignInFirst);
    // Built in place, so that only the request's own (wiped) header holds the token.
    std::string value;
    // 7 is the length of "Bearer ", so neither append has to reallocate.
    value.reserve(7 + stored->size());
    value.append("Bearer ").append(stored->view());
    request.add_sensitive_header("Authorization", std::move(value));
  }
  request.set_body_limit(kAccountResponseLimit);

  const HttpOutcome outcome = (*client)->send(request);
  if (!outcome) {
    if (outcome.error().stage == HttpFailureStage::BodyIncomplete) {
      return failure(account_not_configured_message(context.base_url));
    }
    return failure(kAccountUnreachable);
  }
  const bool success = outcome->status >= 200 && outcome->status <= 299;
  // The body is judged before the status: a 500 whose body does not parse gets the not-configured
  // message, not the general error below.
  std::optional<Json> value = outcome->body_over_limit ? std::nullopt : outcome->body_json();
  if (!value) return failure(account_not_configured_message(context.base_url));
  if (success) return std::move(*value);

  const Json* error = json_member(*value, "error");
  if (!error || !error->is_string()) return failure("Account access could not be verified.");
  return failure(std::string(first_characters(error->get_ref<const std::string&>(), kAccountErrorCharacters)));
}

Result<Json> account_request(const AccountContext& context, std::string_view path, const Json* body, TokenUse token) {
  return account_call(context, body ? "POST" : "GET", path, body, token);
}

}  // namespace dorv
