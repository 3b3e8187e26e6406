/*
 * Builds the failures that carry a fixed text, each through fixed_failure, which copies the text
 * into an owned string and fills in category, retry delay and status.
 */
#include "providers/model_failure.h"

namespace dorv {
namespace {

constexpr std::uint64_t kUnusableAnswerRetrySeconds = 60;

ModelFailure fixed_failure(std::string_view text, FailureCategory category, std::uint64_t retry, std::uint16_t status) {
  return ModelFailure{std::string(text), category, retry, status};
}

}  // namespace

ModelFailure network_failure() {
  return fixed_failure(kNetworkFailureText, FailureCategory::Network, kUnusableAnswerRetrySeconds, 0);
}

ModelFailure invalid_response_failure() {
  return fixed_failure(kInvalidResponseText, FailureCategory::Response, kUnusableAnswerRetrySeconds, 200);
}

ModelFailure no_usable_text_failure() {
  return fixed_failure(kNoUsableTextText, FailureCategory::Response, kUnusableAnswerRetrySeconds, 200);
}

ModelFailure too_long_answer_failure() {
  return fixed_failure(kTooLongAnswerText, FailureCategory::Response, kUnusableAnswerRetrySeconds, 200);
}

ModelFailure too_large_answer_failure() {
  return fixed_failure(kTooLargeAnswerText, FailureCategory::Response, kUnusableAnswerRetrySeconds, 200);
}

// Unlike the others here it asks for no wait, and its own category keeps it apart from answers
// with unusable text.
ModelFailure truncated_failure() { return fixed_failure(kTruncatedText, FailureCategory::Truncated, 0, 200); }

}  // namespace dorv
