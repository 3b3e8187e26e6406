/*
 * Writes a code point into URL text, as itself or as upper-case %XX per UTF-8 byte, as the
 * caller's set decides.
 */
#include "common/url_encoding.h"

#include "common/utf8.h"

namespace dorv::url_parsing {

void append_percent_encoded(std::string& out, char32_t cp, EncodeSet in_set) {
  if (!in_set(cp)) {
    out.push_back(static_cast<char>(cp));  // every set holds all non-ASCII code points
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, cp);
  // Unsigned, so bytes from 0x80 up give a valid index into kHex: U+00E9 is C3 A9 and becomes
  // %C3%A9.
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

}  // namespace dorv::url_parsing
