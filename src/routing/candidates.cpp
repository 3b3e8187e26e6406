#include "routing/candidates.h"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <tuple>
#include <utility>

#include "common/text.h"
#include "common/utf8.h"
#include "routing/detection.h"

namespace dorv {
namespace {

// ---- The cost rule -------------------------------------------------------------------------

// Why a model counts as free (or not) on a connection; it picks the reason the user is shown.
enum class CostClass : std::uint8_t { ListedFree, BillingFree, Paid };

// Gemini and Groq bill nothing unless the user said the account is paid.
bool billing_free(const Slot& slot) {
  return (slot.provider == Provider::Gemini || slot.provider == Provider::Groq) && slot.cost_mode != "paid";
}

CostClass cost_class(bool listed_free, bool billing_free) {
  if (listed_free) return CostClass::ListedFree;
  return billing_free ? CostClass::BillingFree : CostClass::Paid;
}

std::string_view automatic_reason(CostClass cost) {
  switch (cost) {
    case CostClass::ListedFree:
      return kZeroPriceReason;
    case CostClass::BillingFree:
      return kBillingDisabledReason;
    case CostClass::Paid:
      break;
  }
  return kPaidPermittedReason;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// ---- Eligibility ---------------------------------------------------------------------------

// What a connection's state allows, the same for each of its models.
struct Allowance {
  bool open;          // its status lets it serve at all
  bool free_allowed;  // a free model passes the cost check
  bool paid_allowed;  // a paid model passes the cost check
};

Allowance connection_allowance(const Slot& slot, RoutingMode mode, std::uint64_t now) {
  const bool cooling = slot.status == "cooldown" && (!slot.retry_at || now < *slot.retry_at);
  const bool open = !cooling && slot.status != "invalid_auth";
  if (slot.status == "exhausted") return {open, slot.provider == Provider::OpenRouter, false};
  const bool no_spending = mode == RoutingMode::FreeOnly || slot.cost_mode == "free_account" ||
                           (slot.credit_balance && *slot.credit_balance <= 0);
  return {open, true, !no_spending};
}

// The checks in their fixed order: listed chat model, image support, connection status, cost,
// model health. The membership questions are the caller's, so that a whole ranking can answer them
// from indexes built once. Nothing when the model may not serve; otherwise its cost class.
template <class ListedChat, class InVision, class InFree, class HealthBlocks>
std::optional<CostClass> eligibility(const Slot& slot, const Allowance& allowance, bool image,
                                     ListedChat listed_chat, InVision in_vision, InFree in_free,
                                     HealthBlocks health_blocks) {
  if (!listed_chat()) return std::nullopt;
  if (image && !in_vision()) return std::nullopt;
  if (!allowance.open) return std::nullopt;
  const CostClass cost = cost_class(in_free(), billing_free(slot));
  if (!(cost == CostClass::Paid ? allowance.paid_allowed : allowance.free_allowed)) return std::nullopt;
  if (health_blocks()) return std::nullopt;
  return cost;
}

// ---- Scoring by name -----------------------------------------------------------------------

// The byte values (folded to 7 bits) present in a text. A needle can only occur in a text that
// holds every one of its bytes, so most of the name tests skip their search: scoring runs for
// thousands of ids on every request.
struct ByteSet {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  constexpr explicit ByteSet(std::string_view text) {
    for (const char c : text) {
      const auto folded = static_cast<unsigned char>(c) & 0x7F;
      (folded < 64 ? low : high) |= std::uint64_t{1} << (folded & 63);
    }
  }
  constexpr bool covers(const ByteSet& other) const {
    return (other.low & ~low) == 0 && (other.high & ~high) == 0;
  }
};

struct Needle {
  std::string_view text;
  ByteSet bytes;
  // Implicit, so that tables of needles read as tables of literals.
  constexpr Needle(const char* literal) : text(literal), bytes(text) {}
};

// An id already lowered, with its byte set.
class Name {
 public:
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
constexpr std::array<Needle, 10> kOpenWeights = {"llama-4", "qwen2.5-vl",    "qwen3-vl", "qwen-vl",  "mistral-medium",
                                                 "mistral-small", "gemma-3", "pixtral",  "deepseek", "llama-3.3-70b"};

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

// Calls `use` with the ASCII-lowered text; ids of ordinary length are lowered on the stack.
template <class Use>
auto with_ascii_lowered(std::string_view text, Use use) {
  constexpr std::size_t kInline = 128;
  if (text.size() > kInline) return use(std::string_view(ascii_lowered(text)));
  std::array<char, kInline> buffer;
  for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = ascii_lower(text[i]);
  return use(std::string_view(buffer.data(), text.size()));
}

// "gemini" must not count as "mini": every occurrence is removed before the small test, which can
// join the letters around it.
bool is_small(const Name& name) {
  if (!name.has(kGemini)) return name.has_any(kSmallMarks);
  std::string without;
  const std::string_view low = name.text();
  without.reserve(low.size());
  for (std::size_t at = 0; at < low.size();) {
    if (low.substr(at).starts_with(kGemini.text)) {
      at += kGemini.text.size();
    } else {
      without.push_back(low[at++]);
    }
  }
  return Name(without).has_any(kSmallMarks);
}

// The score without the provider's part (OpenRouter adds 3); every part is added, so the rest of
// the score depends on the id and `strong` alone.
std::uint32_t name_score(std::string_view model, bool strong) {
  return with_ascii_lowered(model, [strong](std::string_view low) {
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
      score = 8;
    } else if (name.has_any(kFamilies)) {
      score = 25;
    } else if (name.has_any(kOpenWeights)) {
      score = 40;
    }

    // Older Gemini generations, by the start of the id only: a vendor-prefixed id gets nothing.
    if (low.starts_with("gemini-2.0") || low.starts_with("gemini-1")) {
      score += 15;
    } else if (low.starts_with("gemini-2.")) {
      score += 2;
    }

    if (!strong && name.has(kCode)) score += 30;
    return score;
  });
}

std::uint32_t provider_score(Provider provider) { return provider == Provider::OpenRouter ? 3 : 0; }

// ---- Ranking -------------------------------------------------------------------------------

// The fields the ranking compares, with the score already worked out.
struct RankKey {
  bool free;
  std::uint32_t score;
  std::string_view model;
  std::uint32_t ordinal;
  std::string_view slot_id;
};

bool rank_key_less(bool paid_first, const RankKey& a, const RankKey& b) {
  if (a.free != b.free) return paid_first ? !a.free : a.free;
  if (a.score != b.score) return a.score < b.score;
  if (a.model != b.model) return a.model > b.model;
  return std::tie(a.ordinal, a.slot_id) < std::tie(b.ordinal, b.slot_id);
}

bool score_strong(RoutingMode mode, bool strong) { return mode == RoutingMode::Quality || strong; }

// What the ranking knows about one distinct model id.
struct IdFacts {
  static constexpr std::uint32_t kUnscored = ~std::uint32_t{0};
  std::int8_t chat = -1;            // is_chat_model, -1 until asked
  std::uint32_t score = kUnscored;  // the name score, once some connection offers the model
  std::uint32_t rank = 0;           // position among the offered ids, greatest id first
  // The connection (its position + 1) whose free and vision lists were last seen to hold the id.
  std::uint32_t free_on = 0;
  std::uint32_t vision_on = 0;
};

// Connections of one provider usually list the same catalogue, so what depends on the id alone is
// worked out once per distinct id, and list membership becomes a comparison of integers. Open
// addressing over indexes into the entries, kept at most half full. It starts small and grows with
// the distinct ids rather than with the listings: a ranking should touch little fresh memory.
class IdTable {
 public:
  // The index of the id, added when new.
  std::uint32_t index_of(std::string_view id) {
    const std::size_t hash = std::hash<std::string_view>{}(id);
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      const std::uint32_t bucket = buckets_[at];
      if (bucket != 0 && entries_[bucket - 1].text == id) return bucket - 1;
      if (bucket != 0) continue;
      entries_.push_back({id, hash, {}});
      buckets_[at] = static_cast<std::uint32_t>(entries_.size());
      if (entries_.size() * 2 > buckets_.size()) grow();
      return static_cast<std::uint32_t>(entries_.size() - 1);
    }
  }
  IdFacts& facts(std::uint32_t index) { return entries_[index].facts; }
  std::string_view text(std::uint32_t index) const { return entries_[index].text; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(entries_.size()); }

 private:
  struct Entry {
    std::string_view text;
    std::size_t hash;
    IdFacts facts;
  };

  std::size_t mask() const { return buckets_.size() - 1; }

  void grow() {
    buckets_.assign(buckets_.size() * 2, 0);
    for (std::uint32_t index = 0; index < entries_.size(); ++index) {
      std::size_t at = entries_[index].hash & mask();
      while (buckets_[at] != 0) at = (at + 1) & mask();
      buckets_[at] = index + 1;
    }
  }

  std::vector<std::uint32_t> buckets_ = std::vector<std::uint32_t>(16, 0);  // 0 is empty, else index + 1
  std::vector<Entry> entries_;
};

// Health rows that still refuse their model (slot id, model), sorted; usually few or none.
using HealthKey = std::pair<std::string_view, std::string_view>;
std::vector<HealthKey> waiting_rows(std::span<const ModelHealth> health, std::uint64_t now) {
  std::vector<HealthKey> waiting;
  for (const ModelHealth& row : health) {
    if (row.retry_at > now) waiting.emplace_back(row.slot_id, row.model);
  }
  std::sort(waiting.begin(), waiting.end());
  return waiting;
}

// Each connection's place in the last two ranking keys (ordinal, then id); equal keys share a place.
std::vector<std::uint32_t> connection_ranks(std::span<const Slot> slots) {
  std::vector<std::uint32_t> order(slots.size());
  std::iota(order.begin(), order.end(), 0);
  const auto key = [slots](std::uint32_t at) { return std::tie(slots[at].ordinal, slots[at].id); };
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  std::vector<std::uint32_t> ranks(slots.size());
  for (std::uint32_t at = 0, rank = 0; at < order.size(); ++at) {
    if (at > 0 && key(order[at - 1]) < key(order[at])) ++rank;
    ranks[order[at]] = rank;
  }
  return ranks;
}

// Ranks the ids that some connection offers, greatest id first, so that the ranking compares ids
// as integers.
void rank_offered_ids(IdTable& ids) {
  std::vector<std::uint32_t> offered;
  for (std::uint32_t id = 0; id < ids.size(); ++id) {
    if (ids.facts(id).score != IdFacts::kUnscored) offered.push_back(id);
  }
  std::sort(offered.begin(), offered.end(),
            [&ids](std::uint32_t a, std::uint32_t b) { return ids.text(a) > ids.text(b); });
  for (std::uint32_t rank = 0; rank < offered.size(); ++rank) ids.facts(offered[rank]).rank = rank;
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

}  // namespace

bool is_free_model(const Slot& slot, std::string_view model) {
  return cost_class(contains(slot.free_models, model), billing_free(slot)) != CostClass::Paid;
}

bool is_model_eligible(const Slot& slot, std::string_view model, std::span<const ModelHealth> health,
                       RoutingMode mode, bool image, std::uint64_t now) {
  const auto verdict = eligibility(
      slot, connection_allowance(slot, mode, now), image,
      [&] { return contains(slot.models, model) && is_chat_model(model); },
      [&] { return contains(slot.vision_models, model); }, [&] { return contains(slot.free_models, model); },
      [&] {
        return std::any_of(health.begin(), health.end(), [&](const ModelHealth& row) {
          return row.retry_at > now && row.slot_id == slot.id && row.model == model;
        });
      });
  return verdict.has_value();
}

bool needs_strong_model(std::string_view text, bool image, bool project) {
  if (image || project) return true;

  constexpr std::size_t kLongRequestCharacters = 1800;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size() && characters <= kLongRequestCharacters; ++characters) {
    at += utf8_step(text, at).length;
  }
  if (characters > kLongRequestCharacters) return true;

  // The Persian keywords have no case; lowering ASCII letters is all the comparison needs.
  static constexpr std::array<std::string_view, 9> kKeywords = {
      "debug", "refactor", "architecture", "analyze code", "build an app", "کدنویسی", "دیباگ", "معماری", "تحلیل کد",
  };
  const std::string lowered = ascii_lowered(text);
  return std::any_of(kKeywords.begin(), kKeywords.end(),
                     [&](std::string_view keyword) { return lowered.find(keyword) != std::string::npos; });
}

std::uint32_t model_score(Provider provider, std::string_view model, bool strong) {
  return name_score(model, strong) + provider_score(provider);
}

bool candidate_score_less(RoutingMode mode, bool strong, const ModelCandidate& a, const ModelCandidate& b) {
  const bool flag = score_strong(mode, strong);
  const RankKey key_a{a.free, model_score(a.provider, a.model, flag), a.model, a.ordinal, a.slot_id};
  const RankKey key_b{b.free, model_score(b.provider, b.model, flag), b.model, b.ordinal, b.slot_id};
  return rank_key_less(prefers_paid(mode, strong), key_a, key_b);
}

std::vector<ModelCandidate> rank_candidates(std::span<const Slot> slots, std::span<const ModelHealth> health,
                                            RoutingMode mode, std::string_view text, bool image, bool project,
                                            std::uint64_t now) {
  const bool strong = needs_strong_model(text, image, project);
  const bool flag = score_strong(mode, strong);

  const std::vector<HealthKey> waiting = waiting_rows(health, now);
  const std::vector<std::uint32_t> slot_rank = connection_ranks(slots);

  IdTable ids;

  // Candidates are ranked as small records that point into the connections, and copied out once in
  // their final order: the sort moves and compares a few integers per candidate, not strings.
  struct Ranked {
    std::uint64_t key;  // cost class, score, model id rank
    std::uint32_t slot_rank;
    std::uint32_t slot;
    std::uint32_t model;
    std::uint32_t id;
    CostClass cost;
  };
  std::vector<Ranked> ranked;

  for (std::uint32_t slot_at = 0; slot_at < slots.size(); ++slot_at) {
    const Slot& slot = slots[slot_at];
    const Allowance allowance = connection_allowance(slot, mode, now);
    // A connection closed by its state refuses every model whatever the other checks say.
    if (!allowance.open || (!allowance.free_allowed && !allowance.paid_allowed)) continue;
    const std::uint32_t here = slot_at + 1;
    for (const std::string& model : slot.free_models) ids.facts(ids.index_of(model)).free_on = here;
    if (image) {
      for (const std::string& model : slot.vision_models) ids.facts(ids.index_of(model)).vision_on = here;
    }
    const auto waiting_here =
        std::equal_range(waiting.begin(), waiting.end(), HealthKey{slot.id, {}},
                         [](const HealthKey& a, const HealthKey& b) { return a.first < b.first; });

    for (std::uint32_t model_at = 0; model_at < slot.models.size(); ++model_at) {
      const std::string_view model = slot.models[model_at];
      const std::uint32_t id = ids.index_of(model);
      IdFacts& facts = ids.facts(id);
      const auto verdict = eligibility(
          slot, allowance, image,
          [&] {
            if (facts.chat < 0) facts.chat = is_chat_model(model) ? 1 : 0;
            return facts.chat == 1;
          },
          [&] { return facts.vision_on == here; }, [&] { return facts.free_on == here; },
          [&] {
            return std::binary_search(waiting_here.first, waiting_here.second, HealthKey{slot.id, model},
                                      [](const HealthKey& a, const HealthKey& b) { return a.second < b.second; });
          });
      if (!verdict) continue;
      if (facts.score == IdFacts::kUnscored) facts.score = name_score(model, flag);
      ranked.push_back({0, slot_rank[slot_at], slot_at, model_at, id, *verdict});
    }
  }

  rank_offered_ids(ids);
  const bool paid_first = prefers_paid(mode, strong);
  for (Ranked& entry : ranked) {
    const IdFacts& facts = ids.facts(entry.id);
    const bool later_class = (entry.cost != CostClass::Paid) == paid_first;
    const std::uint64_t score = facts.score + provider_score(slots[entry.slot].provider);
    entry.key = std::uint64_t{later_class} << 63 | score << 32 | facts.rank;
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return std::tie(a.key, a.slot_rank) < std::tie(b.key, b.slot_rank);
  });

  std::vector<ModelCandidate> candidates;
  candidates.reserve(ranked.size());
  for (const Ranked& entry : ranked) {
    const Slot& slot = slots[entry.slot];
    candidates.push_back(
        make_candidate(slot, slot.models[entry.model], automatic_reason(entry.cost), entry.cost != CostClass::Paid));
  }
  return candidates;
}

EligibleSlotSearch::EligibleSlotSearch(std::span<const Slot> slots, const Slot& chosen, bool single_attempt,
                                       std::string_view model, std::span<const ModelHealth> health, RoutingMode mode,
                                       bool image, Clock clock)
    : remaining_(slots),
      provider_(chosen.provider),
      single_attempt_(single_attempt),
      chosen_id_(chosen.id),
      model_(model),
      health_(health),
      mode_(mode),
      image_(image),
      clock_(std::move(clock)) {}

const Slot* EligibleSlotSearch::next_eligible_slot() {
  while (!remaining_.empty()) {
    const Slot& slot = remaining_.front();
    remaining_ = remaining_.subspan(1);
    if (slot.provider != provider_) continue;
    if (single_attempt_ && slot.id != chosen_id_) continue;
    if (is_model_eligible(slot, model_, health_, mode_, image_, read_clock(clock_))) return &slot;
  }
  return nullptr;
}

std::vector<ModelCandidate> explicit_candidates(std::span<const Slot> slots, const Slot& chosen, std::string_view model,
                                                std::span<const ModelHealth> health, RoutingMode mode, bool image,
                                                bool single_attempt, Clock clock) {
  EligibleSlotSearch search(slots, chosen, single_attempt, model, health, mode, image, std::move(clock));
  std::vector<const Slot*> found;
  while (const Slot* slot = search.next_eligible_slot()) found.push_back(slot);
  std::stable_sort(found.begin(), found.end(), [](const Slot* a, const Slot* b) { return a->ordinal < b->ordinal; });

  std::vector<ModelCandidate> candidates;
  candidates.reserve(found.size());
  for (const Slot* slot : found) {
    candidates.push_back(make_candidate(*slot, model, kExplicitReason, is_free_model(*slot, model)));
  }
  return candidates;
}

bool prefers_paid(RoutingMode mode, bool strong) {
  return mode == RoutingMode::Quality || (mode == RoutingMode::Balanced && strong);
}

bool candidate_preference_less(bool prefer_paid, const std::unordered_set<std::string>& blocked_slots,
                               std::optional<Provider> last_failed_provider, const ModelCandidate& a,
                               const ModelCandidate& b) {
  const bool a_preferred = a.free != prefer_paid;
  const bool b_preferred = b.free != prefer_paid;
  if (a_preferred != b_preferred) return a_preferred;

  const bool a_open = !blocked_slots.contains(a.slot_id);
  const bool b_open = !blocked_slots.contains(b.slot_id);
  if (a_open != b_open) return a_open;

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
