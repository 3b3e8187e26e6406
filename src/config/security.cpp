/*
 * Builds the security settings from fixed values. The capability names its window through
 * kMainWindowLabel, the constant main_window() also uses for its label, so the grant and the
 * window keep the same name.
 */
#include "config/security.h"

#include "config/window.h"

namespace dorv::config {

shell::SecurityConfig security_config() {
  return shell::SecurityConfig{
      .content_security_policy = std::string(kContentSecurityPolicy),
      .capabilities = {shell::Capability{
          .identifier = std::string(kMainCapabilityIdentifier),
          .windows = {std::string(kMainWindowLabel)},
          .local_content_only = true,
          .permissions = {"paths:default", "event:default", "window:default", "webview:default", "app:default",
                          "image:default", "resources:default", "menu:default", "tray:default",
                          "window:allow-start-dragging"},
      }},
  };
}

}  // namespace dorv::config
