// The cost of the on-screen overlays per presented frame: the status panel
// with the frame-rate meter and a toast, and the volume bar, composited into
// a 256 x 224 frame at half size and into the frozen guest's 512 x 448
// surface at full size; and one redraw of the save-state browser.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/save_state_browser.h"
#include "host/status_overlay.h"

namespace {

double bench_now = 1000;
double bench_clock() { return bench_now; }

void show_everything() {
    overlay_clock = bench_clock;
    osd_reset();
    osd_fps_enable(true);
    osd_toast("Slot 3 saved", 1000000);
    osd_volume(65);
}

void BM_DrawOverlays(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1)), divisor = int(state.range(2));
    show_everything();
    std::vector<uint32_t> frame(size_t(width) * size_t(height), 0x00406080);
    for (auto _ : state) {
        bench_now += 1 / 60.0;
        osd_frame_tick();
        draw_overlays(frame.data(), width * 4, width, height, divisor);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_DrawOverlays)->Args({256, 224, 2})->Args({512, 448, 1})->Unit(benchmark::kMicrosecond);

void BM_BrowserRedraw(benchmark::State& state) {
    static const char* const kKeys[kBrowserSlots] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=", "q"};
    browser_open();
    int slot = 0;
    for (auto _ : state) {
        slot = (slot + 1) % kBrowserSlots;
        browser_key(kKeys[slot]);
        benchmark::DoNotOptimize(browser_canvas().pixels.data());
    }
    browser_close();
}
BENCHMARK(BM_BrowserRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
