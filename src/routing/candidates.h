#pragma once
// The router's judgement: which (connection, model) pairs may serve a request under the routing
// mode, whether each counts as free and why, and the order in which they are tried. Pure functions
// of the stored connections, the model-health rows, the mode, the request's traits and the time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "providers/provider.h"
#include "vault/model_health.h"
#include "vault/routing_policy.h"
#include "vault/slot.h"

namespace dorv {

struct ModelCandidate {
  std::string slot_id;
  std::string model;
  std::string reason;
  std::uint32_t ordinal = 0;
  bool free = false;
  Provider provider = Provider::Gemini;

  friend bool operator==(const ModelCandidate&, const ModelCandidate&) = default;
};

inline constexpr std::string_view kZeroPriceReason = "Provider catalog lists zero API price";
inline constexpr std::string_view kPaidPermittedReason = "Paid/unknown-cost API permitted by your routing mode";
inline constexpr std::string_view kBillingDisabledReason = "User marked this API account as billing-disabled";
inline constexpr std::string_view kExplicitReason = "Explicit model selection; spending mode applies";

// What a request asks of a model besides its text, named at each call (`{.image = true}`).
struct RequestTraits {
  bool image = false;    // an image is attached: only the models that see images may serve
  bool project = false;  // a project is asked for (eligibility does not read it)
};

// How far an explicit choice reaches: every stored connection of the chosen one's provider, or the
// chosen connection alone (a diagnostic single attempt).
enum class AttemptScope { SameProvider, ChosenOnly };

// Listed in freeModels; else free on Gemini and Groq unless costMode is exactly "paid".
bool is_free_model(const Slot& slot, std::string_view model);

bool is_model_eligible(const Slot& slot, std::string_view model, std::span<const ModelHealth> health, RoutingMode mode,
                       RequestTraits traits, std::uint64_t now);

// Whether a request calls for a strong model: it changes the score by name and, under balanced, the
// cost class tried first.
enum class RequestStrength : std::uint8_t { Ordinary, Strong };

// The request text is counted in Unicode characters.
bool needs_strong_model(std::string_view text, RequestTraits traits);

inline RequestStrength request_strength(std::string_view text, RequestTraits traits) {
  return needs_strong_model(text, traits) ? RequestStrength::Strong : RequestStrength::Ordinary;
}

std::uint32_t model_score(Provider provider, std::string_view model, RequestStrength strength);

// The ranking order of the automatic list.
bool candidate_score_less(RoutingMode mode, RequestStrength strength, const ModelCandidate& a, const ModelCandidate& b);

// The automatic list: every eligible model of every connection, stably sorted by
// candidate_score_less.
std::vector<ModelCandidate> rank_candidates(std::span<const Slot> slots, std::span<const ModelHealth> health,
                                            RoutingMode mode, std::string_view text, RequestTraits traits,
                                            std::uint64_t now);

// One step of the explicit search over the stored connections in stored order: the next one of the
// chosen connection's provider (only the chosen one under AttemptScope::ChosenOnly) on which the
// chosen model is eligible. The clock is read at each test.
class EligibleSlotSearch {
 public:
  EligibleSlotSearch(std::span<const Slot> slots, const Slot& chosen, AttemptScope scope, std::string_view model,
                     std::span<const ModelHealth> health, RoutingMode mode, RequestTraits traits, Clock clock = {});
  const Slot* next_eligible_slot();

 private:
  std::span<const Slot> remaining_;
  Provider provider_;
  AttemptScope scope_;
  std::string chosen_id_;
  std::string model_;
  std::span<const ModelHealth> health_;
  RoutingMode mode_;
  RequestTraits traits_;
  Clock clock_;
};

// The explicit list: the connections the search yields, stably sorted by ordinal, each with the
// chosen model and the explicit reason.
std::vector<ModelCandidate> explicit_candidates(std::span<const Slot> slots, const Slot& chosen, std::string_view model,
                                                std::span<const ModelHealth> health, RoutingMode mode,
                                                RequestTraits traits, AttemptScope scope, Clock clock = {});

// paid first under quality, or under balanced when the request is strong.
bool prefers_paid(RoutingMode mode, RequestStrength strength);

// The per-attempt order: preferred cost class, then not blocked, then (after a failure) the
// provider that failed last. Used with a stable sort.
bool candidate_preference_less(bool prefer_paid, const std::unordered_set<std::string>& blocked_slots,
                               std::optional<Provider> last_failed_provider, const ModelCandidate& a,
                               const ModelCandidate& b);

// {"slotId","provider","ordinal","model","free","reason"} in that order.
Json candidate_json(const ModelCandidate& candidate);

}  // namespace dorv
