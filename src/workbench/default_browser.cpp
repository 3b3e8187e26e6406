#include "workbench/default_browser.h"

#include "common/https_url.h"
#include "platform/default_handler.h"

namespace dorv {

Status open_in_default_browser(std::string_view url, const DefaultHandler& handler) {
  TRY(validate_https_url(url));
  if (!handler(url)) {
    return failure("Your browser could not open. Set a default browser in Windows Settings and try again.");
  }
  return {};
}

}  // namespace dorv
