#pragma once
// Bringing stale model lists up to date before the router picks a model: every connection whose
// catalogue is more than ten minutes old is detected again and saved, keeping what the user and the
// router set on it.
#include <cstdint>

#include "common/result.h"
#include "routing/router_context.h"

namespace dorv {

inline constexpr std::uint64_t kCatalogMaxAgeMs = 600'000;

// Refreshes the stale connections one after another for the task of `generation`. Fails as stopped
// ("Stopped") when the generation moved on or the stop signal fired, or with the message of reading
// the connections, a stale connection's key or saving one; connections saved before a failure stay
// saved. `cancelled`, when given, is a further stop (a caller's time limit) that ends the refresh as
// stopped too. Blocks: call it from a worker.
RouteResult<void> refresh_model_catalog(const RouterContext& context, std::uint64_t generation,
                                        const std::function<bool()>& cancelled = {});

}  // namespace dorv
