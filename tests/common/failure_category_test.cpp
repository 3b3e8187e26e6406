// The category words the router stores and the front-end reads.
#include "common/failure_category.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

namespace dorv {
namespace {

TEST(FailureCategories, WordsRoundTripExactly) {
  const char* words[] = {"network",   "response",       "truncated",  "invalid_auth", "cooldown", "model_quota",
                         "exhausted", "request_budget", "restricted", "model",        "request"};
  for (std::size_t index = 0; index < std::size(words); ++index) {
    SCOPED_TRACE(words[index]);
    const auto category = failure_category_from_name(words[index]);
    ASSERT_TRUE(category.has_value());
    EXPECT_EQ(static_cast<std::size_t>(*category), index);
    EXPECT_EQ(failure_category_name(*category), words[index]);
  }
  for (const char* other : {"Network", "success", "network ", ""}) {
    EXPECT_FALSE(failure_category_from_name(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace dorv
