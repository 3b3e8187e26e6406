#pragma once
// The default-browser opener every subsystem opens its links through.
#include <string_view>

#include "common/result.h"
#include "platform/default_handler.h"

namespace dorv {

// Checks the address with the HTTPS link rule (its message passes through), then hands it
// unchanged to the desktop's default handler.
Status open_in_default_browser(std::string_view url, const DefaultHandler& handler);

}  // namespace dorv
