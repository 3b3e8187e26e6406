// The request-body writer must say exactly what the JSON library would, only faster.
#include "providers/json_body.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv {
namespace {

// Checks json_body_bytes in two ways. Well-formed values must give the same text as to_json_text,
// byte for byte, while strings with broken UTF-8 are written, parsed again and compared with the
// decoded text expected. Both tests go through this helper, which turns the bytes into a string.
std::string text_of(const Json& value) {
  const std::vector<std::uint8_t> bytes = json_body_bytes(value);
  return {bytes.begin(), bytes.end()};
}

TEST(JsonBody, SameTextAsTheLibraryForWellFormedValues) {
  // Covers control characters, the quote and the backslash; NUL has a row of its own, with its
  // length given.
  std::string every_ascii;
  for (int c = 1; c < 128; ++c) every_ascii.push_back(static_cast<char>(c));
  // The strings vary in length and in where an escape falls: 7, 8 and 16 bytes, and one of 1,014
  // with its quote after 1,000 plain bytes.
  const Json values[] = {
      Json::object(),
      Json::array(),
      Json{{"b", 1}, {"a", -2}, {"c", {true, false, nullptr}}, {"d", 18446744073709551615ull}},
      Json{{"q\"uote", "back\\slash"}, {"nl", "line\nbreak\r\ttab\b\f"}},
      Json(every_ascii),
      Json(std::string("nul\0inside", 10)),
      Json("exactly8"),
      Json("sixteen-bytes!!!"),
      Json("seven\"7"),
      Json("Persian: سلام، UTF-8 of 2, 3 and 4 bytes: é € 😀 and a long tail without escapes at all"),
      Json{{"nested",
            {{"deeper", Json::array({Json{{"text", std::string(1000, 'x') + "\"" + std::string(13, 'y')}}})}}}},
      Json(1.5),
  };
  for (const Json& value : values) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(text_of(value), to_json_text(value));
  }
}

TEST(JsonBody, IllFormedUtf8BecomesReplacementCharacters) {
  struct Row {
    std::string input;
    std::string decoded;
  };
  // U+FFFD in UTF-8. A cut-off sequence that began well gives one, so E2 82 becomes a single mark;
  // in ED A0 80 the second byte may not follow the first, so each of the three bytes gives its
  // own.
  const std::string replacement = "\xEF\xBF\xBD";
  const Row rows[] = {
      {"a\xff"
       "b",
       "a" + replacement + "b"},
      {"\xc3", replacement},
      {"\xe2\x82", replacement},
      {"\xe2\x82"
       "abcdefgh",
       replacement + "abcdefgh"},
      {"\xed\xa0\x80", replacement + replacement + replacement},  // an encoded surrogate
      {"\xc0\xaf", replacement + replacement},                    // an overlong slash
      {"\xf4\x90\x80\x80", replacement + replacement + replacement + replacement},
      {"ok \xf0\x9f\x98\x80 \x80", "ok \xf0\x9f\x98\x80 " + replacement},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.input));
    const std::optional<Json> parsed = parse_json(text_of(Json(row.input)));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->get<std::string>(), row.decoded);
  }
}

}  // namespace
}  // namespace dorv
