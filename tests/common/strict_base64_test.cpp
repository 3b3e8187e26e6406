/*
 * Checks base64_decode_strict with a table of accepted and refused texts, then by decoding what
 * base64_encode writes. Together they hold the decoder to a single spelling for given bytes, with
 * exact padding and no stray characters.
 */
#include "common/strict_base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/base64.h"

namespace dorv {
namespace {

// An empty string in `bytes` means success with no data, which differs from no value at all; the
// first case relies on it.
struct Base64Case {
  const char* text;
  std::optional<std::string> bytes;  // nothing: refused
};

TEST(StrictBase64, AcceptsOnlyCanonicalStandardBase64) {
  // In TR== the last letter stands for 010001, of which two bits belong to the byte; the other
  // four must be zero, as in TQ==.
  const Base64Case cases[] = {
      {"", std::string()},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"+/+/", std::string("\xFB\xFF\xBF", 3)},
      {"TWE", std::nullopt},    // padding missing
      {"TQ=", std::nullopt},    // padding short
      {"TQ===", std::nullopt},  // padding long
      {"T=Q=", std::nullopt},   // padding inside
      {"====", std::nullopt},
      {"TR==", std::nullopt},  // bits after the data
      {"TWF=", std::nullopt},
      {"TW Fu", std::nullopt},  // white space
      {"TWFu\n", std::nullopt},
      {"-_-_", std::nullopt},  // the URL-safe alphabet
      {"TWFu TWFu", std::nullopt},
  };
  for (const Base64Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64_decode_strict(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(decoded.has_value());
      continue;
    }
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes);
  }
}

TEST(StrictBase64, ReadsBackWhatTheEncoderWrites) {
  std::vector<std::uint8_t> bytes;
  // The byte is added after the check, so the first round is the empty input, and the lengths up
  // to 69 pass through all three padding forms.
  for (int length = 0; length < 70; ++length) {
    auto decoded = base64_decode_strict(base64_encode(bytes));
    ASSERT_TRUE(decoded.has_value()) << length;
    EXPECT_EQ(*decoded, bytes);
    bytes.push_back(static_cast<std::uint8_t>(length * 37 + 11));
  }
}

}  // namespace
}  // namespace dorv
