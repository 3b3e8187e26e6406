/*
 * Gives each operation its own HTTP client, sends one request through it and turns the outcome
 * into a JSON value or a message. fetch_account_identity runs the whole path: client, bearer
 * header, send_oauth_request, which hands its outcome to read_oauth_response, then a lookup in the
 * parsed answer. The calls share no state, but they do change what they are given: body bytes in
 * the request and the outcome are wiped on the way.
 */
#include "social/oauth_network.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "common/strict_json.h"
#include "common/web_addresses.h"
#include "studio/studio_client.h"

namespace dorv {
namespace {

constexpr std::string_view kInvalidResponse = "Invalid service response";

bool is_success_status(int status) { return status >= 200 && status <= 299; }

// The bytes are zeroed before clear(), which sets the size to 0 and would leave nothing to
// measure. OPENSSL_cleanse is used because a plain memset of memory that is not read again may be
// optimised away.
void wipe_bytes(std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

// A string member of an object, or nothing.
const std::string* string_member(const Json* value, std::string_view name) {
  const Json* member = json_member(value, name);
  if (!member || !member->is_string()) return nullptr;
  // Points into the Json itself, so the result must be copied before that value goes away.
  return &member->get_ref<const std::string&>();
}

}  // namespace

Result<std::shared_ptr<HttpClient>> oauth_client(const HttpClientOptions& settings) {
  HttpClientOptions options = settings;
  std::chrono::milliseconds limit = kOAuthRequestTimeout;
  // The shorter limit wins: a setting of 5 s gives 5 s for both request and connect, one of 60 s
  // gives 30 s and 10 s.
  if (options.total_timeout) limit = std::min(limit, *options.total_timeout);
  options.total_timeout = limit;
  options.connect_timeout = std::min<std::chrono::milliseconds>(limit, kOAuthConnectTimeout);
  auto client = HttpClient::create(std::move(options));
  if (!client) return failure("Network client unavailable");
  return client;
}

std::string oauth_status_message(int status) {
  return fmt::format(
      "Service returned HTTP {}. Check app registration, granted scopes, API access and account billing. No "
      "automatic publish retry.",
      status);
}

Result<Json> read_oauth_response(HttpOutcome& outcome) {
  if (!outcome) {
    // Once the answer's head is in, the service has answered, however its body then fared.
    const HttpFailure& failed = outcome.error();
    if (failed.stage != HttpFailureStage::BodyIncomplete) return failure(kOAuthOutcomeUnknown);
    if (!is_success_status(failed.status)) return failure(oauth_status_message(failed.status));
    return failure(kInvalidResponse);
  }
  if (!is_success_status(outcome->status)) {
    wipe_bytes(outcome->body);
    return failure(oauth_status_message(outcome->status));
  }
  std::optional<Json> value;
  // A body over the limit is not parsed; it leaves value empty and still passes through the wipe
  // below.
  if (!outcome->body_over_limit) {
    if (auto parsed = parse_json_strict(outcome->body_text())) value = std::move(*parsed);
  }
  // The body of a token answer holds the new tokens: nothing of it stays behind but the value.
  wipe_bytes(outcome->body);
  if (!value) return failure(kInvalidResponse);
  return std::move(*value);
}

Result<Json> send_oauth_request(HttpClient& client, HttpRequest& request) {
  HttpOutcome outcome = send_capped(client, request);
  // Wiped before the outcome is looked at, so a failed exchange clears it too. The request cannot
  // be sent a second time afterwards.
  if (request.body) wipe_bytes(*request.body);
  return read_oauth_response(outcome);
}

void add_bearer_token(HttpRequest& request, std::string_view access_token) {
  std::string value;
  // 7 is the length of "Bearer ": a 20-byte token reserves 27, so appending never reallocates and
  // leaves part of the token in a freed buffer.
  value.reserve(7 + access_token.size());
  value.append("Bearer ").append(access_token);
  request.add_sensitive_header("Authorization", std::move(value));
}

Result<std::string> fetch_account_identity(const OAuthContext& context, std::string_view provider,
                                           std::string_view access_token) {
  // Any name but "x" takes the YouTube path; the provider is not checked here.
  const bool x = provider == "x";
  std::string url = x ? fmt::format("{}/2/users/me", config::kXApiBase)
                      : fmt::format("{}/youtube/v3/channels?part=snippet&mine=true", config::kYouTubeDataApiBase);
  auto client = TRY(oauth_client(context.http_settings));
  HttpRequest request(HttpMethod::Get, std::move(url));
  add_bearer_token(request, access_token);
  const Json answer = TRY(send_oauth_request(*client, request));

  if (x) {
    const std::string* username = string_member(json_member(answer, "data"), "username");
    if (!username) return failure("X account identity unavailable");
    return *username;
  }
  const Json* items = json_member(answer, "items");
  // The emptiness check must come before (*items)[0], which is undefined on an empty array.
  if (!items || !items->is_array() || items->empty()) return std::string(kYouTubeWithoutChannel);
  const std::string* title = string_member(json_member((*items)[0], "snippet"), "title");
  if (!title) return std::string(kYouTubeWithoutChannel);
  return *title;
}

}  // namespace dorv
