/*
 * Maps failure categories to fixed words and back through one table indexed by the enumerator's
 * number, so table and enum must keep the same order.
 */
#include "common/failure_category.h"

#include <array>
#include <cstddef>

namespace dorv {
namespace {

constexpr std::array<std::string_view, 11> kCategoryNames = {
    "network",   "response",       "truncated",  "invalid_auth", "cooldown", "model_quota",
    "exhausted", "request_budget", "restricted", "model",        "request",
};

}  // namespace

std::string_view failure_category_name(FailureCategory category) {
  // The remainder keeps an out-of-range value inside the table: 11 would give "network".
  return kCategoryNames[static_cast<std::size_t>(category) % kCategoryNames.size()];
}

std::optional<FailureCategory> failure_category_from_name(std::string_view name) {
  for (std::size_t index = 0; index < kCategoryNames.size(); ++index) {
    if (kCategoryNames[index] == name) return static_cast<FailureCategory>(index);
  }
  return std::nullopt;
}

}  // namespace dorv
