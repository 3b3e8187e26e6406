// The release document's version rule, as a table of texts.
#include <gtest/gtest.h>

#include <optional>

#include "account/release_check.h"

namespace dorv {
namespace {

// Each piece is a decimal number of at most 32 bits, so 4294967295 passes and 4294967296 does not.
// One leading plus and leading zeros are accepted: "007.010.000" gives 7, 10, 0, not an octal
// reading. Blanks, suffixes and a missing or fourth piece refuse the whole text.
TEST(ReleaseVersion, ReadsExactlyThreeUnsignedPieces) {
  const struct {
    const char* text;
    std::optional<VersionTriple> expected;
  } cases[] = {
      {"0.10.19", VersionTriple{0, 10, 19}},
      {"+1.+2.+3", VersionTriple{1, 2, 3}},
      {"007.010.000", VersionTriple{7, 10, 0}},
      {"4294967295.0.4294967295", VersionTriple{4294967295u, 0, 4294967295u}},
      {"4294967296.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.+", std::nullopt},
      {"1.2.++3", std::nullopt},
      {"1.2.-3", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1.2.3+build", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3\n", std::nullopt},
      {"1.2.\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
}

// The lesser side has the larger later pieces in the first two pairs, so an earlier piece must
// decide. In the third, 100 beats 19 as a number although it would sort first as text.
TEST(ReleaseVersion, ComparesMajorThenMinorThenPatch) {
  EXPECT_GT(VersionTriple(1, 0, 0), VersionTriple(0, 99, 99));
  EXPECT_GT(VersionTriple(0, 11, 0), VersionTriple(0, 10, 99));
  EXPECT_GT(VersionTriple(0, 10, 100), VersionTriple(0, 10, 19));
  EXPECT_EQ(VersionTriple(0, 10, 19), *parse_version("0.10.+19"));
}

}  // namespace
}  // namespace dorv
