// Answer reading that takes no network: part texts, the retry-after header and the retry of a
// classified answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "providers/model_failure.h"
#include "providers/model_response.h"
#include "providers/response_text.h"

namespace dorv {
namespace {

// Kept texts are joined with a newline between them, even when they are empty: two empty texts
// give "\n". Only the boolean true in `thought` drops a part; the string "true" does not. An
// absent or non-array value gives no text at all, while an empty array gives an empty text.
TEST(CollectResponseText, TakesTextPartsInOrderAndSkipsThoughts) {
  struct Row {
    const char* name;
    std::optional<Json> parts;
    std::optional<std::string> text;
  };
  const Row rows[] = {
      {"absent", std::nullopt, std::nullopt},
      {"not an array", Json{{"text", "x"}}, std::nullopt},
      {"a string", Json("x"), std::nullopt},
      {"empty array", Json::array(), ""},
      {"one part", Json::array({{{"text", "a"}}}), "a"},
      {"two parts", Json::array({{{"text", "a"}}, {{"text", "b"}}}), "a\nb"},
      {"thought skipped", Json::array({{{"text", "plan"}, {"thought", true}}, {{"text", "b"}}}), "b"},
      {"thought false kept", Json::array({{{"text", "a"}, {"thought", false}}}), "a"},
      {"thought as a string kept", Json::array({{{"text", "a"}, {"thought", "true"}}}), "a"},
      {"text not a string skipped", Json::array({{{"text", 5}}, {{"text", "b"}}, {{"inline_data", {}}}}), "b"},
      {"parts that are not objects", Json::array({"a", 1, nullptr, {{"text", "b"}}}), "b"},
      {"empty texts still joined", Json::array({{{"text", ""}}, {{"text", ""}}}), "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(collect_response_text(row.parts ? &*row.parts : nullptr), row.text);
  }
}

// Accepts one optional plus followed by decimal digits up to the end, with no trailing space. The
// largest accepted value is 2^64 - 1; one more gives no value instead of wrapping round to 0.
TEST(RetryAfter, OnlyTheDelayFormCounts) {
  struct Row {
    std::string_view value;
    std::optional<std::uint64_t> seconds;
  };
  const Row rows[] = {
      {"7", 7},
      {"0", 0},
      {"+5", 5},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"-5", std::nullopt},
      {"5 ", std::nullopt},
      {"5\t", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"\xd9\xa5", std::nullopt},  // an Arabic-Indic digit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.value));
    EXPECT_EQ(parse_retry_after(row.value), row.seconds);
  }
}

// R always lands in 1..86,400 for a classified answer.
TEST(FailureCategories, RetryOfAClassifiedAnswerStaysInRange) {
  for (int status : {300, 400, 401, 402, 403, 404, 418, 429, 500, 503, 529, 599}) {
    // The headers sit on and just outside both ends of the range: "0" must be raised to at least 1
    // and "86401" brought down to at most 86,400. The last one does not fit in 64 bits and must
    // still produce a delay in range.
    for (std::string_view header : {"0", "1", "86400", "86401", "99999999999999999999"}) {
      const ModelFailure failure = classify_failed_response(Provider::Groq, status, header, "");
      EXPECT_GE(failure.retry_after_seconds, 1u);
      EXPECT_LE(failure.retry_after_seconds, 86'400u);
      EXPECT_EQ(failure.http_status, status);
    }
  }
}

}  // namespace
}  // namespace dorv
