// A model call's own cost beside the network: building the request (prompt, body, headers), reading
// an answer and classifying a failure, and a whole call to the loopback fake against a bare send
// of the same request on the same client.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/http_client.h"
#include "providers/model_call.h"
#include "providers/model_request.h"
#include "providers/model_response.h"
#include "providers/response_text.h"
#include "support/fake_providers.h"
#include "support/test_tls.h"

namespace {

using namespace dorv;

const SecretString kKey("sk-bench-0123456789abcdef0123456789abcdef");
const std::string kPrompt(2000, 'p');
// About a 1280x720 screenshot's PNG as base64.
const std::string kImage(300'000, 'A');

ModelCall answer_call(Provider provider) { return {.provider = provider, .model = "model-id", .prompt = kPrompt}; }

void BM_BuildRequest(benchmark::State& state) {
  const Provider provider = static_cast<Provider>(state.range(0));
  ModelCall call = answer_call(provider);
  call.desktop = state.range(1) != 0;
  if (call.desktop) call.image_base64 = kImage;
  for (auto _ : state) benchmark::DoNotOptimize(build_model_request(call, kKey));
  state.SetLabel(std::string(provider_name(provider)) + (call.desktop ? " desktop step with image" : " answer"));
}
BENCHMARK(BM_BuildRequest)->Args({0, 0})->Args({4, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

void BM_ReadAnswer(benchmark::State& state) {
  const std::string body = to_json_text(test::fake_call_answer(Provider::Gemini, std::string(4000, 'a')));
  for (auto _ : state) benchmark::DoNotOptimize(read_success_body(Provider::Gemini, body));
}
BENCHMARK(BM_ReadAnswer);

void BM_ClassifyFailure(benchmark::State& state) {
  const std::string body = R"({"error":{"code":429,"message":"You exceeded your current quota. limit: 0","status":
    "RESOURCE_EXHAUSTED","details":[{"@type":"type.googleapis.com/google.rpc.QuotaFailure","violations":[{
    "quotaMetric":"generativelanguage.googleapis.com/generate_content_free_tier_requests","quotaId":
    "GenerateRequestsPerDayPerProjectPerModel-FreeTier","quotaValue":"0"}]},{"@type":
    "type.googleapis.com/google.rpc.RetryInfo","retryDelay":"37s"}]}})";
  for (auto _ : state) benchmark::DoNotOptimize(classify_failed_response(Provider::Gemini, 429, std::nullopt, body));
}
BENCHMARK(BM_ClassifyFailure);

struct LoopbackFake {
  test::TestTls tls{test::FakeProviders::tls_names()};
  test::FakeProviders fakes{tls};
  std::shared_ptr<HttpClient> http = HttpClient::create(fakes.client_options()).value_or(nullptr);
};

LoopbackFake& loopback() {
  static LoopbackFake fake;
  return fake;
}

// The whole call: build, send, read the answer. Every POST opens a connection of its own (a POST is
// never sent twice on a reused connection), so each iteration includes a TCP connect and a TLS
// handshake resumed from the shared session cache, as every real model call does.
void BM_CallRoundTrip(benchmark::State& state) {
  LoopbackFake& fake = loopback();
  const ModelCall call = answer_call(Provider::Groq);
  for (auto _ : state) benchmark::DoNotOptimize(call_model(*fake.http, call, kKey, [] { return false; }));
}
BENCHMARK(BM_CallRoundTrip)->UseRealTime();

// The same request built once and sent bare, on the same fresh-connection terms: the network and
// the client alone, so the difference from the whole call is the call's own work.
void BM_BareSendRoundTrip(benchmark::State& state) {
  LoopbackFake& fake = loopback();
  const HttpRequest request = build_model_request(answer_call(Provider::Groq), kKey).value();
  for (auto _ : state) benchmark::DoNotOptimize(fake.http->send(request));
}
BENCHMARK(BM_BareSendRoundTrip)->UseRealTime();

}  // namespace
