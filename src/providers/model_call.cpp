/*
 * Runs one model call from request to outcome: build, send once, read the answer, asking for the
 * caller's stop before building and after a failed send.
 */
#include "providers/model_call.h"

#include "providers/model_response.h"

namespace dorv {
namespace {

bool asked_to_stop(const std::function<bool()>& stopped) {
  if (!stopped) return false;
  try {
    return stopped();
  } catch (...) {
    return true;  // a predicate that cannot answer stops rather than letting the call run on
  }
}

}  // namespace

ModelCallOutcome call_model(HttpClient& http, const ModelCall& call, const SecretString& key,
                            std::function<bool()> stopped) {
  if (asked_to_stop(stopped)) return ModelCallStopped{};
  Fallible<HttpRequest, HttpFailure> request = build_model_request(call, key);
  if (!request) return network_failure();
  request->set_cancel(stopped);
  HttpOutcome outcome = http.send(*request);
  if (!outcome) {
    // The stop is asked again because a transfer may fail for another reason just as the caller
    // stops; the stop then wins over a network failure.
    if (outcome.error().kind == HttpFailureKind::Cancelled || asked_to_stop(stopped)) return ModelCallStopped{};
    return network_failure();
  }
  ModelOutcome read = read_model_response(call.provider, *outcome);
  if (!read) return std::move(read.error());
  return ModelAnswer{std::move(*read)};
}

}  // namespace dorv
