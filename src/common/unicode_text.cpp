#include "common/unicode_text.h"

#include <glib.h>

#include <memory>

#include "common/text.h"

namespace dorv {

namespace {

bool is_cased(char32_t code_point) {
  switch (g_unichar_type(static_cast<gunichar>(code_point))) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER: return true;
    default: return false;
  }
}

// Marks, format characters, modifiers and the apostrophes and dots that may stand inside a word.
bool is_case_ignorable(char32_t code_point) {
  switch (code_point) {
    case U'\'':
    case U'.':
    case U':':
    case U'^':
    case U'`':
    case U'\u00B7':
    case U'\u0387':
    case U'\u05F4':
    case U'\u2018':
    case U'\u2019':
    case U'\u2024':
    case U'\u2027':
    case U'\uFE13':
    case U'\uFE52':
    case U'\uFE55':
    case U'\uFF07':
    case U'\uFF0E':
    case U'\uFF1A': return true;
    default: break;
  }
  switch (g_unichar_type(static_cast<gunichar>(code_point))) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL: return true;
    default: return false;
  }
}

// A capital sigma ends a word when a cased letter comes before it and none comes after it,
// case-ignorable characters skipped on both sides; `cased_before` tells the first half.
bool sigma_ends_word(std::string_view text, std::size_t after, bool cased_before) {
  if (!cased_before) return false;
  for (std::size_t i = after; i < text.size();) {
    const DecodedCharacter c = decode_character(text, i);
    if (!is_case_ignorable(c.code_point)) return !is_cased(c.code_point);
    i += c.length;
  }
  return true;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedCharacter c = decode_character(text, begin);
    if (c.length == 1 && c.code_point == 0xFFFD) break;  // malformed: never white space
    if (!is_unicode_white_space(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const DecodedCharacter c = decode_character(text, i);
    i += c.length;
    if ((c.length == 1 && c.code_point == 0xFFFD) || !is_unicode_white_space(c.code_point)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool cased_before = false;  // the last character that is not case-ignorable was cased
  for (std::size_t i = 0; i < text.size();) {
    const DecodedCharacter c = decode_character(text, i);
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(ascii_lower(text[i]));
    } else if (c.length == 1) {
      out.push_back(text[i]);  // malformed bytes pass through
    } else if (c.code_point == 0x0130) {
      out.append("i\xCC\x87");  // the one unconditional lower-case mapping to two characters
    } else if (c.code_point == 0x03A3) {
      append_utf8(out, sigma_ends_word(text, i + c.length, cased_before) ? 0x03C2 : 0x03C3);
    } else {
      append_utf8(out, g_unichar_tolower(static_cast<gunichar>(c.code_point)));
    }
    if (!is_case_ignorable(c.code_point)) cased_before = is_cased(c.code_point);
    i += c.length;
  }
  return out;
}

std::string unicode_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(ascii_upper(text[i]));
      ++i;
      continue;
    }
    const DecodedCharacter c = decode_character(text, i);
    if (c.length == 1) {
      out.push_back(text[i]);
    } else {
      // One character at a time, so the process locale (which only touches i and I, handled above,
      // and marks after them) has nothing to act on; GLib applies the special expansions.
      std::unique_ptr<gchar, decltype(&g_free)> upper(g_utf8_strup(text.data() + i, static_cast<gssize>(c.length)),
                                                      &g_free);
      out.append(upper.get());
    }
    i += c.length;
  }
  return out;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += decode_character(text, i).length) ++count;
  return count;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
    end += decode_character(text, end).length;
  }
  return text.substr(0, end);
}

}  // namespace dorv
