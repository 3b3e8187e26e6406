#pragma once
// The default-browser opener every subsystem opens its links through.
#include <string_view>

#include "common/result.h"
#include "platform/default_handler.h"

namespace dorv {

// Checks the address with the HTTPS link rule (its message passes through), then hands it
// unchanged to the desktop's default handler; `cannot_open` is the answer when the handler fails.
// Every link the program opens goes through here, whatever it says when no browser opens.
Status open_checked_link(std::string_view url, const DefaultHandler& handler, std::string_view cannot_open);

// open_checked_link with the message that asks for a default browser.
Status open_in_default_browser(std::string_view url, const DefaultHandler& handler);

}  // namespace dorv
