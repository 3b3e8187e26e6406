#pragma once
// UTF-8 decoding that never fails: each ill-formed stretch counts as one U+FFFD, the way the
// Unicode standard recommends (its longest prefix that could have begun a sequence).
#include <cstddef>
#include <string>
#include <string_view>

namespace dorv {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct Utf8Step {
  std::size_t length;  // bytes taken, at least 1
  bool well_formed;    // false: those bytes stand for one U+FFFD
};

// The sequence that starts at `at` (< text.size()).
Utf8Step utf8_step(std::string_view text, std::size_t at);

// The text with every ill-formed stretch replaced by U+FFFD.
// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

std::string utf8_replacing_invalid(std::string_view text);

}  // namespace dorv
