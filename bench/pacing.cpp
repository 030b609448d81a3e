// A paced 600-frame run of the host frame loop (dummy SDL video, real clock):
// the achieved guest frame rate against the master-clock rate of 60.098811862 Hz.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/frame_loop.h"
#include "gen/current_title.h"
#include "gen/title_descriptor.h"
#include "guest/scheduler.h"
#include "host/config.h"
#include "host/sdl_layer.h"
#include "host/video_output.h"

namespace {

// The number of host frames the loop runs per measurement.
constexpr uint32_t kFrames = 600;

// Filled by the title's host frame hook with one timestamp per frame, then read after the loop
// returns.
std::vector<double> frame_starts;

void record_frame_start(double now) { frame_starts.push_back(now); }

void BM_PacedGuestRate(benchmark::State& state) {
    const std::string path = CORVANE_BUILD_DIR "/asm/smoke.sfc";
    std::ifstream in(path, std::ios::binary);
    // Reads the whole ROM file; a missing file leaves rom empty, and the check below reports it.
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rom.empty() || !machine_setup(rom.data(), rom.size())) {
        state.SkipWithError(("cannot load " + path).c_str());
        return;
    }
    // These must be set before sdl_startup so that SDL picks the dummy drivers.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // A static copy gives set_current_title a descriptor that outlives this function and lets the
    // hook be set without touching the shared title_descriptor.
    static TitleDescriptor title = title_descriptor;
    title.host_frame_hook = record_frame_start;
    set_current_title(&title);
    settings_restore_defaults(g_settings);
    if (!sdl_startup() || !sdl_create_window("pacing", 640, 480, false, false) ||
        !sdl_renderer_backend.init(sdl_window())) {
        state.SkipWithError("no SDL video");
        return;
    }
    video_backend = &sdl_renderer_backend;
    update_frame_geometry();

    LoopSettings settings{};
    settings.run_frames = kFrames;
    settings.state_trace_start_frame = 1;
    settings.host_profile_start_frame = 1;
    settings.volume_demo_frame = -1;
    double rate = 0;
    for (auto _ : state) {
        frame_starts.clear();
        run_host_frame_loop(settings, LoopClock{sdl_seconds, sdl_sleep_ms});
        // n recorded starts span n - 1 frame intervals. For example, 600 starts over 9.9669 s give
        // 599 / 9.9669 ≈ 60.099 Hz.
        const double span = frame_starts.back() - frame_starts.front();
        rate = span > 0 ? (frame_starts.size() - 1) / span : 0;
    }
    state.counters["guest_hz"] = rate;
    state.counters["error_percent"] = (rate / kDefaultGuestFps - 1) * 100;
    // The goal counts as met when the rate is within 0.1 % of kDefaultGuestFps either way.
    state.counters["goal_met"] = std::fabs(rate / kDefaultGuestFps - 1) <= 0.001 ? 1 : 0;
    sdl_renderer_backend.shutdown();
    sdl_destroy_window();
    sdl_shutdown();
}

}  // namespace

BENCHMARK(BM_PacedGuestRate)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
