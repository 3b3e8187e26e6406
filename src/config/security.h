#pragma once
// What the page may load and which of the shell's built-in commands it may call. The program's own
// commands are not subject to the capability.
#include <string_view>

#include "shell/context.h"

namespace dorv::config {

// Sent with every HTML page; the shell adds the script hash sources to script-src when serving.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "img-src 'self' data: blob:; connect-src ipc: http://ipc.localhost; object-src 'none'; "
    "frame-src 'none'; base-uri 'self'";

inline constexpr std::string_view kMainCapabilityIdentifier = "main-capability";

// The policy and the one capability of the window "main": the default sets of nine facilities plus
// starting a window drag, for local content only.
shell::SecurityConfig security_config();

}  // namespace dorv::config
