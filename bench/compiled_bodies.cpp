// Compiled bodies against the bridge's interpreter, on the busy-frame
// cartridge and the demo with the modules generated for them at build time,
// switched on and off:
// - whole headless frames (guest code, APU and S-DSP, the picture);
// - guest code alone: a routine of each called directly, as its caller's JSR
//   would call it, so that the machine around the CPU costs nothing.
// Guest instructions count those run inside bodies and those interpreted;
// "in_bodies" is the share that ran compiled.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_sync.h"
#include "demo_machine.h"
#include "guest/body_runtime.h"
#include "guest/cpu65816.h"
#include "guest/module_registry.h"
#include "guest/scheduler.h"
#include "machine/bus.h"
#include "machine/machine.h"
#include "video/ppu.h"
#include "video/render_frame.h"
#include "video/widescreen.h"

namespace {

uint64_t guest_instructions() { return cpu_instructions_executed + body_instructions_executed; }

// Frames with the bodies on (range 0 = 1) or every instruction interpreted.
void measure_frames(benchmark::State& state) {
    const bool bodies = state.range(0) != 0;
    if (!module_bodies_enabled()) {
        state.SkipWithError("no generated module is active for this ROM");
        return;
    }
    set_module_bodies_enabled(bodies);
    const uint64_t instructions_before = guest_instructions();
    const uint64_t in_bodies_before = body_instructions_executed;
    const uint64_t apu_before = main_machine->apu->apu_cycle_count;
    for (auto _ : state) {
        run_guest_frame(0);
        render_frame(*main_machine);
    }
    const double instructions = double(guest_instructions() - instructions_before);
    set_module_bodies_enabled(true);
    state.counters["apu_cycles_per_frame"] = double(main_machine->apu->apu_cycle_count - apu_before) / double(state.iterations());
    state.SetLabel(bodies ? "compiled bodies" : "interpreted");
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["instructions_per_second"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["in_bodies"] = instructions > 0 ? double(body_instructions_executed - in_bodies_before) / instructions : 0;
}

const std::string kBusyRom = std::string(CORVANE_BUILD_DIR) + "/asm/busy.sfc";
const std::string kDemoRom = std::string(CORVANE_BUILD_DIR) + "/demo.sfc";

// As in the game window, the APU follows frame-relative guest-clock targets:
// the interpreter's flushes then only note the time, as bodies do.
bool load(benchmark::State& state, const std::string& path) {
    apu_set_frame_relative_targets(true);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rom.empty() || !machine_setup(rom.data(), rom.size())) {
        state.SkipWithError(("cannot load " + path).c_str());
        return false;
    }
    return true;
}

void BM_BusyFrames(benchmark::State& state) {
    if (!load(state, kBusyRom)) return;
    std::vector<uint32_t> picture;
    Ppu& ppu = *main_machine->ppu;
    set_margins(ppu, 0);
    picture.assign(size_t(224) * output_row_width(ppu), 0);
    begin_output(ppu, picture.data(), output_row_width(ppu) * 4, kRenderNewRenderer);
    measure_frames(state);
}

void BM_DemoFrames(benchmark::State& state) {
    apu_set_frame_relative_targets(true);
    std::vector<uint32_t> picture;
    if (!start_demo(state, kRenderNewRenderer, picture)) return;
    measure_frames(state);
}

uint16_t word_at(uint32_t address) {
    return uint16_t(bus_read(*main_machine, address) | bus_read(*main_machine, address + 1) << 8);
}

// The main loop's call in bank 0 after the reset vector: "JSR a / BRA back"
// (busy) or "WAI / JSR a / BRA back" (demo). Returns the JSR's address.
uint32_t main_loop_call() {
    const uint16_t reset = word_at(0xFFFC);
    for (uint32_t at = reset; at < 0x10000 - 5; at++) {
        if (bus_read(*main_machine, at) != 0x20 || bus_read(*main_machine, at + 3) != 0x80) continue;
        const int8_t back = int8_t(bus_read(*main_machine, at + 4));
        if (back == -5 || (back == -6 && bus_read(*main_machine, at - 1) == 0xCB)) return at;
    }
    return 0;
}

// Calls the routine at `target` from `site` with the given widths, `calls`
// times per iteration, through its body or the interpreter.
void measure_routine(benchmark::State& state, uint32_t site, uint32_t target, bool m8, bool x8) {
    const bool bodies = state.range(0) != 0;
    const EntryRow* row = find_entry(target);
    const int mode = int(m8) << 1 | int(x8);
    if (!module_bodies_enabled() || !row || !row->body[mode]) {
        state.SkipWithError("the routine has no compiled body");
        return;
    }
    set_module_bodies_enabled(bodies);
    GuestCpu& cpu = main_cpu;
    cpu.flag_e = 0;
    cpu.flag_m = m8;
    cpu.flag_x = x8;
    cpu.p = guest_cpu_pack_p(cpu);
    // The rest of the registers stay the main thread's, as its frame left them.
    cpu.pb = uint8_t(site >> 16);
    scheduler.deadline = 0;
    const uint64_t instructions_before = guest_instructions();
    const uint64_t in_bodies_before = body_instructions_executed;
    int result = 0;
    for (auto _ : state) {
        const uint16_t s = cpu.s;
        if (body_call(cpu, site, target, false, bodies ? row->body : nullptr, &result) || cpu.s != s) {
            state.SkipWithError("the routine did not return to its caller");
            break;
        }
        // Index registers the routine leaves behind are no input of the next call.
        cpu.flag_m = m8;
        cpu.flag_x = x8;
        cpu.p = guest_cpu_pack_p(cpu);
    }
    const double instructions = double(guest_instructions() - instructions_before);
    set_module_bodies_enabled(true);
    state.SetLabel(bodies ? "compiled bodies" : "interpreted");
    state.counters["instructions_per_second"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["instructions_per_call"] = instructions / double(state.iterations());
    state.counters["in_bodies"] = instructions > 0 ? double(body_instructions_executed - in_bodies_before) / instructions : 0;
}

// The busy cartridge's summing routine, 16 table words a call.
void BM_BusyCode(benchmark::State& state) {
    if (!load(state, kBusyRom)) return;
    for (int i = 0; i < 4; i++) run_guest_frame(0);
    const uint32_t site = main_loop_call();
    if (!site) {
        state.SkipWithError("the main loop's call was not found");
        return;
    }
    measure_routine(state, site, word_at(site + 1), false, false);
}

// The demo's sprite and text builders, called by its per-frame routine
// (the fifth and the sixth of its calls).
void BM_DemoCode(benchmark::State& state) {
    apu_set_frame_relative_targets(true);
    std::vector<uint32_t> picture;
    if (!start_demo(state, kRenderNewRenderer, picture)) return;
    const uint32_t prepare = main_loop_call();
    const uint32_t first_call = prepare ? word_at(prepare + 1) : 0;
    const uint32_t site = first_call + 3 * uint32_t(state.range(1));
    if (!prepare || bus_read(*main_machine, site) != 0x20) {
        state.SkipWithError("the demo's per-frame routine was not found");
        return;
    }
    measure_routine(state, site, word_at(site + 1), true, false);
}

}  // namespace

BENCHMARK(BM_BusyCode)->ArgName("bodies")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DemoCode)->ArgNames({"bodies", "call"})->ArgsProduct({{0, 1}, {4, 5}})->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BusyFrames)->ArgName("bodies")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_DemoFrames)->ArgName("bodies")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

BENCHMARK_MAIN();
