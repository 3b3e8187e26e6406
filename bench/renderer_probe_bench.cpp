// What telling the renderer costs: the render nodes' scan and the variable (on the window's thread at
// start) and the GL renderer's name through a surfaceless EGL context (asked on a thread of its own,
// only where a render node opens; here it measures what Mesa's software renderer costs for it, where
// a GPU's driver would load instead).
#include <benchmark/benchmark.h>

#include <string>

#include "shell/renderer_choice.h"

namespace {

void RenderNodeScan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dorv::shell::find_render_nodes());
}
BENCHMARK(RenderNodeScan)->Unit(benchmark::kMicrosecond);

void GlRendererQuery(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dorv::shell::query_gl_renderer());
  const std::string name = dorv::shell::query_gl_renderer();
  state.SetLabel(name.empty() ? "no GL context" : name);
}
BENCHMARK(GlRendererQuery)->Unit(benchmark::kMillisecond)->Iterations(20);

void WholeProbe(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dorv::shell::probe_renderer_facts());
}
BENCHMARK(WholeProbe)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
