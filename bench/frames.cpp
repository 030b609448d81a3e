// Headless guest frames per second (no rendering, no audio device) over the
// cputest ROM of the shared test data.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest/scheduler.h"

namespace {

void BM_GuestFrames(benchmark::State& state) {
    const std::string path = std::string(CORVANE_SHARED_DIR) + "/testdata/roms/gilyon/cputest.sfc";
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rom.empty() || !machine_setup(rom.data(), rom.size())) {
        state.SkipWithError(("cannot load " + path).c_str());
        return;
    }
    for (auto _ : state) run_guest_frame(0);
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_GuestFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
