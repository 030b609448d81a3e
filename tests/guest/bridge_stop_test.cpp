// STP across bridge calls and software interrupts inside interrupt handlers,
// over tests/asm/bridge_stop.s.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string>
#include <vector>

#include "guest/body_runtime.h"
#include "guest/bridge.h"
#include "guest/cpu65816.h"
#include "guest/guest_test_support.h"
#include "guest/module_registry.h"
#include "guest/scheduler.h"
#include "machine/bus.h"
#include "machine/machine.h"

namespace {

enum Scenario {
    kMainStop = 1,
    kNmiStop = 2,
    kNmiCop = 3,
    kNmiBrk = 4,
    kNmiPushFour = 5,
    kBodyCallsStop = 6,
};

uint16_t stop_routine, call_stop;

// CallStop: JSR StopRoutine / LDA #$0042 / STA $16 / RTS.
int call_stop_m0x0(GuestCpu& cpu) {
    BodyFrame frame;
    int result;
    if (body_enter(cpu, frame, "test_CallStop_M0X0", call_stop, &result)) return result;
    if (body_block(cpu, call_stop, 6, 1, &result)) return result;
    if (body_call(cpu, call_stop, stop_routine, false, nullptr, &result)) return result;
    if (body_block(cpu, uint16_t(call_stop + 3), 7, 3, &result)) return result;
    write16(cpu, 0, 0x16, 0x0042);
    return body_return(cpu, frame, false, uint16_t(call_stop + 8));
}

const GuardRow no_guards[] = {{0xFFFFFFFFu, 0, 0}};

class BridgeStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        rom = read_file(std::string(CORVANE_ASM_DIR) + "/bridge_stop.sfc");
        ASSERT_EQ(rom.size(), 32768u);
        stop_routine = uint16_t(rom[0] | rom[1] << 8);
        call_stop = uint16_t(rom[2] | rom[3] << 8);
        entries = {{call_stop, {call_stop_m0x0, nullptr, nullptr, nullptr}, 0}};
        module = {};
        module.id = "bridge-stop-test";
        module.label = "";
        module.entries = entries.data();
        module.entry_count = uint32_t(entries.size());
        module.guards = no_guards;
        module.guard_count = 1;
        SHA256(rom.data(), rom.size(), module.rom_sha256);
        set_lookup_module(&module);
    }
    void TearDown() override { set_lookup_module(nullptr); }

    void start(Scenario scenario) {
        ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
        main_wram[0x20] = uint8_t(scenario);
    }
    static uint16_t word(uint16_t offset) { return uint16_t(main_wram[offset] | main_wram[offset + 1] << 8); }
    static bool wrote_forbidden() { return word(0x10) || word(0x14) || word(0x16) || word(0x18); }

    // A stopped CPU runs no instruction, takes no NMI and keeps its stack,
    // while the frames still take their full time.
    void expect_stays_stopped(int frames) {
        const uint16_t s = main_cpu.s, nmis = word(0x00), loops = word(0x12);
        for (int i = 0; i < frames; i++) {
            const uint64_t master = main_cpu.master, steps = cpu_instructions_executed;
            run_guest_frame(0);
            EXPECT_EQ(cpu_instructions_executed - steps, 0u);
            EXPECT_EQ(main_cpu.master - master, uint64_t(kMasterCyclesPerFrame));
        }
        EXPECT_TRUE(main_cpu.stopped);
        EXPECT_EQ(main_cpu.s, s);
        EXPECT_EQ(word(0x00), nmis) << "no NMI is taken while stopped";
        EXPECT_EQ(word(0x12), loops);
        EXPECT_FALSE(wrote_forbidden());
    }

    std::vector<uint8_t> rom;
    std::vector<EntryRow> entries;
    ProgramModule module;
};

TEST_F(BridgeStopTest, MainThreadStopHoldsUntilConsoleReset) {
    start(kMainStop);
    run_guest_frame(0);
    EXPECT_TRUE(main_cpu.stopped);
    EXPECT_EQ(word(0x10), 0) << "the code after STP must not run";
    expect_stays_stopped(3);

    console_reset_machine();
    EXPECT_FALSE(main_cpu.stopped);
    for (int i = 0; i < 3; i++) run_guest_frame(0);
    EXPECT_GT(word(0x12), 1000) << "the reset restarts the main thread";
    EXPECT_EQ(word(0x00), 2) << "and the NMI comes again";
}

TEST_F(BridgeStopTest, StopInsideTheNmiHandlerStopsTheMachine) {
    start(kNmiStop);
    run_guest_frame(0);
    const uint16_t s_before = main_cpu.s;
    ASSERT_GT(word(0x12), 0);
    const uint64_t steps = cpu_instructions_executed;
    run_guest_frame(0);
    EXPECT_LT(cpu_instructions_executed - steps, 100u) << "the handler must not run on to the step limit";
    EXPECT_TRUE(main_cpu.stopped);
    EXPECT_EQ(word(0x00), 1);
    EXPECT_EQ(main_cpu.s, uint16_t(s_before - 4)) << "the interrupt frame stays where STP left it";
    expect_stays_stopped(3);
}

TEST_F(BridgeStopTest, StopBehindACompiledBodyEndsTheWholeChain) {
    start(kBodyCallsStop);
    run_guest_frame(0);
    EXPECT_TRUE(main_cpu.stopped);
    EXPECT_FALSE(bridge.unwind_armed) << "the main thread's bridge takes the yield";
    EXPECT_EQ(main_cpu.s, 0x1FFF - 4) << "both return addresses stay on the stack";
    expect_stays_stopped(2);
}

// The handler's own RTI ends it; the RTI of a COP or BRK taken inside it does not.
TEST_F(BridgeStopTest, HandlerRunsToItsOwnRti) {
    struct Case {
        Scenario scenario;
        int s_drift_per_nmi;
    };
    for (const Case& c : {Case{kNmiCop, 0}, Case{kNmiBrk, 0}, Case{kNmiPushFour, -4}}) {
        SCOPED_TRACE(int(c.scenario));
        start(c.scenario);
        run_guest_frame(0);
        const uint16_t s_start = main_cpu.s;
        for (int frame = 1; frame <= 3; frame++) {
            const uint16_t loops = word(0x12);
            run_guest_frame(0);
            EXPECT_EQ(word(0x00), frame);
            EXPECT_EQ(word(0x02), frame) << "the rest of the handler runs";
            EXPECT_GT(uint16_t(word(0x12) - loops), 1000) << "the main thread gets the frame after the handler";
        }
        EXPECT_EQ(main_cpu.s, uint16_t(s_start + 3 * c.s_drift_per_nmi));
        EXPECT_FALSE(main_cpu.stopped);
    }
}

}  // namespace

// An NMI handler that never returns and keeps starting DMA charges guest time
// without interpreter steps; it is cut off a frame past its deadline, so the
// frame ends.
TEST(RunawayHandler, IsCutOffByGuestTime) {
    const std::vector<uint8_t> rom = read_file(std::string(CORVANE_ASM_DIR) + "/runaway_handler.sfc");
    ASSERT_EQ(rom.size(), 32768u);
    ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
    run_guest_frame(0);  // the main thread switches NMI on
    for (int frame = 0; frame < 2; frame++) {
        const uint64_t master = main_cpu.master;
        run_guest_frame(0);
        // The frame, one more frame of grace, and the 64 KiB DMA in flight then.
        EXPECT_LT(main_cpu.master - master, 4ull * kMasterCyclesPerFrame);
    }
}

// An NMI handler that takes several frames is cut off by guest time too, but
// carries on from there next time, as on the console, up to its own RTI.
TEST(LongHandler, CarriesOnAfterTheCutToItsRti) {
    const std::vector<uint8_t> rom = read_file(std::string(CORVANE_ASM_DIR) + "/long_handler.sfc");
    ASSERT_EQ(rom.size(), 32768u);
    ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
    run_guest_frame(0);  // the main thread switches NMI on
    const uint16_t s_main = main_cpu.s;
    auto word = [](uint16_t at) { return uint16_t(main_wram[at] | main_wram[at + 1] << 8); };
    int frames = 0;
    while (word(0x04) == 0 && frames < 20) {
        run_guest_frame(0);
        frames++;
    }
    EXPECT_EQ(word(0x04), 1) << "the handler reaches its end";
    EXPECT_GT(frames, 2) << "the handler outlasts the cut";
    const uint16_t loops = word(0x00);
    run_guest_frame(0);
    EXPECT_GT(uint16_t(word(0x00) - loops), 1000) << "the main thread runs again";
    EXPECT_EQ(main_cpu.s, s_main) << "the RTI took the interrupt frame off";
}
