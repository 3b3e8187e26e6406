// The command boundary: matching a name, decoding a typical call, a wrapper command answered on the
// main thread, and the set-up step on a fresh folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "app/command_table.h"
#include "harness.h"

namespace {

using namespace dorv;

std::filesystem::path scratch(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string("dorv-bench-") + name + "-" + std::to_string(getpid()));
}

void BM_MatchCommandName(benchmark::State& state) {
  const std::string_view names[] = {"resize_panel", "cursor_position", "ask", "tool_availability", "no_such"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(find_command(names[i++ % std::size(names)]));
}
BENCHMARK(BM_MatchCommandName);

void BM_DecodeTypicalCall(benchmark::State& state) {
  testing::HarnessApp harness(testing::with_data_dir(scratch("decode")));
  if (!harness.start()) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Only scalars: decoding moves strings and values out of the message, and leaves these in place.
  shell::InvokeMessage message{"resize_panel", Json{{"open", true}, {"chat", false}, {"height", 110}}, {"main"}};
  const CommandEntry* entry = find_command(message.command);
  for (auto _ : state) benchmark::DoNotOptimize(decode_call(*entry, message, harness.app()));
  std::filesystem::remove_all(scratch("decode"));
}
BENCHMARK(BM_DecodeTypicalCall);

void BM_WrapperCommandAnswer(benchmark::State& state) {
  testing::HarnessApp harness(testing::with_data_dir(scratch("wrapper")));
  if (!harness.start()) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(harness.call("stop_shortcut_available"));
  std::filesystem::remove_all(scratch("wrapper"));
}
BENCHMARK(BM_WrapperCommandAnswer);

void BM_SetupOnAFreshFolder(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto folder = scratch("setup") / std::to_string(round++);
    testing::HarnessApp harness(testing::with_data_dir(folder));
    state.ResumeTiming();
    benchmark::DoNotOptimize(harness.start());
  }
  std::filesystem::remove_all(scratch("setup"));
}
BENCHMARK(BM_SetupOnAFreshFolder)->Unit(benchmark::kMillisecond);

}  // namespace
