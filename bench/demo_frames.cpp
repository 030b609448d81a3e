// Headless frames per second of the demo cartridge with everything a frame
// costs: guest code, APU and S-DSP, and the picture through the frame renderer,
// once with each line path; and the frame renderer alone on one demo frame.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest/scheduler.h"
#include "machine/machine.h"
#include "video/ppu.h"
#include "video/render_frame.h"
#include "video/widescreen.h"

namespace {

// The demo machine past its set-up, into the scrolling scene, drawing into `picture`.
bool start_demo(benchmark::State& state, int flags, std::vector<uint32_t>& picture) {
    const std::string path = std::string(CORVANE_BUILD_DIR) + "/demo.sfc";
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rom.empty() || !machine_setup(rom.data(), rom.size())) {
        state.SkipWithError(("cannot load " + path).c_str());
        return false;
    }
    Ppu& ppu = *main_machine->ppu;
    set_margins(ppu, 0);
    picture.assign(size_t(224) * output_row_width(ppu), 0);
    begin_output(ppu, picture.data(), output_row_width(ppu) * 4, flags);
    for (int i = 0; i < 120; ++i) run_guest_frame(0);
    return true;
}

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
