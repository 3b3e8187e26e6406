/*
 * Carries one bot call from account to answer. bot_api_request gathers the token, a new client and
 * the platform's base address, and stops at the first that fails, so nothing is sent until all
 * three are there. send_bot_method then adds the JSON body, and send_to_bot_method puts the token
 * into the address just before sending. The answer must be readable JSON first and an accepted
 * envelope second.
 */
#include "studio/bot_api.h"

#include <fmt/format.h>

#include "common/strict_json.h"
#include "common/web_addresses.h"
#include "vault/credential_vault.h"

namespace dorv {

Result<std::string_view> bot_api_base(const BotServiceName& service) {
  switch (service.platform()) {
    case BotPlatform::Telegram: return config::kTelegramBotApiBase;
    case BotPlatform::Bale: return config::kBaleBotApiBase;
    case BotPlatform::Unsupported: break;
  }
  return failure("Unsupported social connector");
}

Result<SecretString> bot_token(CredentialStore& store, std::string_view account_id) {
  auto token = read_secret(store, credential_service::kSocial, account_id);
  if (token) return std::move(*token);
  if (is_unreachable(token.error())) return failure("Credential vault unavailable");
  return failure("Reconnect this bot");
}

HttpOutcome send_to_bot_method(HttpClient& client, std::string_view base, std::string_view token,
                               std::string_view method, HttpRequest& request) {
  // Built in place, so that no buffer but the request's own ever holds the token.
  request.method = HttpMethod::Post;
  // The appends below add to what the string holds, so an address left in a reused request has to
  // go first.
  wipe(request.url);
  // The 4 is "/bot" and the 1 is "/": a 20-byte base, a 40-byte token and "getMe" need 70 bytes.
  // With less reserved, a growing string could leave part of the token in a freed buffer.
  request.url.reserve(base.size() + 4 + token.size() + 1 + method.size());
  request.url.append(base).append("/bot").append(token).append("/").append(method);
  HttpOutcome outcome = send_capped(client, request);
  wipe(request.url);
  return outcome;
}

Result<Json> send_bot_method(HttpClient& client, std::string_view base, std::string_view token, std::string_view method,
                             const Json& body) {
  HttpRequest request;
  request.set_json_body(body);
  return read_capped_response(send_to_bot_method(client, base, token, method, request));
}

Json copy_or_null(const Json* value) { return value ? *value : Json(nullptr); }

std::optional<Json> accepted_result(const Json& envelope) {
  const Json* ok = json_member(envelope, "ok");
  // The type check comes before get<bool>, so an `ok` of 1 or "true" counts as not accepted.
  if (!ok || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  return copy_or_null(json_member(envelope, "result"));
}

Result<Json> bot_api_request(const StudioContext& context, const Account& account, std::string_view method,
                             const Json& body) {
  SecretString token = TRY(bot_token(context.credentials, account.id));
  auto client = TRY(studio_client(context.http_settings));
  auto base = TRY(bot_api_base(account.service));
  Json envelope = TRY(send_bot_method(*client, base, token.view(), method, body));
  auto result = accepted_result(envelope);
  if (!result) {
    return failure(fmt::format("{} rejected {}. Check permissions and required fields; no automatic retry.",
                               account.service.name(), method));
  }
  return std::move(*result);
}

}  // namespace dorv
