#pragma once
// The HTTPS link rule: every web address handed to a browser passes it first.
#include <string_view>

#include "common/result.h"

namespace dorv {

// Success when the text is a complete https address with a host and without a user name or
// password; otherwise the one message to show. A caller that passes uses the very text it tested.
Status validate_https_url(std::string_view text);

}  // namespace dorv
