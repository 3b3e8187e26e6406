#pragma once
#include <string_view>

namespace dorv::shell {

// The bridge the page sees as window.__DORV_SHELL__ (frontend/bridge/bridge.js, embedded at build
// time), injected at document start into the top frame only.
std::string_view bridge_script();

}  // namespace dorv::shell
