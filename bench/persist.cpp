// What persistence costs per frame on the demo machine: an in-memory
// snapshot saved and restored, a host frame at run-ahead depth 2 against a
// plain frame (both drawn), and one rewind capture with the memory the ring
// takes at its default depth.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "demo_machine.h"
#include "guest/scheduler.h"
#include "machine/machine.h"
#include "persist/rewind.h"
#include "persist/run_ahead.h"
#include "persist/state_snapshot.h"
#include "video/ppu.h"
#include "video/render_frame.h"

namespace {

std::vector<uint32_t> picture;

void BM_SnapshotSaveRestore(benchmark::State& state) {
    if (!start_demo(state, kRenderNewRenderer, picture)) return;
    std::vector<uint8_t> buffer(snapshot_size());
    for (auto _ : state) {
        const size_t length = snapshot_to_memory(buffer.data(), buffer.size());
        if (length == 0 || !snapshot_from_memory(buffer.data(), length)) {
            state.SkipWithError("snapshot failed");
            return;
        }
    }
    state.counters["snapshot_bytes"] = double(buffer.size());
}

void BM_PlainFrame(benchmark::State& state) {
    if (!start_demo(state, kRenderNewRenderer, picture)) return;
    for (auto _ : state) {
        run_guest_frame(0);
        render_frame(*main_machine);
        benchmark::DoNotOptimize(picture.data());
    }
}

void BM_RunAheadFrame(benchmark::State& state) {
    if (!start_demo(state, kRenderNewRenderer, picture)) return;
    set_run_ahead_capture([](int stage) {
        if (stage == kRunAheadDraw) render_frame(*main_machine);
    });
    set_run_ahead(int(state.range(0)));
    for (auto _ : state) {
        if (!run_ahead_frame(0)) {
            state.SkipWithError("run-ahead did not take the frame");
            break;
        }
        benchmark::DoNotOptimize(picture.data());
    }
    set_run_ahead(0);
    free_run_ahead();
}

// Interval 1: every tick is one capture; the amortised cost is this over the
// interval (6 by default).
void BM_RewindCapture(benchmark::State& state) {
    if (!start_demo(state, kRenderNewRenderer, picture)) return;
    setenv("CORVANE_REWIND_INTERVAL", "1", 1);
    free_rewind();
    init_rewind();
    unsetenv("CORVANE_REWIND_INTERVAL");
    for (int i = 0; i < rewind_depth(); ++i) rewind_tick();   // every slot allocated
    for (auto _ : state) rewind_tick();
    state.counters["ring_bytes_at_default_depth"] = double(rewind_memory_bytes());
    free_rewind();
}

BENCHMARK(BM_SnapshotSaveRestore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RunAheadFrame)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
