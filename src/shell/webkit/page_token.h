#pragma once
// The secret that tells the page's own messages from those of a frame inside it. Every frame of a
// web view can reach the native message handler, but only the top frame gets the bridge, and the
// bridge puts the token of its page in front of each message it sends; a message without it did not
// come through the bridge.
#include <optional>
#include <string>
#include <string_view>

namespace dorv::shell {

// A new token: random, and of a fixed length.
std::string new_page_token();

// The message after its token, or nothing when it does not begin with `token`. The comparison
// takes the same time wherever the first difference is.
std::optional<std::string_view> strip_page_token(std::string_view message, std::string_view token);

}  // namespace dorv::shell
