/*
 * Checks two number conversions that hold a value at the nearest end of the target type instead of
 * letting it wrap. saturate_cast drops a fraction, while saturating_round first goes to the
 * nearest whole number; both turn NaN into 0. The tables place values on the ends of the ranges
 * and just past them, where a wrong comparison shows.
 */
#include "common/saturate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace dorv {
namespace {

// The 32-bit limits are held in 64 bits so that kI32Max + 1 and kI32Min - 1 below are ordinary
// values; in 32-bit arithmetic both would overflow.
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

TEST(SaturateCast, HoldsIntegersAtTheEndsOfTheNarrowerRange) {
  struct Case {
    std::int64_t value;
    std::int32_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {-1, -1},
      {kI32Max, std::numeric_limits<std::int32_t>::max()},
      {kI32Max + 1, std::numeric_limits<std::int32_t>::max()},
      {kI32Min, std::numeric_limits<std::int32_t>::min()},
      {kI32Min - 1, std::numeric_limits<std::int32_t>::min()},
      {kI64Max, std::numeric_limits<std::int32_t>::max()},
      {kI64Min, std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(saturate_cast<std::int32_t>(c.value), c.expected) << c.value;
}

TEST(SaturateCast, ComparesAcrossSignednessWithoutWrapping) {
  // An unsigned value past the signed range, and a negative one into an unsigned type.
  EXPECT_EQ(saturate_cast<std::int64_t>(kU64Max), kI64Max);
  // 2^63 is one more than the largest int64 value, so it is the smallest unsigned value that has
  // to be held back.
  EXPECT_EQ(saturate_cast<std::int64_t>(std::uint64_t{1} << 63), kI64Max);
  // Converted to unsigned before the comparison, -1 would become 2^64 - 1 and end up at the top of
  // the range instead of at 0.
  EXPECT_EQ(saturate_cast<std::uint64_t>(std::int64_t{-1}), 0u);
  EXPECT_EQ(saturate_cast<std::uint32_t>(kI64Max), std::numeric_limits<std::uint32_t>::max());
}

TEST(SaturateCast, HoldsFloatingValuesAtTheEndsAndCutsTowardZero) {
  struct Case {
    double value;
    std::uint64_t as_u64;
    std::int64_t as_i64;
    std::int32_t as_i32;
  };
  // NaN compares false with every number, so checks against the two ends do not catch it.
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Each row is cast to three types: 2^31 fits both 64-bit ones but is held at 2147483647 as
  // int32. The largest int64 value becomes 2^63 when converted to double, so a check for "greater
  // than the maximum" would let 2^63 through; its row covers that.
  const Case cases[] = {
      {0.0, 0, 0, 0},
      {2.9, 2, 2, 2},
      {-2.9, 0, -2, -2},
      {nan, 0, 0, 0},
      {inf, kU64Max, kI64Max, std::numeric_limits<std::int32_t>::max()},
      {-inf, 0, kI64Min, std::numeric_limits<std::int32_t>::min()},
      // 2^31, 2^63 and 2^64: the first values past each end, which a plain cast leaves undefined.
      {2147483648.0, 2147483648u, 2147483648, std::numeric_limits<std::int32_t>::max()},
      {9223372036854775808.0, std::uint64_t{1} << 63, kI64Max, std::numeric_limits<std::int32_t>::max()},
      {18446744073709551616.0, kU64Max, kI64Max, std::numeric_limits<std::int32_t>::max()},
      {-9223372036854775808.0, 0, kI64Min, std::numeric_limits<std::int32_t>::min()},
      {-1e300, 0, kI64Min, std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturate_cast<std::uint64_t>(c.value), c.as_u64) << c.value;
    EXPECT_EQ(saturate_cast<std::int64_t>(c.value), c.as_i64) << c.value;
    EXPECT_EQ(saturate_cast<std::int32_t>(c.value), c.as_i32) << c.value;
  }
}

TEST(SaturatingRound, RoundsHalvesAwayFromZeroBeforeHolding) {
  struct Case {
    double value;
    std::int32_t expected;
  };
  // 2147483646.6 rounds to the upper end itself, while -2147483648.6 rounds to one below the lower
  // end and is held. Rounding halves to even would give -2 for -2.5 and 0 for 0.5.
  const Case cases[] = {
      {0.5, 1},
      {-0.5, -1},
      {1.49, 1},
      {-2.5, -3},
      {2147483646.6, std::numeric_limits<std::int32_t>::max()},
      {-2147483648.6, std::numeric_limits<std::int32_t>::min()},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(saturating_round<std::int32_t>(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace dorv
