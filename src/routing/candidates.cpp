/*
 * Decides which models may serve a request on which connections, and how the candidates are
 * ordered. Eligibility reduces a connection to what its state allows, then tests the model against
 * the slot's lists, the cost rule and the health rows. Scoring looks for known words in the
 * lowered id and gives a number, lower being better; the ranking compares free against paid first,
 * then the score, then tie-breakers. For a model the user picked, explicit_candidates draws slots
 * from EligibleSlotSearch, which keeps its place between calls, and sorts them by ordinal.
 */
#include "routing/candidates.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "common/text.h"
#include "common/utf8.h"
#include "routing/candidate_rules.h"
#include "routing/detection.h"

namespace dorv {
namespace candidate_rules {
namespace {

// ---- Scoring by name -----------------------------------------------------------------------

// The byte values (folded to 7 bits) present in a text. A needle can only occur in a text that
// holds every one of its bytes, so most of the name tests skip their search: scoring runs for
// thousands of ids on every request.
struct ByteSet {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  constexpr explicit ByteSet(std::string_view text) {
    for (const char c : text) {
      // Folding can make two bytes share a bit (0xE1 and "a" both become 0x61), but text and
      // needle fold alike, so the worst outcome is a needless search and not a missed match. The
      // letter "a" is 97, so it sets bit 33 of `high`; "-" is 45 and sets bit 45 of `low`.
      const auto folded = static_cast<unsigned char>(c) & 0x7F;
      (folded < 64 ? low : high) |= std::uint64_t{1} << (folded & 63);
    }
  }
  // A subset test: true when no bit of `other` is absent here. It says nothing about order or
  // adjacency, so a real search must follow it.
  constexpr bool covers(const ByteSet& other) const { return (other.low & ~low) == 0 && (other.high & ~high) == 0; }
};

struct Needle {
  std::string_view text;
  // Must stay declared after `text`: members are initialised in declaration order, and this one is
  // built from `text`.
  ByteSet bytes;
  // Implicit, so that tables of needles read as tables of literals.
  constexpr Needle(const char* literal) : text(literal), bytes(text) {}
};

// An id already lowered, with its byte set.
class Name {
 public:
  // Keeps a view, so the lowered text must outlive the Name. The needles are in lower case, and an
  // id with capitals would miss them.
  explicit Name(std::string_view low) : text_(low), bytes_(low) {}

  bool has(const Needle& needle) const {
    return bytes_.covers(needle.bytes) && text_.find(needle.text) != std::string_view::npos;
  }
  template <std::size_t N>
  bool has_any(const std::array<Needle, N>& needles) const {
    return std::any_of(needles.begin(), needles.end(), [this](const Needle& needle) { return has(needle); });
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  ByteSet bytes_;
};

constexpr Needle kGemini = "gemini";
constexpr Needle kClaude = "claude";
constexpr Needle kFlash = "flash";
constexpr Needle kPro = "pro";
constexpr Needle kCode = "code";
constexpr std::array<Needle, 9> kSmallMarks = {"mini", "nano", "lite", "haiku", "small", "8b", "7b", "3b", "1b"};
constexpr std::array<Needle, 6> kStrongLeads = {"gpt-5", "gpt-4.1", "gpt-4o", "grok-4", "o3", "o4"};
constexpr std::array<Needle, 3> kFamilies = {"gemini", "claude", "gpt-"};
constexpr std::array<Needle, 10> kOpenWeights = {"llama-4",        "qwen2.5-vl",    "qwen3-vl", "qwen-vl",
                                                 "mistral-medium", "mistral-small", "gemma-3",  "pixtral",
                                                 "deepseek",       "llama-3.3-70b"};

// "gemini" must not count as "mini": every occurrence is removed before the small test, which can
// join the letters around it.
bool is_small(const Name& name) {
  // Without "gemini" in the id there is nothing to cut out, so the copy below is avoided.
  if (!name.has(kGemini)) return name.has_any(kSmallMarks);
  std::string without;
  const std::string_view low = name.text();
  without.reserve(low.size());
  for (std::size_t at = 0; at < low.size();) {
    // For example "gemini-2.5-pro" becomes "-2.5-pro" and is not small, while
    // "gemini-2.5-flash-lite" becomes "-2.5-flash-lite" and is small through "lite".
    if (low.substr(at).starts_with(kGemini.text)) {
      at += kGemini.text.size();
    } else {
      without.push_back(low[at++]);
    }
  }
  return Name(without).has_any(kSmallMarks);
}

}  // namespace

// ---- The cost rule -------------------------------------------------------------------------

bool billing_free(const Slot& slot) {
  // Any cost mode other than "paid" counts as unbilled here, an unset one included.
  return (slot.provider == Provider::Gemini || slot.provider == Provider::Groq) && slot.cost_mode != "paid";
}

CostClass cost_class(bool listed_free, bool billing_free) {
  // A listed free model keeps that class even on an unbilled account, so the zero-price reason
  // wins over the billing one.
  if (listed_free) return CostClass::ListedFree;
  return billing_free ? CostClass::BillingFree : CostClass::Paid;
}

std::string_view automatic_reason(CostClass cost) {
  switch (cost) {
    case CostClass::ListedFree: return kZeroPriceReason;
    case CostClass::BillingFree: return kBillingDisabledReason;
    case CostClass::Paid: break;
  }
  return kPaidPermittedReason;
}

Allowance connection_allowance(const Slot& slot, RoutingMode mode, std::uint64_t now) {
  // A cooldown with no retry time holds until the status itself changes. With one, it ends at that
  // very second: now equal to retry_at is open again.
  const bool cooling = slot.status == "cooldown" && (!slot.retry_at || now < *slot.retry_at);
  const bool open = !cooling && slot.status != "invalid_auth";
  // Exhausted credit does not close the connection. On OpenRouter its free models can still serve;
  // on the other providers both cost flags are false, so the cost check turns down every model.
  if (slot.status == "exhausted") return {open, slot.provider == Provider::OpenRouter, false};
  // An unknown credit balance does not forbid spending; a known one of zero or less does. Free
  // models pass in all these cases.
  const bool no_spending = mode == RoutingMode::FreeOnly || slot.cost_mode == "free_account" ||
                           (slot.credit_balance && *slot.credit_balance <= 0);
  return {open, true, !no_spending};
}

// The first branch that matches sets the base score, and the later steps add to it, so the branch
// order matters. "gemini-2.5-pro" gets 14 + 2 = 16 for a strong request and 20 + 2 = 22 otherwise.
// An id that matches no branch keeps 60.
std::uint32_t name_score(std::string_view model, RequestStrength strength) {
  const bool strong = strength == RequestStrength::Strong;
  return with_ascii_lowercase(model, [strong](std::string_view low) {
    const Name name(low);
    const bool small = is_small(name);
    std::uint32_t score = 60;
    if (name.has(kClaude) && !small) {
      score = 0;
    } else if (name.has(kGemini) && name.has(kFlash) && !small) {
      score = 10;
    } else if (name.has(kGemini) && name.has(kPro)) {
      score = strong ? 14 : 20;
    } else if (name.has_any(kStrongLeads) && !small) {
      // Small variants fail this branch and fall through to the family test: "gpt-4o" scores 8,
      // but "gpt-4o-mini" gets 25 through "gpt-".
      score = 8;
    } else if (name.has_any(kFamilies)) {
      score = 25;
    } else if (name.has_any(kOpenWeights)) {
      score = 40;
    }

    // Older Gemini generations, by the start of the id only: a vendor-prefixed id gets nothing.
    if (low.starts_with("gemini-2.0") || low.starts_with("gemini-1")) {
      // This prefix has to be tested before the shorter "gemini-2.", which also matches a 2.0 id
      // and would add 2 instead of 15.
      score += 15;
    } else if (low.starts_with("gemini-2.")) {
      score += 2;
    }

    // Coding models are pushed back for ordinary requests: "gpt-5-codex" scores 8 when strong and
    // 8 + 30 = 38 when not.
    if (!strong && name.has(kCode)) score += 30;
    return score;
  });
}

// A small handicap, so that the same name reached directly ranks ahead of the one reached through
// OpenRouter.
std::uint32_t provider_score(Provider provider) { return provider == Provider::OpenRouter ? 3 : 0; }

RequestStrength score_strength(RoutingMode mode, RequestStrength strength) {
  return mode == RoutingMode::Quality ? RequestStrength::Strong : strength;
}

ModelCandidate make_candidate(const Slot& slot, std::string_view model, std::string_view reason, bool free) {
  return ModelCandidate{
      .slot_id = slot.id,
      .model = std::string(model),
      .reason = std::string(reason),
      .ordinal = slot.ordinal,
      .free = free,
      .provider = slot.provider,
  };
}

}  // namespace candidate_rules

namespace {

using namespace candidate_rules;

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The fields the ranking compares, with the score already worked out.
struct RankKey {
  // The string views point into the candidates being compared, so a key must not outlive them.
  bool free;
  std::uint32_t score;
  std::string_view model;
  std::uint32_t ordinal;
  std::string_view slot_id;
};

// Each field is consulted when all earlier ones are equal, and two equal keys give false both
// ways, as a sort requires.
bool rank_key_less(bool paid_first, const RankKey& a, const RankKey& b) {
  if (a.free != b.free) return paid_first ? !a.free : a.free;
  if (a.score != b.score) return a.score < b.score;
  // Ids with equal scores go in descending byte order, which puts "claude-4" before "claude-3".
  // The comparison is textual, so "x-9" comes before "x-10".
  if (a.model != b.model) return a.model > b.model;
  return std::tie(a.ordinal, a.slot_id) < std::tie(b.ordinal, b.slot_id);
}

}  // namespace

bool is_free_model(const Slot& slot, std::string_view model) {
  // Looks at cost alone: the slot's status, balance and the routing mode play no part, so a free
  // model here may still be ineligible.
  return cost_class(contains(slot.free_models, model), billing_free(slot)) != CostClass::Paid;
}

bool is_model_eligible(const Slot& slot, std::string_view model, std::span<const ModelHealth> health, RoutingMode mode,
                       RequestTraits traits, std::uint64_t now) {
  // The list and health questions are passed as lambdas so that each scan runs only if the checks
  // before it have passed.
  const auto verdict = eligibility(
      slot, connection_allowance(slot, mode, now), traits,
      [&] { return contains(slot.models, model) && is_chat_model(model); },
      [&] { return contains(slot.vision_models, model); }, [&] { return contains(slot.free_models, model); },
      [&] {
        // A health row blocks while its retry time lies in the future, and just for this pair of
        // slot and model; the same model on another slot is unaffected.
        return std::any_of(health.begin(), health.end(), [&](const ModelHealth& row) {
          return row.retry_at > now && row.slot_id == slot.id && row.model == model;
        });
      });
  return verdict.has_value();
}

bool needs_strong_model(std::string_view text, RequestTraits traits) {
  if (traits.image || traits.project) return true;

  constexpr std::size_t kLongRequestCharacters = 1800;
  std::size_t characters = 0;
  // Counts characters and not bytes, since a Persian letter takes two bytes and would make such
  // text look twice as long. Counting stops at 1,801, so a huge text is not walked to its end;
  // exactly 1,800 characters is not yet long.
  for (std::size_t at = 0; at < text.size() && characters <= kLongRequestCharacters; ++characters) {
    at += utf8_step(text, at).length;
  }
  if (characters > kLongRequestCharacters) return true;

  // The Persian keywords have no case; lowering ASCII letters is all the comparison needs.
  static constexpr std::array<std::string_view, 9> kKeywords = {
      "debug", "refactor", "architecture", "analyze code", "build an app", "کدنویسی", "دیباگ", "معماری", "تحلیل کد",
  };
  // Keywords match anywhere in the text, inside longer words too: "Debugging" is lowered and found
  // through "debug".
  const std::string lowered = ascii_lowercase(text);
  return std::any_of(kKeywords.begin(), kKeywords.end(),
                     [&](std::string_view keyword) { return lowered.find(keyword) != std::string::npos; });
}

std::uint32_t model_score(Provider provider, std::string_view model, RequestStrength strength) {
  return name_score(model, strength) + provider_score(provider);
}

bool candidate_score_less(RoutingMode mode, RequestStrength strength, const ModelCandidate& a,
                          const ModelCandidate& b) {
  // Both candidates are scored at the same strength; scores taken at different strengths could not
  // be compared.
  const RequestStrength scored_as = score_strength(mode, strength);
  const RankKey key_a{a.free, model_score(a.provider, a.model, scored_as), a.model, a.ordinal, a.slot_id};
  const RankKey key_b{b.free, model_score(b.provider, b.model, scored_as), b.model, b.ordinal, b.slot_id};
  return rank_key_less(prefers_paid(mode, strength), key_a, key_b);
}

EligibleSlotSearch::EligibleSlotSearch(std::span<const Slot> slots, const Slot& chosen, AttemptScope scope,
                                       std::string_view model, std::span<const ModelHealth> health, RoutingMode mode,
                                       RequestTraits traits, Clock clock)
    : remaining_(slots),
      provider_(chosen.provider),
      scope_(scope),
      chosen_id_(chosen.id),
      model_(model),
      health_(health),
      mode_(mode),
      traits_(traits),
      clock_(std::move(clock)) {}

// Resumes where the previous call stopped, so repeated calls give each eligible slot once, in the
// order of the span, and then null. The pointer refers into the caller's slots and is valid as
// long as they are.
const Slot* EligibleSlotSearch::next_eligible_slot() {
  while (!remaining_.empty()) {
    const Slot& slot = remaining_.front();
    // Moved on before the tests, so that a skipped slot and a returned one are both behind the
    // next call.
    remaining_ = remaining_.subspan(1);
    if (slot.provider != provider_) continue;
    if (scope_ == AttemptScope::ChosenOnly && slot.id != chosen_id_) continue;
    // The clock is read for each slot and not once per search, so a cooldown that ends while the
    // search is under way is seen as over.
    if (is_model_eligible(slot, model_, health_, mode_, traits_, read_clock(clock_))) return &slot;
  }
  return nullptr;
}

std::vector<ModelCandidate> explicit_candidates(std::span<const Slot> slots, const Slot& chosen, std::string_view model,
                                                std::span<const ModelHealth> health, RoutingMode mode,
                                                RequestTraits traits, AttemptScope scope, Clock clock) {
  EligibleSlotSearch search(slots, chosen, scope, model, health, mode, traits, std::move(clock));
  std::vector<const Slot*> found;
  while (const Slot* slot = search.next_eligible_slot()) found.push_back(slot);
  // Slots with equal ordinals keep the order they had in `slots`.
  std::stable_sort(found.begin(), found.end(), [](const Slot* a, const Slot* b) { return a->ordinal < b->ordinal; });

  std::vector<ModelCandidate> candidates;
  candidates.reserve(found.size());
  for (const Slot* slot : found) {
    // The reason is the same for every slot, but the free flag is worked out for each one, because
    // one slot may list the model as free while another bills for it.
    candidates.push_back(make_candidate(*slot, model, kExplicitReason, is_free_model(*slot, model)));
  }
  return candidates;
}

bool prefers_paid(RoutingMode mode, RequestStrength strength) {
  // Under Balanced the request decides: a strong one puts paid models first, any other puts free
  // ones first. The remaining modes keep free models first.
  return mode == RoutingMode::Quality || (mode == RoutingMode::Balanced && strength == RequestStrength::Strong);
}

bool candidate_preference_less(bool prefer_paid, const std::unordered_set<std::string>& blocked_slots,
                               std::optional<Provider> last_failed_provider, const ModelCandidate& a,
                               const ModelCandidate& b) {
  // Comparing the two flags picks the wanted group: with prefer_paid true, a paid candidate (free
  // is false) is preferred; with it false, a free one is.
  const bool a_preferred = a.free != prefer_paid;
  const bool b_preferred = b.free != prefer_paid;
  if (a_preferred != b_preferred) return a_preferred;

  // A blocked slot is moved back within its cost group and not removed, so its candidates can
  // still be reached after the open ones.
  const bool a_open = !blocked_slots.contains(a.slot_id);
  const bool b_open = !blocked_slots.contains(b.slot_id);
  if (a_open != b_open) return a_open;

  // False means that neither goes first, so a stable sort leaves such candidates in their earlier
  // order.
  if (!last_failed_provider) return false;
  return a.provider == *last_failed_provider && b.provider != *last_failed_provider;
}

Json candidate_json(const ModelCandidate& candidate) {
  Json json = Json::object();
  json["slotId"] = candidate.slot_id;
  json["provider"] = provider_name(candidate.provider);
  json["ordinal"] = candidate.ordinal;
  json["model"] = candidate.model;
  json["free"] = candidate.free;
  json["reason"] = candidate.reason;
  return json;
}

}  // namespace dorv
