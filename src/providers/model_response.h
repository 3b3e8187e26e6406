#pragma once
// The second half of a model call: turning what came back into the answer text or a classified
// failure with its retry delay and its message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "providers/model_failure.h"
#include "providers/provider.h"

namespace dorv {

inline constexpr std::uint64_t kDefaultRetrySeconds = 60;
inline constexpr std::uint64_t kMaxRetrySeconds = 86'400;

// The seconds of a "retry-after" header in its delay form: digits only, one leading "+" allowed,
// fitting 64 bits. A date, a sign, spaces or anything else gives nothing.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// A failed (non-2xx) answer: its category, retry delay R (1 to 86,400), status and message.
// `body` may be anything; text that is not JSON counts as an empty error.
ModelFailure classify_failed_response(Provider provider, int status, std::optional<std::string_view> retry_after,
                                      std::string_view body);

// Any answer that arrived: a 2xx is read for its text (one whose body went past the call's limit is
// the too-large "response" failure), every other status is classified.
ModelOutcome read_model_response(Provider provider, const HttpResponse& response);

}  // namespace dorv
