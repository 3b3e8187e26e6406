#pragma once
// One model call: one request to one model of one connection, never retried, ending with the
// answer text, a classified failure, or "stopped" when the caller's stop came first.
#include <functional>
#include <string>
#include <variant>

#include "platform/http_client.h"
#include "providers/model_failure.h"
#include "providers/model_request.h"

namespace dorv {

struct ModelAnswer {
  std::string text;  // 1 to 99,999 bytes, exactly as the provider sent it
};

// The caller's stop predicate answered true: the transfer was dropped (or never started) and there
// is nothing to record.
struct ModelCallStopped {};

using ModelCallOutcome = std::variant<ModelAnswer, ModelFailure, ModelCallStopped>;

// Sends the call on `http` (its own limits are the only time limits) and reads the answer.
// `stopped` is polled while the transfer runs, every few tens of milliseconds, so a stop drops the
// request in flight promptly; pass e.g. [&] { return waiter.stopped(); }. A key that cannot be sent
// in a header is the "network" outcome and nothing is sent. Blocks: run it on a worker.
ModelCallOutcome call_model(HttpClient& http, const ModelCall& call, const SecretString& key,
                            std::function<bool()> stopped = {});

}  // namespace dorv
