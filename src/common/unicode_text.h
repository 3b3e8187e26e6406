#pragma once
// Unicode text handling for the rules that read what models and users write: trimming Unicode
// white space, full case mapping that does not depend on the process locale, and counting
// characters (Unicode scalar values). Texts are UTF-8; a byte that does not start a well-formed
// sequence counts as one character of its own and is never white space.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace dorv {

// The White_Space property of the Unicode Character Database.
bool is_unicode_white_space(char32_t code_point);

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// Full Unicode lower-casing (U+0130 becomes "i" with a combining dot; a final capital sigma
// becomes a final small sigma) and full upper-casing ("ß" becomes "SS"). The same in every locale.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// Unicode characters in the text.
std::size_t count_characters(std::string_view text);
// The first `count` characters of the text (all of it when it has fewer).
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace dorv
