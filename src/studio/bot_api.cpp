#include "studio/bot_api.h"

#include <fmt/format.h>

#include "common/strict_json.h"
#include "common/web_addresses.h"
#include "vault/credential_vault.h"

namespace dorv {
namespace {

constexpr std::string_view kNetworkOutcomeUnknown =
    "Network outcome unknown. Check the target before trying again; no automatic publish retry.";
constexpr std::string_view kNothingSent = "Nothing was sent: the request was refused before it left this computer.";
constexpr std::string_view kInvalidResponse = "Invalid service response";

std::string http_status_message(int status) {
  return fmt::format(
      "Service returned HTTP {}. Check token, permissions and quota. Raw response is withheld to protect secrets.",
      status);
}

bool is_success_status(int status) { return status >= 200 && status <= 299; }

// Only a request that may have reached the service leaves its outcome unknown. Once the answer's
// head is in, the service has answered, however its body then fared.
Result<Json> read_failed_send(const HttpFailure& failed) {
  switch (failed.stage) {
    case HttpFailureStage::NotSent: return failure(kNothingSent);
    case HttpFailureStage::BodyIncomplete:
      if (!is_success_status(failed.status)) return failure(http_status_message(failed.status));
      return failure(kInvalidResponse);
    case HttpFailureStage::NoAnswer: break;
  }
  return failure(kNetworkOutcomeUnknown);
}

}  // namespace

Result<std::shared_ptr<HttpClient>> studio_client(const HttpClientOptions& settings) {
  auto client = HttpClient::create(settings);
  if (!client) return failure("Cannot create network client");
  return client;
}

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
  if (token.error() == CredentialFault::Unavailable) return failure("Credential vault unavailable");
  return failure("Reconnect this bot");
}

HttpOutcome send_capped(HttpClient& client, HttpRequest& request) {
  request.set_body_limit(kStudioResponseLimit);
  return client.send(request);
}

Result<Json> read_capped_response(const HttpOutcome& outcome) {
  if (!outcome) return read_failed_send(outcome.error());
  if (!is_success_status(outcome->status)) return failure(http_status_message(outcome->status));
  if (outcome->body_over_limit) return failure("Response too large");
  auto value = parse_json_strict(outcome->body_text());
  if (!value) return failure(kInvalidResponse);
  return std::move(*value);
}

HttpOutcome send_to_bot_method(HttpClient& client, std::string_view base, std::string_view token,
                               std::string_view method, HttpRequest& request) {
  // Built in place, so that no buffer but the request's own ever holds the token.
  request.method = HttpMethod::Post;
  wipe(request.url);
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
