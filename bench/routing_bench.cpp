// The router's judgement for one request, without the network: eligibility and ranking of every
// model of 20 connections with 300 models each, and the explicit list for a chosen model.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "routing/candidates.h"

namespace {

using namespace dorv;

constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr int kConnections = 20;
constexpr int kModelsPerConnection = 300;

// Names in the shapes the providers list, so the score rules do real work. An `owner` of 0 or more
// gives that connection ids of its own.
std::string model_name(Provider provider, int index, int owner) {
  static const std::vector<std::string> stems = {
      "gemini-2.5-flash", "gemini-2.5-pro",  "gemini-2.0-flash-lite", "gpt-5",
      "gpt-4o-mini",      "claude-sonnet-4", "claude-haiku-4",        "llama-3.3-70b",
      "qwen-2.5-coder",   "deepseek-chat",   "mistral-small",         "text-embedding",
      "o4-mini",          "grok-4",          "gemma-3-27b",
  };
  const std::string& stem = stems[static_cast<std::size_t>(index) % stems.size()];
  std::string name = provider == Provider::OpenRouter ? "vendor/" + stem : stem;
  name += "-v" + std::to_string(index);
  return owner < 0 ? name : name + "-c" + std::to_string(owner);
}

// Shaped like the random version-4 ids the program gives connections.
std::string connection_id(int index) {
  char id[37];
  const unsigned mixed = static_cast<unsigned>(index + 1) * 2654435761u;
  std::snprintf(id, sizeof id, "%08x-%04x-4%03x-a%03x-%012x", mixed, mixed >> 16, mixed & 0xFFF, (mixed >> 8) & 0xFFF,
                mixed ^ 0x5bd1e995u);
  return id;
}

struct World {
  std::vector<Slot> slots;
  std::vector<ModelHealth> health;
};

// Twenty connections spread over the seven providers, 300 models each. Connections of one provider
// list the same catalogue, as keys of one account do, unless `distinct_catalogues` gives every
// connection ids of its own (the worst case: nothing is shared).
World make_world(bool distinct_catalogues) {
  World world;
  for (int c = 0; c < kConnections; ++c) {
    Slot slot;
    slot.id = connection_id(c);
    slot.provider = kAllProviders[static_cast<std::size_t>(c) % kAllProviders.size()];
    slot.cost_mode = c % 3 == 0 ? "paid" : "unknown";
    slot.status = c == 7 ? "cooldown" : "ready";
    if (c == 7) slot.retry_at = kNow + 60'000;
    slot.ordinal = static_cast<std::uint32_t>(c / 7 + 1);
    for (int m = 0; m < kModelsPerConnection; ++m) {
      slot.models.push_back(model_name(slot.provider, m, distinct_catalogues ? c : -1));
      if (m % 4 == 0) slot.vision_models.push_back(slot.models.back());
      if (m % 10 == 0) slot.free_models.push_back(slot.models.back());
    }
    // A few rows still waiting, more that have run out, as after a day of use.
    for (int m = 0; m < kModelsPerConnection; m += 25) {
      world.health.push_back(
          {slot.id, slot.models[static_cast<std::size_t>(m)], "model", m % 50 == 0 ? kNow + 120'000 : kNow - 1000});
    }
    world.slots.push_back(std::move(slot));
  }
  return world;
}

void BM_RankCandidates(benchmark::State& state) {
  const World world = make_world(state.range(2) != 0);
  const auto mode = static_cast<RoutingMode>(state.range(0));
  const bool image = state.range(1) != 0;
  const std::string text = "Summarise this article for me in three short paragraphs, please.";
  std::size_t listed = 0;
  for (auto _ : state) {
    auto candidates = rank_candidates(world.slots, world.health, mode, text, {.image = image}, kNow);
    listed = candidates.size();
    benchmark::DoNotOptimize(candidates);
  }
  state.counters["candidates"] = static_cast<double>(listed);
}

double fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

BENCHMARK(BM_RankCandidates)
    ->ArgNames({"mode", "image", "distinct"})
    ->Args({static_cast<int>(RoutingMode::FreeOnly), 0, 0})
    ->Args({static_cast<int>(RoutingMode::Balanced), 0, 0})
    ->Args({static_cast<int>(RoutingMode::Quality), 0, 0})
    ->Args({static_cast<int>(RoutingMode::Quality), 1, 0})
    ->Args({static_cast<int>(RoutingMode::FreeOnly), 0, 1})
    ->Args({static_cast<int>(RoutingMode::Quality), 0, 1})
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);

void BM_ExplicitCandidates(benchmark::State& state) {
  const World world = make_world(false);
  const Slot& chosen = world.slots[3];
  const std::string model = chosen.models.back();
  std::size_t listed = 0;
  for (auto _ : state) {
    auto candidates = explicit_candidates(world.slots, chosen, model, world.health, RoutingMode::Quality, {},
                                          AttemptScope::SameProvider, [] { return kNow; });
    listed = candidates.size();
    benchmark::DoNotOptimize(candidates);
  }
  state.counters["candidates"] = static_cast<double>(listed);
}
BENCHMARK(BM_ExplicitCandidates)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);

}  // namespace
