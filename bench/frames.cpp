// Headless guest frames per second (no rendering, no audio device): the
// cputest ROM of the shared test data, and the busy-frame cartridge whose main
// thread never waits, so every frame is a full frame of interpreted code.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest/coverage_capture.h"
#include "guest/cpu65816.h"
#include "guest/scheduler.h"

namespace {

std::vector<uint8_t> read_rom(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The busy-frame cartridge (bench/busy.s).
std::vector<uint8_t> busy_cartridge() { return read_rom(std::string(CORVANE_BUILD_DIR) + "/asm/busy.sfc"); }

void run_frames(benchmark::State& state, const std::vector<uint8_t>& rom, const std::string& name) {
    if (rom.empty() || !machine_setup(rom.data(), rom.size())) {
        state.SkipWithError(("cannot load " + name).c_str());
        return;
    }
    const uint64_t instructions_before = cpu_instructions_executed;
    for (auto _ : state) run_guest_frame(0);
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["instructions_per_second"] =
        benchmark::Counter(double(cpu_instructions_executed - instructions_before), benchmark::Counter::kIsRate);
}

void BM_GuestFrames(benchmark::State& state) {
    const std::string path = std::string(CORVANE_SHARED_DIR) + "/testdata/roms/gilyon/cputest.sfc";
    run_frames(state, read_rom(path), path);
}

void BM_BusyGuestFrames(benchmark::State& state) { run_frames(state, busy_cartridge(), "the busy cartridge"); }

// The same frames with coverage capture on: every interpreted instruction is
// recorded, the journal and checkpoints go to a directory under /tmp.
void BM_BusyGuestFramesCapture(benchmark::State& state) {
    char directory[] = "/tmp/corvane-bench-capture-XXXXXX";
    if (!mkdtemp(directory)) {
        state.SkipWithError("cannot create a capture directory");
        return;
    }
    coverage_set_directory(directory);
    coverage_configure(0, -1, 1);
    run_frames(state, busy_cartridge(), "the busy cartridge");
    coverage_configure(0, -1, 0);
    coverage_configure(0, -1, -1);
    coverage_set_directory(nullptr);
    std::system((std::string("rm -rf '") + directory + "'").c_str());
}

}  // namespace

BENCHMARK(BM_GuestFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BusyGuestFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BusyGuestFramesCapture)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
