#pragma once
// The category of a failed model call, as the router acts on it and the local databases keep it
// (the model health and the diagnostic events store its word).
#include <cstdint>
#include <optional>
#include <string_view>

namespace dorv {

enum class FailureCategory : std::uint8_t {
  Network,        // no answer arrived
  Response,       // a 2xx answer that is not JSON or holds no usable text
  Truncated,      // a 2xx answer cut off at the output limit
  InvalidAuth,    // 401
  Cooldown,       // a temporary limit
  ModelQuota,     // a Gemini daily or zero quota of this model
  Exhausted,      // a credit or spending limit
  RequestBudget,  // 402 without a credit indication
  Restricted,     // 403
  Model,          // the model is missing or unsupported
  Request,        // every other failed answer
};

// "network", "response", "truncated", "invalid_auth", "cooldown", "model_quota", "exhausted",
// "request_budget", "restricted", "model", "request".
std::string_view failure_category_name(FailureCategory category);
// The exact, case-sensitive word back to its category.
std::optional<FailureCategory> failure_category_from_name(std::string_view name);

}  // namespace dorv
