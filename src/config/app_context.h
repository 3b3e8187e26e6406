#pragma once
// The application context handed to the shell once at start-up.
#include "common/result.h"
#include "config/identity.h"
#include "shell/context.h"

namespace dorv::config {

// Identity, the window "main", the security settings and `assets` (static data that must outlive
// the context). Fails when the configured version is not a semantic version.
Result<shell::AppContext> generate_context(const shell::AssetSource& assets);

// The same with another identity, so the failure path can be exercised.
Result<shell::AppContext> generate_context(const shell::AssetSource& assets, const Identity& identity);

}  // namespace dorv::config
