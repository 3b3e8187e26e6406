#pragma once
// The key that seals the page's messages to the native side. The top frame's bridge seals every
// message (AES-256-GCM, a fresh nonce each time) before it posts it, and only what opens with the
// view's key is answered:
// - every frame of a web view can reach the native message handler, but only the top frame gets
//   the bridge and its key, so a message that does not open did not come through the bridge;
// - what the page sends (an API key, a bot token) crosses into this process only sealed. The web
//   engine turns each posted message into script values and buffers of its own in this process and
//   frees them without clearing them, out of the program's reach; sealed, they hold nothing
//   readable. The one open copy is the program's own, and is wiped after use.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret_string.h"

namespace dorv::shell {

struct PageSeal {
  std::array<std::uint8_t, 32> key{};
};

// A new random key.
PageSeal new_page_seal();

// The key as the bridge script is given it (Base64).
std::string page_seal_text(const PageSeal& seal);

// The message the bridge sealed: `posted` is the Base64 text of nonce (12 bytes), ciphertext and
// tag (16 bytes). Nothing when it is not that, or was not sealed with `seal`.
std::optional<SecretString> open_page_message(std::string_view posted, const PageSeal& seal);

}  // namespace dorv::shell
