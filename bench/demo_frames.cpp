// Headless frames per second of the demo cartridge with everything a frame
// costs: guest code, APU and S-DSP, and the picture through the frame renderer,
// once with each line path; and the frame renderer alone on one demo frame.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "demo_machine.h"
#include "guest/scheduler.h"
#include "machine/machine.h"
#include "video/ppu.h"
#include "video/render_frame.h"

namespace {

void BM_DemoFrames(benchmark::State& state) {
    const int flags = static_cast<int>(state.range(0));
    const bool render = state.range(1) != 0;
    std::vector<uint32_t> picture;
    if (!start_demo(state, flags, picture)) return;
    for (auto _ : state) {
        run_guest_frame(0);
        if (render) render_frame(*main_machine);
        benchmark::DoNotOptimize(picture.data());
    }
    state.SetLabel(!render ? "no rendering" : flags ? "fast" : "per-pixel");
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DemoRender(benchmark::State& state) {
    const int flags = static_cast<int>(state.range(0));
    std::vector<uint32_t> picture;
    if (!start_demo(state, flags, picture)) return;
    run_guest_frame(0);
    for (auto _ : state) {
        render_frame(*main_machine);
        benchmark::DoNotOptimize(picture.data());
    }
    state.SetLabel(flags ? "fast" : "per-pixel");
}

BENCHMARK(BM_DemoFrames)
    ->Args({0, 0})
    ->Args({kRenderNewRenderer, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);
BENCHMARK(BM_DemoRender)->Arg(kRenderNewRenderer)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
