// Headless guest frames per second (no rendering, no audio device): the
// cputest ROM of the shared test data, and a cartridge built here whose main
// thread never waits, so every frame is a full frame of interpreted code.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "guest/coverage_capture.h"
#include "guest/cpu65816.h"
#include "guest/scheduler.h"

namespace {

// 32 KiB LoROM. The main loop sums a ROM table into low work RAM and the
// direct page and calls a subroutine that counts in bank $7F; a V-IRQ at line
// 100 and the NMI handler touch $4211, $4210, $2100 and an APU port.
std::vector<uint8_t> busy_cartridge() {
    std::vector<uint8_t> rom(0x8000, 0);
    auto put = [&](uint16_t address, std::initializer_list<uint8_t> bytes) {
        std::memcpy(&rom[address - 0x8000], bytes.begin(), bytes.size());
    };
    // Reset: native mode, 16-bit index, S = $1FFF, then the timer set-up.
    put(0x8000, {0x78, 0x18, 0xFB, 0xC2, 0x30, 0xA2, 0xFF, 0x1F, 0x9A, 0xE2, 0x20, 0x4C, 0x70, 0x80});
    // Loop: REP #$30; LDX #0; LDA $9000,X; ADC $1000,X; STA $1000,X; ADC $10; STA $10;
    // JSR $8040; INX; INX; CPX #$0400; BNE; BRA.
    put(0x8011, {0xC2, 0x30, 0xA2, 0x00, 0x00, 0xBD, 0x00, 0x90, 0x7D, 0x00, 0x10, 0x9D, 0x00, 0x10, 0x65, 0x10,
                 0x85, 0x10, 0x20, 0x40, 0x80, 0xE8, 0xE8, 0xE0, 0x00, 0x04, 0xD0, 0xE9, 0x80, 0xE2});
    // LDA $7F0000; INC A; STA $7F0000; RTS.
    put(0x8040, {0xAF, 0x00, 0x00, 0x7F, 0x1A, 0x8F, 0x00, 0x00, 0x7F, 0x60});
    // NMI: PHA; LDA $4210; STA $2100; LDA $2140; PLA; RTI.
    put(0x8050, {0x48, 0xAD, 0x10, 0x42, 0x8D, 0x00, 0x21, 0xAD, 0x40, 0x21, 0x68, 0x40});
    // IRQ: PHA; LDA $4211; STX $0300; INC $0302; PLA; RTI.
    put(0x8060, {0x48, 0xAD, 0x11, 0x42, 0x8E, 0x00, 0x03, 0xEE, 0x02, 0x03, 0x68, 0x40});
    // V-IRQ at line 100, NMI, V-IRQ and automatic joypad read on; CLI; JMP loop.
    put(0x8070, {0xA9, 0x64, 0x8D, 0x09, 0x42, 0x9C, 0x0A, 0x42, 0xA9, 0xA1, 0x8D, 0x00, 0x42, 0x58, 0x4C, 0x11,
                 0x80});
    for (int i = 0; i < 0x800; i++) rom[0x1000 + i] = uint8_t(i * 37 + 11);
    std::memcpy(&rom[0x7FC0], "CORVANE BUSY BENCH   ", 21);
    rom[0x7FD5] = 0x20;  // LoROM, SlowROM
    rom[0x7FD7] = 0x05;  // 32 KiB
    rom[0x7FD9] = 0x01;
    rom[0x7FDE] = rom[0x7FDF] = 0xFF;
    auto vector = [&](uint16_t at, uint16_t target) {
        rom[at - 0x8000] = uint8_t(target);
        rom[at - 0x8000 + 1] = uint8_t(target >> 8);
    };
    vector(0xFFEA, 0x8050);
    vector(0xFFEE, 0x8060);
    vector(0xFFFC, 0x8000);
    return rom;
}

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
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run_frames(state, rom, path);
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
