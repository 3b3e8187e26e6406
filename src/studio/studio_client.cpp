/*
 * Gives studio operations their client, their capped send and their reading of the answer. An
 * outcome from send_capped is meant for read_capped_response, which sorts it by how far the
 * request got: failed sends first, then the status, the size and the JSON. Each failure becomes a
 * fixed text, with at most the status number added.
 */
#include "studio/studio_client.h"

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/strict_json.h"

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
      // A 401 whose body broke off is still reported as HTTP 401, while a 200 cut short becomes an
      // invalid response.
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

HttpOutcome send_capped(HttpClient& client, HttpRequest& request) {
  // Replaces whatever limit the caller had set on the request.
  request.set_body_limit(kStudioResponseLimit);
  return client.send(request);
}

Result<Json> read_capped_response(const HttpOutcome& outcome) {
  if (!outcome) return read_failed_send(outcome.error());
  // Checked before size and content, so a 500 with an oversized or non-JSON body still shows as
  // HTTP 500.
  if (!is_success_status(outcome->status)) return failure(http_status_message(outcome->status));
  if (outcome->body_over_limit) return failure("Response too large");
  auto value = parse_json_strict(outcome->body_text());
  if (!value) return failure(kInvalidResponse);
  return std::move(*value);
}

}  // namespace dorv
