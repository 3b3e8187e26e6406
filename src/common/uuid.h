#pragma once
#include <string>

namespace dorv {

// A new random UUID of version 4 as its 36-character lower-case text with hyphens. The bytes come
// from the system's cryptographic random source; the process ends if that source fails, since
// identifiers that could repeat must never be handed out.
std::string random_uuid_v4();

}  // namespace dorv
