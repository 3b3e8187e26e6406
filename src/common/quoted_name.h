#pragma once
// A name that came from outside (a command name the page or a harness line sent) as a refusal
// quotes it. The name can be any length and hold anything, and a message that echoed it whole
// would be as long as the name, and longer still once its control characters are escaped for
// JSON: the quote is a short prefix that says what was asked for, never the whole of it.
#include <cstddef>
#include <string>
#include <string_view>

namespace dorv {

// The most bytes of a name a message quotes, before the ellipsis.
inline constexpr std::size_t kQuotedNameBytes = 64;

// Control characters (C0, DEL and C1) written as visible "\u00XX" escapes and every ill-formed
// UTF-8 stretch as U+FFFD; then, when that is longer than kQuotedNameBytes, its first whole
// characters within that many bytes followed by "…". Only as much of the name is read as the
// quote needs.
std::string quoted_name(std::string_view name);

}  // namespace dorv
