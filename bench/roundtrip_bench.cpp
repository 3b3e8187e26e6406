// Page → native → page round trip of a trivial command in the real WebKitGTK window.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "config/app_context.h"
#include "shell/app.h"
#include "shell/webkit/webkit_backend.h"
#include "support/webkit_page.h"
#include "test_site_assets.h"

using namespace dorv;

// Builds an app whose one handler answers "ping", waits for its page to become ready, then has
// that page time batches of sequential calls and return the mean of each. The native side only
// sorts and prints these figures, so both clock readings of a sample come from the page.
int main() {
  const auto data = std::filesystem::temp_directory_path() / ("dorv-roundtrip-" + std::to_string(getpid()));
  // Set before the backend and the context are created, so that data folder lookups through this
  // variable land in this process's own folder.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  auto backend = shell::create_webkit_backend();
  if (!backend) {
    std::fprintf(stderr, "roundtrip: %s\n", backend.error().c_str());
    return 1;
  }
  auto context = config::generate_context(test::test_site_assets());
  if (!context) return 1;
  shell::Builder builder;
  builder.invoke_handler([](shell::App&, shell::Invocation&& call) {
    if (call.message.command != "ping") return false;
    call.responder.resolve(true);
    return true;
  });
  auto app = builder.build(std::move(*context), std::move(*backend));
  if (!app) return 1;
  bool ready = false;
  (*app)->on_page_ready([&](const std::string&) { ready = true; });
  // The callback above sets the flag while this call pumps the main loop.
  if (!test::pump_main_loop_until([&] { return ready; }, std::chrono::seconds(30))) {
    std::fputs("roundtrip: the page never became ready\n", stderr);
    return 1;
  }

  // The page's clock is coarse, so each sample is the mean of a batch of sequential calls.
  constexpr int kBatches = 40;
  // At 0.5 ms per call a batch lasts 25 ms, so a clock step of 1 ms shifts its mean by only 0.02
  // ms.
  constexpr int kCallsPerBatch = 50;
  const std::string body =
      "const samples = [];"
      "for (let b = 0; b < " +
      std::to_string(kBatches) +
      "; b++) {"
      "  const start = performance.now();"
      "  for (let i = 0; i < " +
      std::to_string(kCallsPerBatch) +
      "; i++) {"
      "    await window.__DORV_SHELL__.invoke('ping', {});"
      "  }"
      "  samples.push((performance.now() - start) / " +
      std::to_string(kCallsPerBatch) +
      ");"
      "}"
      "return samples;";
  Result<Json> result = test::run_page_script("main", body, std::chrono::seconds(120));
  if (!result) {
    std::fputs("roundtrip: the measuring script failed\n", stderr);
    return 1;
  }
  std::vector<double> samples = result->get<std::vector<double>>();
  std::ranges::sort(samples);
  // With 40 batches the median is samples[20], the upper of the two middle values.
  std::printf(
      "roundtrip: median %.3f ms per call (batch means of %d calls, %d batches; min %.3f, max %.3f; goal < 1 ms)\n",
      samples[samples.size() / 2], kCallsPerBatch, kBatches, samples.front(), samples.back());
  // The app goes before the folder it was given.
  app->reset();
  std::filesystem::remove_all(data);
  return 0;
}
