// Cost of one guest frame of audio: 17088 APU cycles of a driver-like SPC700
// loop with all eight voices playing looped BRR samples and echo on; with the
// argument 1 the S-DSP carries the shadow mixer too.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/apu.h"
#include "audio/shadow_mixer.h"

namespace {

void dsp(Apu& apu, uint8_t reg, uint8_t value) { dsp_write(apu.dsp, reg, value); }

Apu* make_busy_apu(bool shadow) {
    if (shadow)
        setenv("CORVANE_AUDIO_SHADOW", "1", 1);
    else
        unsetenv("CORVANE_AUDIO_SHADOW");
    Apu* apu = apu_create();
    unsetenv("CORVANE_AUDIO_SHADOW");
    uint8_t* ram = apu->ram;
    // Sample directory at $0400; eight 32-block looped samples from $1000 with
    // every filter and varied nibbles.
    for (int v = 0; v < 8; v++) {
        uint16_t start = uint16_t(0x1000 + v * 32 * 9);
        uint16_t loop = uint16_t(start + 9 * 4);
        ram[0x400 + v * 4] = uint8_t(start);
        ram[0x401 + v * 4] = uint8_t(start >> 8);
        ram[0x402 + v * 4] = uint8_t(loop);
        ram[0x403 + v * 4] = uint8_t(loop >> 8);
        for (int b = 0; b < 32; b++) {
            uint8_t* block = &ram[start + b * 9];
            block[0] = uint8_t((8 + (b % 4)) << 4 | (b % 4) << 2 | (b == 31 ? 3 : 0));
            for (int k = 1; k < 9; k++) block[k] = uint8_t((b * 37 + k * 11 + v * 5) * 13);
        }
    }
    // Driver-like main loop at $0200: wait for timer 0, then sweep voice pitches.
    const uint8_t program[] = {
        0x8F, 0x20, 0xFA,  // MOV $FA,#$20
        0x8F, 0x01, 0xF1,  // MOV $F1,#$01
        // wait:
        0xE4, 0xFD,        // MOV A,$FD
        0xF0, 0xFC,        // BEQ wait
        0xCD, 0x00,        // MOV X,#0
        // voice:
        0x7D,              // MOV A,X
        0x08, 0x02,        // OR A,#$02
        0xC4, 0xF2,        // MOV $F2,A
        0xAB, 0x10,        // INC $10
        0xE4, 0x10,        // MOV A,$10
        0xC4, 0xF3,        // MOV $F3,A
        0x7D,              // MOV A,X
        0x60, 0x88, 0x10,  // CLRC; ADC A,#$10
        0x5D,              // MOV X,A
        0xD0, 0xEE,        // BNE voice (until X wraps to 0 after 16 steps)
        0x2F, 0xE6,        // BRA wait
    };
    std::memcpy(&ram[0x200], program, sizeof program);
    apu->core.pc = 0x0200;
    apu->rom_readable = 0;

    dsp(*apu, 0x5D, 0x04);  // DIR
    dsp(*apu, 0x6D, 0x80);  // ESA $8000
    dsp(*apu, 0x7D, 0x04);  // EDL: 2048 samples
    dsp(*apu, 0x0D, 0x40);  // EFB
    dsp(*apu, 0x2C, 0x30);
    dsp(*apu, 0x3C, 0x30);
    dsp(*apu, 0x0C, 0x60);
    dsp(*apu, 0x1C, 0x60);
    const int8_t fir[8] = {0x7F, 0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 8; k++) dsp(*apu, uint8_t(k << 4 | 0x0F), uint8_t(fir[k]));
    for (int v = 0; v < 8; v++) {
        uint8_t base = uint8_t(v << 4);
        dsp(*apu, base | 0x00, 0x40);
        dsp(*apu, base | 0x01, 0x38);
        dsp(*apu, base | 0x02, uint8_t(0x20 * v));
        dsp(*apu, base | 0x03, uint8_t(0x08 + v * 3));
        dsp(*apu, base | 0x04, uint8_t(v));
        dsp(*apu, base | 0x05, 0xFA);
        dsp(*apu, base | 0x06, 0xE0);
    }
    dsp(*apu, 0x4D, 0xFF);  // EON: every voice
    dsp(*apu, 0x6C, 0x00);  // FLG: reset off, unmuted, echo writes on
    dsp(*apu, 0x4C, 0xFF);  // KON
    apu_run(*apu, kApuCyclesPerFrame);
    return apu;
}

void BM_ApuFrame(benchmark::State& state) {
    Apu* apu = make_busy_apu(state.range(0) != 0);
    for (auto _ : state) {
        apu_run(*apu, kApuCyclesPerFrame);
        // The host drains the ring as it would in play.
        apu->dsp.ring_read = apu->dsp.ring_write;
        benchmark::DoNotOptimize(apu->dsp.ring_write);
    }
    int sounding = 0;
    for (const Voice& v : apu->dsp.voices) sounding += v.gain > 0 && v.env_state != kEnvRelease;
    state.counters["voices"] = sounding;
    state.counters["samples"] = double(apu->dsp.samples_produced);
    state.counters["dropped"] = double(apu->dsp.samples_dropped);
    if (const ShadowMixer* shadow = apu->dsp.shadow) state.counters["shadow_engaged"] = shadow->engaged;
    apu_destroy(apu);
}
BENCHMARK(BM_ApuFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The comparison at the end of each window (once per 65536 samples): the
// lagged correlations over a full history of varied levels.
void BM_ShadowWindow(benchmark::State& state) {
    setenv("CORVANE_AUDIO_SHADOW", "1", 1);
    ShadowMixer* m = shadow_create();
    unsetenv("CORVANE_AUDIO_SHADOW");
    for (uint32_t j = 0; j < kShadowHistoryEntries; j++) {
        const float level = 0.2f + 0.1f * float((j * 37) % 101) / 101.0f;
        m->canon_history[j][0] = level;
        m->canon_history[j][1] = level * 0.9f;
        m->shadow_history[j][0] = level * 1.1f;
        m->shadow_history[j][1] = level;
    }
    for (auto _ : state) benchmark::DoNotOptimize(shadow_window_correlation(*m));
    shadow_destroy(m);
}
BENCHMARK(BM_ShadowWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
