// Cost of mixing a playing MSU-1 track into one host audio block (one guest
// frame of output) at 48 kHz and at the track's own 44.1 kHz, read from disk
// as in play, and the allocations made after the first block (none expected).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "audio/apu_sync.h"
#include "audio/msu1.h"

namespace {

// A ten-second looping track of a 1 kHz tone in a fresh pack.
std::string make_pack() {
    char pattern[] = "/tmp/corvane-bench-msu1-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string base = dir + "/bench";
    FILE* file = std::fopen((base + "-1.pcm").c_str(), "wb");
    const uint8_t header[8] = {'M', 'S', 'U', '1', 0, 0, 0, 0};
    std::fwrite(header, 1, sizeof header, file);
    for (int i = 0; i < 10 * kMsu1SampleRate; i++) {
        const int16_t s = int16_t(8000 * std::sin(2 * 3.14159265358979 * 1000.0 * i / kMsu1SampleRate));
        const int16_t frame[2] = {s, s};
        std::fwrite(frame, sizeof frame, 1, file);
    }
    std::fclose(file);
    return base;
}

void BM_Msu1Block(benchmark::State& state) {
    const int rate = int(state.range(0));
    const int frames = (rate * 534 + 16020) / 32040;
    const std::string base = make_pack();
    setenv("CORVANE_MSU1", base.c_str(), 1);
    msu1_init();
    unsetenv("CORVANE_MSU1");
    msu1_write(0x2004, 1);
    msu1_write(0x2005, 0);
    msu1_write(0x2006, 200);
    msu1_write(0x2007, 3);
    std::vector<int16_t> block(size_t(frames) * 2);
    audio_lock();
    msu1_mix(block.data(), frames, rate);
    audio_unlock();
    const uint64_t after_first = allocations.load();
    for (auto _ : state) {
        audio_lock();
        msu1_mix(block.data(), frames, rate);
        audio_unlock();
        benchmark::DoNotOptimize(block.data());
    }
    const uint64_t made = allocations.load() - after_first;
    state.counters["frames"] = frames;
    state.counters["allocations_after_first"] = double(made);
    state.counters["playing"] = msu1.regs.playing;
    msu1_init();
    std::remove((base + "-1.pcm").c_str());
    rmdir(base.substr(0, base.rfind('/')).c_str());
}
BENCHMARK(BM_Msu1Block)->Arg(48000)->Arg(44100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
