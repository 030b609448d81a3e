// Coprocessor costs per guest frame (357,368 master cycles): the DSP-1 running
// every cycle of a frame, a Cx4 kept busy for a frame, the SuperFX busy or
// plotting for a whole frame, the SA-1 running, held or waiting, and the S-DD1
// decompressing 64 KiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "coproc/cx4/cx4.h"
#include "coproc/dsp1/dsp1.h"
#include "coproc/sa1/sa1.h"
#include "coproc/sdd1/sdd1.h"
#include "coproc/superfx/gsu.h"
#include "../tests/coproc/sdd1_compressor.h"

namespace {

constexpr uint64_t kMasterCyclesPerFrame = 357368;

// A loop of ALU, multiplier and pointer work: ADD M into L from RAM with DP
// stepping, XOR into B and K, SUB N with the data ROM into RAM with RP
// stepping, then a jump back.
void BM_Dsp1Frame(benchmark::State& state) {
    const uint32_t words[] = {kDsp1StartWord, 0x2520FD, 0x13803A, 0x34016F, 0xA00004};
    std::vector<uint8_t> image(kDsp1FirmwareSize);
    for (size_t i = 0; i < std::size(words); i++)
        for (int b = 0; b < 3; b++) image[3 * i + b] = uint8_t(words[i] >> (8 * b));
    std::unique_ptr<Dsp1, void (*)(Dsp1*)> dsp(dsp1_create(), dsp1_destroy);
    bool reversed = false;
    dsp1_decode_firmware(*dsp, image.data(), &reversed);
    dsp->firmware_present = true;
    dsp1_reset(*dsp, 0);
    uint64_t now = 0;
    for (auto _ : state) {
        now += kMasterCyclesPerFrame;
        dsp1_sync(*dsp, now);
    }
    benchmark::DoNotOptimize(dsp->a);
    state.counters["instructions/frame"] = double(dsp->instructions) / double(state.iterations());
}
BENCHMARK(BM_Dsp1Frame)->Unit(benchmark::kMicrosecond);

// ADD, MUL, XOR, SHL, a data ROM read and a RAM write, then a jump back.
void BM_Cx4BusyFrame(benchmark::State& state) {
    std::vector<uint8_t> rom(0x10000);
    const uint16_t program[] = {0x8401, 0x9860, 0xAC5A, 0xDC01, 0x7000, 0xEC05, 0x0800};
    for (size_t i = 0; i < std::size(program); i++) {
        rom[2 * i] = uint8_t(program[i]);
        rom[2 * i + 1] = uint8_t(program[i] >> 8);
    }
    std::unique_ptr<Cx4, void (*)(Cx4*)> chip(cx4_create(rom.data(), uint32_t(rom.size()), nullptr, 0),
                                                cx4_destroy);
    cx4_compute_data_rom(chip->data_rom);
    chip->data_rom_ready = true;
    cx4_write(*chip, 0x7F4A, 0x80);
    cx4_write(*chip, 0x7F4F, 0x00);
    uint64_t now = 0;
    for (auto _ : state) {
        now += kMasterCyclesPerFrame;
        cx4_sync(*chip, now);
    }
    benchmark::DoNotOptimize(chip->a);
    if (chip->halted) state.SkipWithError("the Cx4 stopped");
}
BENCHMARK(BM_Cx4BusyFrame)->Unit(benchmark::kMicrosecond);

// 64 KiB of 4-bit-per-pixel tile graphics (shapes with outlines and
// gradients, as game graphics are), compressed in two-plane mode.
void BM_Sdd1Decompress64K(benchmark::State& state) {
    std::vector<uint8_t> tiles(0x10000);
    std::mt19937 random(11);
    for (size_t tile = 0; tile < tiles.size() / 32; tile++) {
        const unsigned shape = random() % 8, shade = random() % 4;
        for (unsigned row = 0; row < 8; row++) {
            const uint8_t line = uint8_t((0xFF >> (row * shape % 8)) & (0xFF << (row % 3)));
            const uint8_t edge = uint8_t(line ^ (line >> 1));
            tiles[tile * 32 + row * 2] = line;
            tiles[tile * 32 + row * 2 + 1] = shade & 1 ? edge : line;
            tiles[tile * 32 + 16 + row * 2] = shade & 2 ? line : 0;
            tiles[tile * 32 + 16 + row * 2 + 1] = uint8_t(random() % 16 == 0 ? line : 0);
        }
    }
    std::vector<uint8_t> rom(0x100000);
    const std::vector<uint8_t> stream = sdd1_test::compress(tiles, 0, 0);
    std::copy(stream.begin(), stream.end(), rom.begin() + 0x1000);
    std::unique_ptr<Sdd1, void (*)(Sdd1*)> chip(sdd1_create(rom.data(), uint32_t(rom.size())), sdd1_destroy);
    std::vector<uint8_t> out(0x10000);
    for (auto _ : state) {
        sdd1_decompress(*chip, 0xC01000, out.data(), uint32_t(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    if (out != tiles) state.SkipWithError("round trip differs");
    state.counters["compressed"] = double(stream.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_Sdd1Decompress64K)->Unit(benchmark::kMicrosecond);

// Random input is the decoder's costliest: the most codewords per output bit.
void BM_Sdd1Decompress64KRandomStream(benchmark::State& state) {
    std::vector<uint8_t> rom(0x100000);
    std::mt19937 random(7);
    for (uint8_t& byte : rom) byte = uint8_t(random());
    std::unique_ptr<Sdd1, void (*)(Sdd1*)> chip(sdd1_create(rom.data(), uint32_t(rom.size())), sdd1_destroy);
    std::vector<uint8_t> out(0x10000);
    unsigned header = 0;
    for (auto _ : state) {
        rom[0x1000] = uint8_t(header++ << 4);  // cycle through the types and context modes
        sdd1_decompress(*chip, 0xC01000, out.data(), uint32_t(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_Sdd1Decompress64KRandomStream)->Unit(benchmark::kMicrosecond);

struct GsuRig {
    std::vector<uint8_t> rom = std::vector<uint8_t>(1 << 20, 0x01);
    std::vector<uint8_t> ram = std::vector<uint8_t>(1 << 17, 0);
    Gsu* gsu = nullptr;
    uint64_t now = 0;

    explicit GsuRig(const std::vector<uint8_t>& program) {
        std::memcpy(rom.data(), program.data(), program.size());
        gsu = gsu_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()));
        gsu_write(*gsu, 0x3039, 1, 0);  // 21 MHz
        gsu_write(*gsu, 0x301E, 0x00, 0);
        gsu_write(*gsu, 0x301F, 0x80, 0);
    }
    ~GsuRig() { gsu_destroy(gsu); }

    void run_frame() {
        now += kMasterCyclesPerFrame;
        gsu_sync(*gsu, now);
    }
};

void report(benchmark::State& state, const GsuRig& rig, uint64_t steps_before) {
    state.counters["gsu_instructions/frame"] =
        benchmark::Counter(double(rig.gsu->steps - steps_before) / double(state.iterations()));
    state.counters["ms/frame"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

// Arithmetic from the cache for the whole frame: a LOOP over ALU work that
// never ends (R12 is reloaded each pass).
void BM_GsuBusyFrame(benchmark::State& state) {
    GsuRig rig({
        0x02,              // $8000 CACHE
        0xF3, 0x34, 0x12,  // $8001 IWT R3,#$1234
        0xFD, 0x0A, 0x80,  // $8004 IWT R13,#$800A
        0xFC, 0x00, 0x01,  // $8007 IWT R12,#$100
        0x21, 0x53,        // $800A WITH R1; ADD R3
        0x22, 0x61,        // $800C WITH R2; SUB R1
        0xD4,              // $800E INC R4
        0x3D, 0x64,        // $800F ALT1; SBC R4
        0xC5,              // $8011 OR R5
        0x3C,              // $8012 LOOP
        0x01,              // $8013 NOP
        0x05, 0xF1,        // $8014 BRA $8007
        0x01,              // $8016 NOP
    });
    const uint64_t before = rig.gsu->steps;
    for (auto _ : state) rig.run_frame();
    report(state, rig, before);
}
BENCHMARK(BM_GsuBusyFrame);

// PLOT for the whole frame: 4 bits per pixel, 192 lines, rows of 256 pixels
// in a new colour each.
void BM_GsuPlotFrame(benchmark::State& state) {
    GsuRig rig({
        0x02,              // $8000 CACHE
        0xFD, 0x0B, 0x80,  // $8001 IWT R13,#$800B
        0xFC, 0x00, 0x01,  // $8004 IWT R12,#256
        0xA1, 0x00,        // $8007 IBT R1,#0
        0x22, 0x4E,        // $8009 WITH R2; COLOR
        0x4C,              // $800B PLOT
        0x3C,              // $800C LOOP
        0x01,              // $800D NOP
        0xD2,              // $800E INC R2
        0x05, 0xF3,        // $800F BRA $8004
        0x01,              // $8011 NOP
    });
    gsu_write(*rig.gsu, 0x303A, 0x21, 0);  // 4 bpp, 192 lines
    const uint64_t before = rig.gsu->steps;
    for (auto _ : state) rig.run_frame();
    report(state, rig, before);
}
BENCHMARK(BM_GsuPlotFrame);

struct Sa1Rig {
    std::vector<uint8_t> rom = std::vector<uint8_t>(1 << 20, 0xEA);
    std::vector<uint8_t> bwram = std::vector<uint8_t>(1 << 16, 0);
    Sa1* sa1 = nullptr;
    uint64_t now = 0;

    explicit Sa1Rig(const std::vector<uint8_t>& program) {
        std::memcpy(rom.data(), program.data(), program.size());
        sa1 = sa1_create(rom.data(), uint32_t(rom.size()), bwram.data(), uint32_t(bwram.size()));
    }
    ~Sa1Rig() { sa1_destroy(sa1); }
    void release() {
        sa1_cpu_write(*sa1, 0x00, 0x2203, 0x00);
        sa1_cpu_write(*sa1, 0x00, 0x2204, 0x80);
        sa1_cpu_write(*sa1, 0x00, 0x2200, 0x00);
    }
    void run_frame() {
        now += kMasterCyclesPerFrame;
        sa1_sync(*sa1, now, 0);
    }
};

void sa1_report(benchmark::State& state, const Sa1Rig& rig, uint64_t before) {
    state.counters["sa1_instructions/frame"] =
        benchmark::Counter(double(rig.sa1->instructions - before) / double(state.iterations()));
    state.counters["ms/frame"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

// The SA-1 at full speed: a loop of direct-page arithmetic in I-RAM.
void BM_Sa1BusyFrame(benchmark::State& state) {
    Sa1Rig rig({
        0x18, 0xFB, 0xC2, 0x30,  // CLC; XCE; REP #$30
        0xE6, 0x10,              // loop: INC $10
        0xA5, 0x12,              // LDA $12
        0x69, 0x01, 0x00,        // ADC #1
        0x85, 0x12,              // STA $12
        0x80, 0xF5,              // BRA loop
    });
    rig.release();
    const uint64_t before = rig.sa1->instructions;
    for (auto _ : state) rig.run_frame();
    sa1_report(state, rig, before);
}
BENCHMARK(BM_Sa1BusyFrame);

// Held in reset (never released) and asleep in WAI with nothing to wake it.
void BM_Sa1HeldInReset(benchmark::State& state) {
    Sa1Rig rig({0xCB});
    const uint64_t before = rig.sa1->instructions;
    for (auto _ : state) rig.run_frame();
    sa1_report(state, rig, before);
}
BENCHMARK(BM_Sa1HeldInReset);

void BM_Sa1Waiting(benchmark::State& state) {
    Sa1Rig rig({0xCB, 0x80, 0xFD});  // WAI; BRA
    rig.release();
    const uint64_t before = rig.sa1->instructions;
    for (auto _ : state) rig.run_frame();
    sa1_report(state, rig, before);
}
BENCHMARK(BM_Sa1Waiting);

}  // namespace

BENCHMARK_MAIN();
