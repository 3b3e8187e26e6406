#pragma once
// Conversions into a narrower integer that hold at the ends of its range instead of wrapping or
// being undefined: coordinates and times that arrive from outside may be of any size.
#include <cmath>
#include <concepts>
#include <limits>
#include <utility>

namespace dorv {

// `value` in the range of To: below it, To's least; above it, To's greatest; NaN gives 0. A
// floating value is cut toward zero, so a caller that wants it rounded rounds it first.
template <std::integral To, class From>
requires((std::integral<From> || std::floating_point<From>)&&!std::same_as<To, bool>) constexpr To
    saturate_cast(From value) {
  using Limits = std::numeric_limits<To>;
  if constexpr (std::integral<From>) {
    if (std::cmp_less(value, Limits::min())) return Limits::min();
    if (std::cmp_greater(value, Limits::max())) return Limits::max();
    return static_cast<To>(value);
  } else {
    if (std::isnan(value)) return 0;
    // The floating value of an end is the end itself or the power of two just past it, so every
    // value strictly between the two converts exactly.
    if (value <= static_cast<From>(Limits::min())) return Limits::min();
    if (value >= static_cast<From>(Limits::max())) return Limits::max();
    return static_cast<To>(value);
  }
}

// The nearest integer in the range of To, halves away from zero; NaN gives 0.
template <std::integral To, std::floating_point From>
To saturating_round(From value) {
  return saturate_cast<To>(std::round(value));
}

}  // namespace dorv
