#include "providers/model_failure.h"

#include <array>

namespace dorv {
namespace {

constexpr std::array<std::string_view, 11> kCategoryNames = {
    "network",   "response",       "truncated",  "invalid_auth", "cooldown", "model_quota",
    "exhausted", "request_budget", "restricted", "model",        "request",
};

constexpr std::uint64_t kUnusableAnswerRetrySeconds = 60;

ModelFailure fixed_failure(std::string_view text, FailureCategory category, std::uint64_t retry, std::uint16_t status) {
  return ModelFailure{std::string(text), category, retry, status};
}

}  // namespace

std::string_view failure_category_name(FailureCategory category) {
  return kCategoryNames[static_cast<std::size_t>(category) % kCategoryNames.size()];
}

std::optional<FailureCategory> failure_category_from_name(std::string_view name) {
  for (std::size_t index = 0; index < kCategoryNames.size(); ++index) {
    if (kCategoryNames[index] == name) return static_cast<FailureCategory>(index);
  }
  return std::nullopt;
}

ModelFailure network_failure() {
  return fixed_failure(kNetworkFailureText, FailureCategory::Network, kUnusableAnswerRetrySeconds, 0);
}

ModelFailure invalid_response_failure() {
  return fixed_failure(kInvalidResponseText, FailureCategory::Response, kUnusableAnswerRetrySeconds, 200);
}

ModelFailure no_usable_text_failure() {
  return fixed_failure(kNoUsableTextText, FailureCategory::Response, kUnusableAnswerRetrySeconds, 200);
}

ModelFailure truncated_failure() { return fixed_failure(kTruncatedText, FailureCategory::Truncated, 0, 200); }

}  // namespace dorv
