/*
 * Hands GIO a copy of the address, since a string_view need not end in NUL, and replaces its error
 * with a fixed text.
 */
#include "platform/default_handler.h"

#include <gio/gio.h>

#include <string>

namespace dorv {

Status launch_default_handler(std::string_view uri) {
  const std::string address(uri);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  if (!launched) return failure("No default application could open the address");
  return {};
}

}  // namespace dorv
