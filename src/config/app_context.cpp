/*
 * Assembles the start-up context in one step: the package record comes first, and its failure is
 * returned before the window and security settings are built.
 */
#include "config/app_context.h"

#include "config/security.h"
#include "config/window.h"

namespace dorv::config {

Result<shell::AppContext> generate_context(const shell::AssetSource& assets) {
  return generate_context(assets, kIdentity);
}

Result<shell::AppContext> generate_context(const shell::AssetSource& assets, const Identity& identity) {
  auto package = TRY(package_info(identity));
  return shell::AppContext{
      .package = std::move(package),
      .windows = {main_window()},
      .security = security_config(),
      .assets = &assets,
  };
}

}  // namespace dorv::config
