#pragma once
// Device pairing with the account service: the desktop starts a pairing, opens the website's
// activation page in the browser with the short user code (and the loopback listener's port), and
// the page polls with the long device code until the service hands out a device token, which goes
// into the credential store and nowhere else.
//
// Both calls block (the network, the credential store): call them from a worker thread.
#include <functional>
#include <string_view>

#include "account/account_client.h"
#include "common/json.h"
#include "common/result.h"

namespace dorv {

using BrowserOpener = std::function<Status(std::string_view address)>;

// Whether `text` is exactly `length` hexadecimal digits (either case).
bool is_hex_code(std::string_view text, std::size_t length);

// Starts a pairing: asks the service, checks both codes, starts the listener (when one can be
// bound; a pairing goes on without it), opens the activation page and answers the service's start
// answer unchanged.
Result<Json> account_start(const AccountContext& context, const BrowserOpener& open_browser);

// One poll: {"pending": true} while the service has not issued a token; once it has, the token is
// stored and the answer is {"user": {"name": …}} (with the name when the service gave a string)
// or {}. The token itself never leaves this call.
Result<Json> account_poll(const AccountContext& context, std::string_view device_code);

}  // namespace dorv
