#include "common/utf8.h"

namespace dorv {

Utf8Step utf8_step(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t taken = 1;
  while (taken < length && at + taken < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + taken]);
    const unsigned char low = taken == 1 ? second_low : 0x80;
    const unsigned char high = taken == 1 ? second_high : 0xBF;
    if (next < low || next > high) break;
    ++taken;
  }
  return {taken, taken == length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t index = 0; index < text.size();) {
    const Utf8Step step = utf8_step(text, index);
    if (!step.well_formed) return false;
    index += step.length;
  }
  return true;
}

std::string utf8_replacing_invalid(std::string_view text) {
  std::string result;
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

}  // namespace dorv
