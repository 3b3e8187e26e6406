/*
 * Opens a link in two steps whose order matters: the address is validated first, so one that fails
 * the rule returns its message and never reaches the handler.
 */
#include "workbench/default_browser.h"

#include "common/https_url.h"
#include "platform/default_handler.h"

namespace dorv {

Status open_checked_link(std::string_view url, const DefaultHandler& handler, std::string_view cannot_open) {
  TRY(validate_https_url(url));
  if (!handler(url)) return failure(cannot_open);
  return {};
}

Status open_in_default_browser(std::string_view url, const DefaultHandler& handler) {
  return open_checked_link(url, handler,
                           "Your browser could not open. Set a default browser in Windows Settings and try again.");
}

}  // namespace dorv
