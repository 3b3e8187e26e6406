#include "routing/candidates.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <tuple>
#include <utility>

#include "routing/candidate_rules.h"
#include "routing/detection.h"

// The automatic list is ranked for every request over every model of every connection, so it is
// worked out here with indexes built once per ranking; candidate_score_less states the same order
// plainly, and the tests hold the two together.
namespace dorv {
namespace {

using namespace candidate_rules;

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

}  // namespace

std::vector<ModelCandidate> rank_candidates(std::span<const Slot> slots, std::span<const ModelHealth> health,
                                            RoutingMode mode, std::string_view text, RequestTraits traits,
                                            std::uint64_t now) {
  const RequestStrength strength = request_strength(text, traits);
  const RequestStrength scored_as = score_strength(mode, strength);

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
    if (traits.image) {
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
          slot, allowance, traits,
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
      if (facts.score == IdFacts::kUnscored) facts.score = name_score(model, scored_as);
      ranked.push_back({0, slot_rank[slot_at], slot_at, model_at, id, *verdict});
    }
  }

  rank_offered_ids(ids);
  const bool paid_first = prefers_paid(mode, strength);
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

}  // namespace dorv
