#include "routing/catalog_refresh.h"

#include <utility>

#include "routing/detection.h"
#include "vault/connections.h"

namespace dorv {

RouteResult<void> refresh_model_catalog(const RouterContext& context, std::uint64_t generation,
                                        const std::function<bool()>& cancelled) {
  auto slots = TRY(load_slots(context.vault_db));

  for (const Slot& stored : slots) {
    // Before 1970 no age can be told; leave the connection for a clock that reads right.
    const std::uint64_t now = context.now();
    if (now == 0) continue;
    const std::uint64_t age = now > stored.catalog_at ? now - stored.catalog_at : 0;
    if (age <= kCatalogMaxAgeMs) continue;

    if (context.generation() != generation) return stopped_failure();
    auto key = TRY(load_connection_key(context.vault_db, context.credentials, stored.id));

    const auto waiter = context.stop_signal.waiter();
    const auto stop = [&] { return waiter.stopped() || (cancelled && cancelled()); };
    // Only the connection's own provider is asked: if it now refuses, the key is not sent on to the
    // other providers, whose answer would be thrown away anyway.
    std::optional<Slot> fresh = detect_at_provider(context.http, stored.provider, key, stored.nickname,
                                                   {.clock = context.clock, .cancelled = stop});
    if (stop()) return stopped_failure();
    if (!fresh || fresh->provider != stored.provider) continue;

    Slot merged = std::move(*fresh);
    merged.id = stored.id;
    merged.ordinal = stored.ordinal;
    merged.status = stored.status;
    merged.retry_at = stored.retry_at;
    merged.cost_mode = stored.cost_mode;
    merged.quota_group = stored.quota_group;
    TRY(save_slot(context.vault_db, merged));
  }
  return {};
}

}  // namespace dorv
