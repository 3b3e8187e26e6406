/*
 * Converts between UTF-8 bytes and code points. Reading rests on utf8_step, which examines one
 * sequence and reports how many bytes it took and whether they were well formed; the other readers
 * differ in whether they stop, replace or take a single byte on bad input. Writing rests on one
 * template that both append_utf8 overloads use.
 */
#include "common/utf8.h"

namespace dorv {
namespace {

// Both forms of append_utf8 share this, so that the secret's bytes never pass through a buffer of
// another kind.
template <typename Text>
void append_utf8_to(Text& out, char32_t code_point) {
  if (is_high_surrogate(code_point) || is_low_surrogate(code_point) || code_point > 0x10FFFF) {
    code_point = kReplacementCodePoint;
  }
  // Each range fills the lead byte's free bits first, then six bits per following byte: U+20AC
  // gives E2 82 AC.
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

// Strictness comes from the lead byte and a narrowed range for the second byte, so an overlong
// form or a surrogate is refused before the value is complete.
Utf8Step utf8_step(std::string_view text, std::size_t at) {
  constexpr Utf8Step kStrayByte{1, false, kReplacementCodePoint};
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true, lead};
  std::size_t length = 0;
  char32_t code_point = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  // C0 and C1 could only begin overlong forms, so they fall through to the stray byte, as do lone
  // continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing past U+10FFFF
  } else {
    return kStrayByte;
  }
  std::size_t taken = 1;
  while (taken < length && at + taken < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + taken]);
    const unsigned char low = taken == 1 ? second_low : 0x80;
    const unsigned char high = taken == 1 ? second_high : 0xBF;
    // The byte that does not fit is not taken, since it may begin the next sequence: E2 82 41
    // gives one bad step of two bytes, then "A".
    if (next < low || next > high) break;
    code_point = (code_point << 6) | (next & 0x3F);
    ++taken;
  }
  // Also reached when the text ends in the middle of a sequence.
  if (taken < length) return {taken, false, kReplacementCodePoint};
  return {length, true, code_point};
}

// For E2 82 41 this takes only E2; the next call, at 82, reports a second bad byte.
DecodedCharacter decode_character(std::string_view text, std::size_t at) {
  const Utf8Step step = utf8_step(text, at);
  if (!step.well_formed) return {kReplacementCodePoint, 1};
  return {step.code_point, step.length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t index = 0; index < text.size();) {
    const Utf8Step step = utf8_step(text, index);
    if (!step.well_formed) return false;
    // A step takes at least one byte, so the loop ends.
    index += step.length;
  }
  return true;
}

std::string utf8_replacing_invalid(std::string_view text) {
  std::string result;
  // Only a first estimate: one stray byte grows into the three bytes of U+FFFD.
  result.reserve(text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    const Utf8Step step = utf8_step(text, index);
    if (step.well_formed) {
      result.append(text.substr(index, step.length));
    } else {
      result.append(kReplacementCharacter);
    }
    index += step.length;
  }
  return result;
}

void append_utf8(std::string& out, char32_t code_point) { append_utf8_to(out, code_point); }

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string code_points;
  // Enough for any input, as each code point uses at least one byte.
  code_points.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = utf8_step(text, at);
    if (!step.well_formed) return std::nullopt;
    code_points.push_back(step.code_point);
    at += step.length;
  }
  return code_points;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string text;
  text.reserve(code_points.size());
  for (char32_t code_point : code_points) append_utf8(text, code_point);
  return text;
}

void append_utf8(SecretString& out, char32_t code_point) { append_utf8_to(out, code_point); }

}  // namespace dorv
