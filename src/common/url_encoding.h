#pragma once
// What the URL parser's parts share: the end-of-input mark, hexadecimal digits and the
// percent-encode sets with their encoder. Only the URL parser's own files include this.
#include <string>

#include "common/text.h"

namespace dorv::url_parsing {

inline constexpr char32_t kEnd = 0xFFFFFFFF;  // past the last code point

constexpr int hex_value(char32_t c) {
  return is_ascii_digit(c) ? static_cast<int>(c - '0') : static_cast<int>(ascii_lower(c) - 'a' + 10);
}

// A percent-encode set: the code points that are written as %XX bytes. Every set holds all
// non-ASCII code points.
using EncodeSet = bool (*)(char32_t);

constexpr bool c0_control_set(char32_t c) { return c <= 0x1F || c > 0x7E; }
constexpr bool fragment_set(char32_t c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
constexpr bool query_set(char32_t c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
constexpr bool special_query_set(char32_t c) { return query_set(c) || c == '\''; }
constexpr bool path_set(char32_t c) { return query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
constexpr bool userinfo_set(char32_t c) {
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

// Appends the code point, percent-encoding its UTF-8 bytes when it is in the set.
void append_percent_encoded(std::string& out, char32_t cp, EncodeSet in_set);

}  // namespace dorv::url_parsing
