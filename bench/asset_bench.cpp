// What one asset request costs the shell: the table lookup (one hash, one key comparison) and the
// Brotli decompression into a fresh buffer, for the entry page and for the largest script.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string_view>

#include "embedded_assets.h"

namespace {

const dorv::config::StaticAssetTable& assets() { return dorv::config::embedded_assets(); }

std::string_view largest_script() {
  std::string_view largest;
  std::size_t largest_size = 0;
  for (const auto& entry : assets().entries()) {
    if (entry.key.ends_with(".js") && entry.unpacked_size > largest_size) {
      largest = entry.key;
      largest_size = entry.unpacked_size;
    }
  }
  return largest;
}

void serve_bytes(benchmark::State& state, std::string_view key) {
  const auto* entry = assets().find(key);
  if (entry == nullptr) {
    state.SkipWithError("asset missing from the table");
    return;
  }
  for (auto _ : state) {
    auto bytes = assets().asset_bytes(key);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(std::string(key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry->unpacked_size));
}

void BM_LookupOnly(benchmark::State& state) {
  const std::string_view key = largest_script();
  for (auto _ : state) benchmark::DoNotOptimize(assets().find(key));
}
BENCHMARK(BM_LookupOnly);

void BM_EntryPage(benchmark::State& state) { serve_bytes(state, "/index.html"); }
BENCHMARK(BM_EntryPage);

void BM_LargestScript(benchmark::State& state) { serve_bytes(state, largest_script()); }
BENCHMARK(BM_LargestScript)->Unit(benchmark::kMicrosecond);

}  // namespace
