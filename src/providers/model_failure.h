#pragma once
// The failure of one model call: what the router acts on and what the user finally reads.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/failure_category.h"
#include "common/result.h"

namespace dorv {

struct ModelFailure {
  std::string message;  // ready to show
  FailureCategory category = FailureCategory::Request;
  std::uint64_t retry_after_seconds = 0;
  std::uint16_t http_status = 0;  // 0 when no answer arrived

  friend bool operator==(const ModelFailure&, const ModelFailure&) = default;
};

// The answer text (1 to 99,999 bytes, as the provider sent it) or the classified failure.
using ModelOutcome = Fallible<std::string, ModelFailure>;

inline constexpr std::string_view kNetworkFailureText =
    "Network error or timeout. No automatic retry: the previous request may have been billed.";
inline constexpr std::string_view kInvalidResponseText = "Invalid provider response";
inline constexpr std::string_view kNoUsableTextText = "The model returned no usable text.";
inline constexpr std::string_view kTooLongAnswerText =
    "The model's answer was too long to use (100,000 bytes or more). Ask for a shorter answer.";
inline constexpr std::string_view kTooLargeAnswerText =
    "The model's answer was too large to read (more than 30,000,000 bytes). Ask for a shorter answer.";
inline constexpr std::string_view kTruncatedText =
    "The model response was cut short. No tool ran. The key is still connected and was not used up.";

// No answer arrived: sending failed, or the client refused to build the request. Retry 60, status 0.
ModelFailure network_failure();
// A 2xx answer that is not JSON, or that holds no usable text. Retry 60, status 200.
ModelFailure invalid_response_failure();
ModelFailure no_usable_text_failure();
// A 2xx answer whose text reaches the answer limit: there was text, too much of it. Classified as
// one without usable text (retry 60, status 200); only its message differs.
ModelFailure too_long_answer_failure();
// A 2xx answer whose body went past the body limit of the call and was dropped unread. Classified
// as one without usable text (retry 60, status 200); only its message differs.
ModelFailure too_large_answer_failure();
// A 2xx answer that reached the output limit. Retry 0, status 200.
ModelFailure truncated_failure();

}  // namespace dorv
