#pragma once

namespace dorv::shell {

// The bridge the page sees as window.__DORV_SHELL__, injected at document start.
extern const char* const kBridgeScript;

}  // namespace dorv::shell
