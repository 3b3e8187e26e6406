#include "routing/routing_preview.h"

#include "routing/catalog_refresh.h"
#include "vault/connections.h"
#include "vault/model_health.h"
#include "vault/routing_policy.h"

namespace dorv {
namespace {

constexpr const char* kTaskRunning = "A task is running";

}  // namespace

Result<Json> routing_preview(TaskGate& task_gate, const RouterContext& context, std::string_view text,
                             RequestTraits traits, std::chrono::milliseconds refresh_limit) {
  const auto permit = task_gate.try_acquire();
  if (!permit) return failure(kTaskRunning);
  // The preview runs inside whatever generation is current; it does not start one of its own.
  const std::uint64_t generation = context.generation();

  // A provider that never answers must not hold the gate for long: the refresh is abandoned at the
  // limit, and connections it saved before then keep their new catalogues.
  const auto deadline = std::chrono::steady_clock::now() + refresh_limit;
  const auto past_deadline = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
  if (auto refreshed = refresh_model_catalog(context, generation, past_deadline); !refreshed) {
    if (past_deadline()) return failure(kPreviewTimedOutText);
    return failure(std::move(refreshed.error().message));
  }

  const auto slots = TRY(load_slots(context.vault_db));
  const auto health = TRY(load_model_health(context.vault_db));
  const auto policy = TRY(load_route_prefs(context.vault_db));

  const auto candidates = rank_candidates(slots, health, policy.mode, text, traits, context.now());
  Json preview = Json::array();
  for (std::size_t index = 0; index < candidates.size() && index < kPreviewCandidates; ++index) {
    preview.push_back(candidate_json(candidates[index]));
  }
  return preview;
}

}  // namespace dorv
