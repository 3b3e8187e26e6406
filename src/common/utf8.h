#pragma once
// The program's one UTF-8 codec. Strict UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF. Decoding never fails: each ill-formed stretch stands for one U+FFFD, the way the
// Unicode standard recommends (its longest prefix that could have begun a sequence). The UTF-16
// surrogate arithmetic of the credential blobs and the PowerShell scripts lives here too.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret_string.h"

namespace dorv {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
inline constexpr char32_t kReplacementCodePoint = U'\uFFFD';

struct Utf8Step {
  std::size_t length;   // bytes taken, at least 1
  bool well_formed;     // false: those bytes stand for one U+FFFD
  char32_t code_point;  // the character; U+FFFD when not well formed
};

// The sequence that starts at `at` (< text.size()).
Utf8Step utf8_step(std::string_view text, std::size_t at);

// The same decoding, seen one malformed byte at a time: where the text is ill-formed, the first
// byte alone is taken and stands for U+FFFD. For the rules that count every stray byte as a
// character of its own.
struct DecodedCharacter {
  char32_t code_point;  // U+FFFD for a malformed byte
  std::size_t length;   // bytes taken, at least 1
};
// The character that starts at byte `at` (which must be inside the text).
DecodedCharacter decode_character(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed stretch replaced by U+FFFD.
std::string utf8_replacing_invalid(std::string_view text);

// The code points of a text that is strict UTF-8 throughout; none when any part of it is not.
std::optional<std::u32string> decode_utf8(std::string_view text);

// The UTF-8 form of a sequence of code points.
std::string encode_utf8(std::u32string_view code_points);

// Appends the UTF-8 form of a Unicode scalar value; a surrogate or a value past U+10FFFF appends
// U+FFFD. The secret's form writes the bytes straight into its own buffer: no other buffer ever
// holds them.
void append_utf8(std::string& out, char32_t code_point);
void append_utf8(SecretString& out, char32_t code_point);

// UTF-16 surrogates.
constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr char32_t combine_surrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The UTF-16 code units of a Unicode scalar value: one, or a surrogate pair.
struct Utf16Units {
  char16_t first;
  char16_t second;    // only when `count` is 2
  std::size_t count;  // 1 or 2
};
constexpr Utf16Units utf16_units(char32_t code_point) {
  if (code_point < 0x10000) return {static_cast<char16_t>(code_point), 0, 1};
  const char32_t offset = code_point - 0x10000;
  return {static_cast<char16_t>(0xD800 + (offset >> 10)), static_cast<char16_t>(0xDC00 + (offset & 0x3FF)), 2};
}

}  // namespace dorv
