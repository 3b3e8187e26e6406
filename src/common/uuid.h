#pragma once
#include <string>
#include <string_view>

namespace dorv {

// A new random UUID of version 4 as its 36-character lower-case text with hyphens. The bytes come
// from the system's cryptographic random source; the process ends if that source fails, since
// identifiers that could repeat must never be handed out.
std::string random_uuid_v4();

// Whether `text` has the form random_uuid_v4 gives: 36 characters, lower-case hexadecimal digits
// with hyphens after the 8th, 12th, 16th and 20th.
bool is_uuid_text(std::string_view text);

}  // namespace dorv
