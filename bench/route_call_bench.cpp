// One routed request end to end against the loopback fake providers: the connection and health
// reads, the ranking, the event, the key read, the call, and the health, state and diagnostic
// writes; beside it the bare model call on the same client, so the difference is the router's own
// cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/guarded.h"
#include "common/task_control.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "providers/model_call.h"
#include "routing/route_call.h"
#include "support/fake_providers.h"
#include "support/memory_credential_store.h"
#include "support/temp_folder.h"
#include "support/test_tls.h"
#include "vault/credential_vault.h"
#include "vault/database.h"
#include "vault/schema.h"
#include "vault/slot.h"

namespace {

using namespace dorv;

constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr std::string_view kKey = "gsk_bench0123456789abcdef0123456789abcdef";
const std::string kPrompt(2000, 'p');

// Five connections of three providers with a handful of models each, catalogues fresh so that the
// refresh finds nothing to do, as in a routed request within ten minutes of the last one.
struct RoutedWorld {
  test::TestTls tls{test::FakeProviders::tls_names()};
  test::FakeProviders fakes{tls};
  test::TempFolder folder{"dorv-route-bench"};
  std::shared_ptr<HttpClient> http = HttpClient::create(fakes.client_options()).value_or(nullptr);
  std::unique_ptr<Guarded<Database>> vault_db;
  test::MemoryCredentialStore store;
  std::atomic<std::uint64_t> generation{1};
  StopSignal stop;

  RoutedWorld() {
    auto database = open_vault_database(folder.path());
    if (!database) return;
    vault_db = std::make_unique<Guarded<Database>>(std::move(*database));
    const struct {
      const char* id;
      Provider provider;
      std::vector<std::string> models;
    } connections[] = {
        {"groq-1", Provider::Groq, {"llama-3.3-70b-versatile", "llama-3.1-8b-instant", "qwen-qwq-32b"}},
        {"groq-2", Provider::Groq, {"llama-3.3-70b-versatile", "gemma2-9b-it"}},
        {"gemini-1", Provider::Gemini, {"gemma-3-27b-it", "gemma-3-12b-it"}},
        {"openai-1", Provider::OpenAi, {"gpt-5", "gpt-4.1", "gpt-4o-mini"}},
        {"anthropic-1", Provider::Anthropic, {"claude-sonnet-4-5", "claude-3-5-haiku-latest"}},
    };
    std::int64_t created = 1;
    for (const auto& connection : connections) {
      Slot slot;
      slot.id = connection.id;
      slot.provider = connection.provider;
      slot.models = connection.models;
      slot.cost_mode = "unknown";
      slot.catalog_at = kNow;
      slot.status = "ready";
      const std::string key = std::string(kKey) + connection.id;
      if (!store_connection_key(store, slot.id, key)) return;
      auto db = vault_db->lock();
      if (!db) return;
      (void)(**db).execute("INSERT INTO slots VALUES(?1,?2,?3,?4)",
                           {slot.id, key_fingerprint(key), slot_json_text(slot).value_or("{}"), created++});
    }
  }

  RouterContext context() {
    return RouterContext{
        .http = *http,
        .vault_db = *vault_db,
        .credentials = store,
        .task_generation = generation,
        .stop_signal = stop,
        .clock = [] { return kNow; },
        .emit = [](std::string_view, const Json& payload) { benchmark::DoNotOptimize(payload); },
    };
  }
};

RoutedWorld& world() {
  static RoutedWorld routed;
  return routed;
}

// The router picks the best free model (Groq's Llama), calls it and records the success.
void BM_RouteAndCall(benchmark::State& state) {
  RoutedWorld& routed = world();
  if (!routed.http || !routed.vault_db) {
    state.SkipWithError("the loopback world could not be built");
    return;
  }
  const RouterContext context = routed.context();
  const RouteRequest request{.task_id = "bench", .prompt = kPrompt, .text = "Summarise this for me."};
  for (auto _ : state) {
    auto answer = route_and_call(context, routed.generation.load(), request);
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_RouteAndCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same model call alone, with the key already in hand.
void BM_BareModelCall(benchmark::State& state) {
  RoutedWorld& routed = world();
  if (!routed.http) {
    state.SkipWithError("the loopback world could not be built");
    return;
  }
  const SecretString key(std::string(kKey) + "groq-1");
  const ModelCall call{.provider = Provider::Groq, .model = "llama-3.3-70b-versatile", .prompt = kPrompt};
  for (auto _ : state) benchmark::DoNotOptimize(call_model(*routed.http, call, key, [] { return false; }));
}
BENCHMARK(BM_BareModelCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
