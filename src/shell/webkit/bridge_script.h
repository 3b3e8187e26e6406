#pragma once
#include <string>
#include <string_view>

namespace dorv::shell {

// The bridge the page sees as window.__DORV_SHELL__, injected at document start into the top
// frame only. Every message it sends begins with `page_token`, which frames inside the page never
// learn: the native side answers only messages that carry it.
std::string bridge_script(std::string_view page_token);

}  // namespace dorv::shell
