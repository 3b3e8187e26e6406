/*
 * Runs shell::parse_semantic_version over texts it has to split into numbers, pre-release and
 * build, and over texts it has to refuse.
 */
#include <gtest/gtest.h>

#include "shell/context.h"

namespace dorv::test {
namespace {

using shell::SemanticVersion;

// The first hyphen starts the pre-release and later ones belong to it, while a hyphen after "+"
// stays in the build part. Build parts may have leading zeros, as in 001. The largest number is
// 2^64 - 1.
TEST(SemanticVersion, ParsesCorePreReleaseAndBuild) {
  const struct {
    std::string_view text;
    SemanticVersion expected;
  } cases[] = {
      {"0.10.19", {0, 10, 19, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
      {"1.2.3-0.3.7", {1, 2, 3, "0.3.7", ""}},
      {"1.2.3-x-y-z.--", {1, 2, 3, "x-y-z.--", ""}},
      {"1.2.3+001.sha-5114f85", {1, 2, 3, "", "001.sha-5114f85"}},
      {"1.2.3-rc.1+build.7", {1, 2, 3, "rc.1", "build.7"}},
      {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto version = shell::parse_semantic_version(c.text);
    ASSERT_TRUE(version.has_value()) << version.error();
    EXPECT_EQ(*version, c.expected);
  }
}

// The long number is one above the 64-bit limit and must fail, not wrap to 0. Unlike in a build
// part, the leading zero in the numeric pre-release 01 is refused.
TEST(SemanticVersion, RefusesMalformedText) {
  for (const std::string_view text : {
           "",
           "1",
           "1.2",
           "1.2.3.4",
           "01.2.3",
           "1.02.3",
           "1.2.03",
           "1..3",
           ".1.2",
           "1.2.3.",
           "v1.2.3",
           " 1.2.3",
           "1.2.3 ",
           "1.2.-3",
           "+1.2.3",
           "1.2.3-",
           "1.2.3+",
           "1.2.3-01",
           "1.2.3-a..b",
           "1.2.3-a_b",
           "1.2.3+a..b",
           "1.2.3+é",
           "18446744073709551616.0.0",
           "1.2.3-+b",
       }) {
    SCOPED_TRACE(text);
    const auto version = shell::parse_semantic_version(text);
    EXPECT_FALSE(version.has_value());
  }
}

}  // namespace
}  // namespace dorv::test
