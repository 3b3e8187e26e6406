#pragma once
#include <string>
#include <string_view>

namespace dorv::shell {

// The bridge the page sees as window.__DORV_SHELL__, injected at document start into the top
// frame only. Every message it sends is sealed with `seal_key` (the Base64 text of a page seal's
// key), which frames inside the page never learn: the native side answers only messages that open
// with it.
std::string bridge_script(std::string_view seal_key);

}  // namespace dorv::shell
