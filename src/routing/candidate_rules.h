#pragma once
// The ranking rules the candidate list and its fast ranking share: the cost rule, what a
// connection's state allows, the eligibility checks and the score by name. Only the routing's
// candidate files include this.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routing/candidates.h"

namespace dorv::candidate_rules {

// Why a model counts as free (or not) on a connection; it picks the reason the user is shown.
enum class CostClass : std::uint8_t { ListedFree, BillingFree, Paid };

// Gemini and Groq bill nothing unless the user said the account is paid.
bool billing_free(const Slot& slot);
CostClass cost_class(bool listed_free, bool billing_free);
std::string_view automatic_reason(CostClass cost);

// What a connection's state allows, the same for each of its models.
struct Allowance {
  bool open;          // its status lets it serve at all
  bool free_allowed;  // a free model passes the cost check
  bool paid_allowed;  // a paid model passes the cost check
};

Allowance connection_allowance(const Slot& slot, RoutingMode mode, std::uint64_t now);

// The checks in their fixed order: listed chat model, image support, connection status, cost,
// model health. The membership questions are the caller's, so that a whole ranking can answer them
// from indexes built once. Nothing when the model may not serve; otherwise its cost class.
template <class ListedChat, class InVision, class InFree, class HealthBlocks>
std::optional<CostClass> eligibility(const Slot& slot, const Allowance& allowance, RequestTraits traits,
                                     ListedChat listed_chat, InVision in_vision, InFree in_free,
                                     HealthBlocks health_blocks) {
  if (!listed_chat()) return std::nullopt;
  if (traits.image && !in_vision()) return std::nullopt;
  if (!allowance.open) return std::nullopt;
  const CostClass cost = cost_class(in_free(), billing_free(slot));
  if (!(cost == CostClass::Paid ? allowance.paid_allowed : allowance.free_allowed)) return std::nullopt;
  if (health_blocks()) return std::nullopt;
  return cost;
}

// The score without the provider's part (OpenRouter adds 3); every part is added, so the rest of
// the score depends on the id and the strength alone.
std::uint32_t name_score(std::string_view model, RequestStrength strength);
std::uint32_t provider_score(Provider provider);

// The strength the name score is taken at: strong under quality whatever the request.
RequestStrength score_strength(RoutingMode mode, RequestStrength strength);

ModelCandidate make_candidate(const Slot& slot, std::string_view model, std::string_view reason, bool free);

}  // namespace dorv::candidate_rules
