// The guest scheduler and the CPU-side registers it drives, over the small
// program tests/asm/sched_frame.s (one scenario per test, chosen through
// work RAM $20 before the first frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/apu_sync.h"
#include "guest/bridge.h"
#include "guest/cpu65816.h"
#include "guest/guest_test_support.h"
#include "guest/scheduler.h"
#include "guest/state_trace.h"
#include "machine/machine.h"
#include "video/ppu.h"

namespace {

// Scenario numbers that are written to work RAM $20 before the first frame. Each value selects one
// branch of the guest program, so the numbers must match that program's dispatch.
enum Scenario {
    kNmiTiming = 1,
    kWaiIdle = 2,
    kHIrq = 3,
    kVIrq = 4,
    kHvIrq = 5,
    kAutoJoypad = 6,
    kMulDiv = 7,
    kRefresh = 8,
    kEmulationNmi = 9,
};

// Joypad bits as passed to run_guest_frame. The auto-read returns them bit-reversed, so B (bit 0)
// and Start (bit 3) read back at $45 as $80 and $10.
constexpr uint32_t kButtonB = 1u << 0, kButtonStart = 1u << 3, kButtonUp = 1u << 4, kButtonDown = 1u << 5;

// A beam position that the guest program recorded, as a dot and a line.
struct Beam {
    int h, v;
};

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test in the fixture runs this one assembled image, which must be exactly 32 KiB.
        rom = read_file(std::string(CORVANE_ASM_DIR) + "/sched_frame.sfc");
        ASSERT_EQ(rom.size(), 32768u);
    }
    void start(Scenario scenario) {
        // machine_setup rebuilds the machine and its work RAM. The scenario byte therefore goes in
        // after it and before any frame runs.
        ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
        main_wram[0x20] = uint8_t(scenario);
    }
    // Little-endian: the byte at offset is the low half and the next byte is the high half.
    uint16_t wram_word(uint32_t offset) const { return uint16_t(main_wram[offset] | main_wram[offset + 1] << 8); }
    Beam recorded(int n) const {
        // The program keeps four-byte records from $1000, the dot word first and then the line
        // word. Record 2, for example, reads $1008 and $100A.
        const uint32_t at = 0x1000 + 4 * uint32_t(n);
        return {wram_word(at), wram_word(at + 2)};
    }
    // Master-clock value of the frame boundary the machine stands at (dot 0 of line 225).
    int64_t boundary() const {
        const Machine& m = *main_machine;
        return m.master_clock - m.h_pos - int64_t(m.v_pos - kVblankStartLine) * kMasterCyclesPerLine;
    }
    std::vector<uint8_t> rom;
};

TEST_F(SchedulerTest, FramesEndAtLine225AndLastExactlyOneFrame) {
    start(kNmiTiming);
    run_guest_frame(0);
    EXPECT_EQ(main_machine->v_pos, kVblankStartLine);
    EXPECT_EQ(boundary(), int64_t(kVblankStartLine) * kMasterCyclesPerLine) << "the first frame ends at the first line 225";
    int64_t previous = boundary();
    for (int frame = 2; frame <= 6; frame++) {
        run_guest_frame(0);
        EXPECT_EQ(main_machine->v_pos, kVblankStartLine);
        EXPECT_LT(main_machine->h_pos, 64) << "guest code overruns the deadline by one instruction at most";
        EXPECT_EQ(boundary() - previous, kMasterCyclesPerFrame) << "frame " << frame;
        // The CPU's own clock is expected at or past the boundary, never short of it.
        EXPECT_GE(int64_t(main_cpu.master), boundary());
        previous = boundary();
    }
    EXPECT_EQ(scheduler.frame_counter, 6u);
}

TEST_F(SchedulerTest, NmiRunsFirstFromTheSecondFrameOn) {
    start(kNmiTiming);
    run_guest_frame(0);
    // $00 counts the runs of the NMI handler.
    EXPECT_EQ(main_wram[0], 0) << "the first frame starts at the reset vector without an NMI";
    EXPECT_GT(wram_word(0x10), 0) << "the main thread ran";
    for (int frame = 2; frame <= 5; frame++) run_guest_frame(0);
    // Frames 2 to 5 each begin with one NMI, which gives four.
    EXPECT_EQ(main_wram[0], 4);
    for (int n = 0; n < 4; n++) {
        SCOPED_TRACE(n);
        Beam beam = recorded(n);
        EXPECT_EQ(beam.v, kVblankStartLine);
        EXPECT_LT(beam.h, 48) << "the handler starts at the beginning of vertical blank";
    }
    // $0100 holds what the handler read from $4210; bit 7 is its NMI flag.
    EXPECT_EQ(main_wram[0x100] & 0x80, 0x80) << "$4210 reports the NMI";
}

TEST_F(SchedulerTest, InterruptFramesBalanceInEmulationMode) {
    start(kEmulationNmi);
    run_guest_frame(0);
    run_guest_frame(0);
    // The stack pointer is sampled only after two frames, once the program is in emulation mode.
    ASSERT_EQ(main_cpu.flag_e, 1);
    const uint16_t s = main_cpu.s;
    for (int frame = 0; frame < 4; frame++) run_guest_frame(0);
    // Six frames in all, with one NMI in each frame after the first, give 5.
    EXPECT_EQ(main_wram[0], 5);
    EXPECT_EQ(main_cpu.s, s) << "each handler's RTI pulls exactly what the delivery pushed";
}

TEST_F(SchedulerTest, WaitingMainThreadCostsNothing) {
    start(kWaiIdle);
    run_guest_frame(0);
    // Counting starts after the first frame, so the program's setup code is left out of the
    // instruction count.
    const uint64_t before = cpu_instructions_executed;
    for (int frame = 2; frame <= 5; frame++) run_guest_frame(0);
    EXPECT_EQ(main_wram[0x12], 4) << "each NMI wakes the main thread once";
    EXPECT_TRUE(scheduler.main_idle);
    // Four frames must cost fewer than 256 instructions in total, which leaves room for little
    // beyond the NMI handlers.
    EXPECT_LT(cpu_instructions_executed - before, 4u * 64) << "idle time is skipped, not interpreted";
    EXPECT_EQ(main_machine->v_pos, kVblankStartLine);
}

TEST_F(SchedulerTest, TimerIrqsArriveAtTheirBeamPositions) {
    struct Case {
        Scenario scenario;
        const char* name;
        int first_v;      // line of the first recorded IRQ
        int v_step;       // lines between recorded IRQs
        int h_min, h_max; // latched dot window: the handler latches some 30 dots after the
                          // point, 10 more when a refresh falls in between, and up to one
                          // instruction more when the main thread was busy
    };
    const Case cases[] = {
        {kHIrq, "H", -1, 1, 200, 244},
        {kVIrq, "V", 100, 0, 0, 44},
        {kHvIrq, "HV", 100, 0, 200, 262},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scenario);
        for (int frame = 0; frame < 3; frame++) run_guest_frame(0);
        // The program counts every IRQ at $00 but keeps positions only for the first 16.
        int recorded_count = main_wram[0] < 16 ? main_wram[0] : 16;
        if (c.v_step == 0) {
            EXPECT_EQ(main_wram[0], 3) << "one IRQ per frame";
        }
        ASSERT_GE(recorded_count, 3);
        Beam first = recorded(0);
        // A negative first_v leaves the starting line of the H-IRQ unchecked, since it fires on
        // every line.
        if (c.first_v >= 0) {
            EXPECT_EQ(first.v, c.first_v);
        }
        for (int n = 0; n < recorded_count; n++) {
            SCOPED_TRACE(n);
            Beam beam = recorded(n);
            // With v_step 0, every record sits on first.v. With v_step 1, if the records start on
            // line L, record 3 is on (L + 3) mod kLinesPerFrame.
            EXPECT_EQ(beam.v, (first.v + n * c.v_step) % kLinesPerFrame);
            EXPECT_GE(beam.h, c.h_min);
            EXPECT_LE(beam.h, c.h_max);
        }
    }
}

TEST_F(SchedulerTest, AutoJoypadReadAndBusyFlag) {
    start(kAutoJoypad);
    run_guest_frame(0);
    // The buttons given to the second frame are the ones the handler reads in that frame's
    // vertical blank.
    run_guest_frame(kButtonB | kButtonStart);
    ASSERT_EQ(main_wram[0], 1);
    EXPECT_EQ(main_wram[0x40] & 1, 1) << "$4212 shows the read running at the start of vertical blank";
    EXPECT_GT(main_wram[0x42], 1) << "the handler waited for the read to end";
    EXPECT_EQ(main_wram[0x44], 0x00);
    // B (bit 0) becomes bit 7 and Start (bit 3) becomes bit 4, and $80 | $10 = $90.
    EXPECT_EQ(main_wram[0x45], 0x90) << "B and Start, bit-reversed";

    run_guest_frame(kButtonB | kButtonUp | kButtonDown);
    // Up and Down would land on bits 3 and 2. With both dropped, only B's $80 remains.
    EXPECT_EQ(main_wram[0x45], 0x80) << "Up and Down together cancel each other";
}

TEST_F(SchedulerTest, MultiplyAndDivide) {
    start(kMulDiv);
    run_guest_frame(0);
    // The expected results are 12 * 34 = 408 and 1234 / 10 = 123 remainder 4.
    EXPECT_EQ(wram_word(0x30), 12 * 34);
    EXPECT_EQ(wram_word(0x32), 1234 / 10);
    EXPECT_EQ(wram_word(0x34), 1234 % 10);
    EXPECT_EQ(wram_word(0x36), 0xFFFF) << "division by zero";
    EXPECT_EQ(wram_word(0x38), 0x1234);
}

TEST_F(SchedulerTest, DramRefreshTakesFortyCyclesPerLine) {
    start(kRefresh);
    run_guest_frame(0);
    const uint16_t before = wram_word(0x10);
    run_guest_frame(0);
    const int passes = uint16_t(wram_word(0x10) - before);
    // 76 master cycles per pass; every 1364 cycles of guest time cost 40 more.
    const int expected = int(357368.0 * 1364.0 / 1404.0 / 76.0);
    EXPECT_NEAR(passes, expected, 2);
    EXPECT_GT(std::abs(passes - int(357368.0 / 76.0)), 100) << "without the refresh charge";
}

TEST_F(SchedulerTest, AddCyclesChargesTheGuestAndCatchesTheMachineUp) {
    start(kMulDiv);
    run_guest_frame(0);
    // The machine's add_cycles hook points at the scheduler's function, so DMA time reaches the
    // guest clock.
    EXPECT_EQ(main_machine->add_cycles, add_cycles) << "DMA time is charged through the scheduler";
    const uint64_t before = main_cpu.master;
    const int line = main_machine->v_pos;
    add_cycles(*main_machine, 10 * kMasterCyclesPerLine);
    EXPECT_EQ(main_cpu.master, before + 10 * kMasterCyclesPerLine);
    // After the charge, the machine clock has caught up exactly with the CPU clock.
    EXPECT_EQ(main_machine->master_clock, int64_t(main_cpu.master));
    EXPECT_EQ(main_machine->v_pos, line + 10);
}

TEST(SchedulerRefresh, ChargesWholeLinesAndDropsHugeGaps) {
    struct Case {
        uint64_t acc, base, master;
        uint64_t master_after, acc_after;
    };
    // Traced cases: 3 lines plus 5 cycles charge 3 * 40 = 120 and keep 5. 1360 + 10 = 1370 crosses
    // one line, charges 40 and keeps 6. 1363 stays below a line. A 4097-line gap is dropped and
    // nothing is charged. A zero base charges nothing, although 5000 cycles would be three lines.
    const Case cases[] = {
        {0, 1000, 1000 + 3 * 1364 + 5, 1000 + 3 * 1364 + 5 + 120, 5},
        {1360, 1000, 1010, 1010 + 40, 6},
        {0, 1000, 1000 + 1363, 1000 + 1363, 1363},
        {0, 1000, 1000 + 4097 * 1364, 1000 + 4097 * 1364, 0},
        {0, 0, 5000, 5000, 0},
    };
    for (const Case& c : cases) {
        // The scheduler and the CPU are globals, so each case sets them directly without running a
        // frame.
        scheduler.refresh_acc = c.acc;
        scheduler.refresh_base = c.base;
        main_cpu.master = c.master;
        refresh_tick();
        EXPECT_EQ(main_cpu.master, c.master_after);
        EXPECT_EQ(scheduler.refresh_acc, c.acc_after);
        // Every case leaves the base at the CPU's clock after any charge, so the next tick
        // measures from there.
        EXPECT_EQ(scheduler.refresh_base, main_cpu.master);
    }
}

TEST_F(SchedulerTest, ConsoleResetRestartsTheMainThread) {
    start(kNmiTiming);
    for (int frame = 0; frame < 3; frame++) run_guest_frame(0);
    ASSERT_EQ(main_wram[0], 2);
    console_reset_machine();
    // After the reset, the main thread starts again from the reset vector with a fresh frame count
    // and an emulation-mode stack.
    EXPECT_EQ(scheduler.resume_pc, 0u);
    EXPECT_EQ(scheduler.frame_counter, 0u);
    EXPECT_EQ(main_cpu.s, 0x01FF);
    EXPECT_EQ(main_cpu.flag_e, 1);
    EXPECT_EQ(main_wram[0x10], 0) << "work RAM is cleared";
    // The reset cleared work RAM, including the scenario byte, so the byte is written again.
    main_wram[0x20] = kNmiTiming;
    run_guest_frame(0);
    EXPECT_EQ(main_wram[0], 0) << "the restarted program gets no NMI in its first frame";
    EXPECT_GT(wram_word(0x10), 0);
    run_guest_frame(0);
    EXPECT_EQ(main_wram[0], 1);
}

TEST_F(SchedulerTest, OamAddressReloadsAtEachFrameAfterTheFirst) {
    start(kNmiTiming);
    Ppu& ppu = *main_machine->ppu;
    // oam_addr_low $10, together with bit 0 of oam_addr_high, gives address $10 in the high table.
    // inidisp $0F leaves forced blank off.
    ppu.oam_addr = 0x55;
    ppu.regs.inidisp = 0x0F;
    ppu.regs.oam_addr_low = 0x10;
    ppu.regs.oam_addr_high = 0x01;
    run_guest_frame(0);
    EXPECT_EQ(ppu.oam_addr, 0x55) << "the first frame keeps the power-on access state";
    // The latch is set so the reload can be seen clearing it.
    ppu.oam_latch = true;
    run_guest_frame(0);
    EXPECT_EQ(ppu.oam_addr, 0x10);
    EXPECT_TRUE(ppu.oam_high_table);
    EXPECT_FALSE(ppu.oam_latch);
    ppu.oam_addr = 0x55;
    ppu.regs.inidisp = 0x8F;  // forced blank: no reload
    run_guest_frame(0);
    EXPECT_EQ(ppu.oam_addr, 0x55);
}

// The audio callback resamples from the S-DSP ring under the audio lock; a
// reset rewinds that ring and so waits for the callback to finish.
TEST_F(SchedulerTest, ConsoleResetWaitsForTheAudioLock) {
    start(kNmiTiming);
    run_guest_frame(0);
    std::atomic<bool> locked{false}, release{false};
    // This thread takes the audio lock and holds it until release is set.
    std::thread callback([&] {
        audio_lock();
        locked = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        audio_unlock();
    });
    while (!locked) std::this_thread::yield();
    std::atomic<bool> reset_done{false};
    std::thread reset([&] {
        console_reset_machine();
        reset_done = true;
    });
    // The 100 ms give a reset that did not wait time to finish, so this check rests on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(reset_done) << "the reset ran while the callback held the lock";
    release = true;
    callback.join();
    reset.join();
    EXPECT_TRUE(reset_done);
}

// Runs `frames` frames on a fresh machine and returns one trace line per frame. B is held on every
// seventh frame so that input enters the trace. A scenario of 0 leaves $20 as machine_setup left
// it.
std::string trace_of(const std::vector<uint8_t>& rom, int frames, int scenario) {
    EXPECT_NE(machine_setup(rom.data(), rom.size()), nullptr);
    if (scenario) main_wram[0x20] = uint8_t(scenario);
    FILE* file = std::tmpfile();
    for (int frame = 1; frame <= frames; frame++) {
        run_guest_frame(frame % 7 == 0 ? kButtonB : 0);
        write_state_trace_line(file, uint32_t(frame), main_cpu);
    }
    // ftell after the writes gives the trace size, and rewind goes back so the whole trace can be
    // read.
    std::string text(size_t(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
    return text;
}

TEST_F(SchedulerTest, TwoRunsGiveIdenticalTraces) {
    const std::string first = trace_of(rom, 20, kHvIrq);
    const std::string second = trace_of(rom, 20, kHvIrq);
    EXPECT_EQ(first, second);
    // One line per frame, so 20.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 20);

    const std::vector<uint8_t> cputest = read_file(std::string(CORVANE_SHARED_DIR) + "/testdata/roms/gilyon/cputest.sfc");
    ASSERT_FALSE(cputest.empty());
    // A second ROM, with no scenario byte, is checked the same way over 30 frames.
    EXPECT_EQ(trace_of(cputest, 30, 0), trace_of(cputest, 30, 0));
}

TEST(RerunWith, AFilterThatSelectsNoTestFails) {
    // rerun_with must not report success when its filter selects no test.
    EXPECT_NE(rerun_with("CORVANE_STATE_TRACE=", "NoSuchSuite.NoSuchTest"), 0);
}

TEST_F(SchedulerTest, WorkRamTraceWritesChangedBytesOnly) {
    const std::string path = std::string(CORVANE_BUILD_DIR) + "/sched_wram_trace.jsonl";
    // The parent reruns this test in a child with the trace file set to path. The child sees the
    // two match and skips to the guest run below.
    if (const char* set = std::getenv("CORVANE_WRAM_TRACE_FILE"); !set || path != set) {
        std::remove(path.c_str());
        ASSERT_EQ(rerun_with("CORVANE_WRAM_TRACE_FILE='" + path + "'", "SchedulerTest.WorkRamTraceWritesChangedBytesOnly"),
                  0);
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::remove(path.c_str());
        // Frame 1: every byte of $0000..$1FFF; frame 2: the byte changed
        // between the frames; frame 3: nothing (the program only spins).
        ASSERT_GE(lines.size(), 8192u);
        // Frame 1 writes even unchanged bytes, so $0000 appears with both old and new values at
        // $00.
        EXPECT_EQ(lines[0], "{\"f\":1,\"adr\":\"0x00000\",\"old\":\"0x00\",\"val\":\"0x00\"}");
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("{\"f\":1,", 0) == 0; }),
                  8192);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("{\"f\":3,", 0) == 0; }),
                  0);
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "{\"f\":2,\"adr\":\"0x00000\",\"old\":\"0x00\",\"val\":\"0x01\"}"),
                  lines.end());
        return;
    }
    start(kMulDiv);
    run_guest_frame(0);
    // The host changes this byte between frames 1 and 2, so frame 2 reports it going from $00 to
    // $01.
    main_wram[0x0000] = 1;
    run_guest_frame(0);
    run_guest_frame(0);
}

TEST(StateTrace, LineFormat) {
    // Static storage, so all of work RAM starts zeroed.
    static uint8_t wram[kWramSize];
    GuestCpu cpu = {};
    cpu.wram = wram;
    cpu.a = 0x1234;
    cpu.x = 0xAB;
    cpu.y = 0xCDEF;
    cpu.s = 0x1FF0;
    cpu.d = 0x0100;
    cpu.db = 0x7E;
    cpu.pb = 0x80;
    cpu.flag_m = 1;
    cpu.flag_c = 1;
    char buffer[256] = {};
    // fmemopen writes into buffer, and fclose flushes it. The zeroed buffer keeps the text
    // terminated.
    FILE* file = fmemopen(buffer, sizeof buffer, "w");
    // The fields are the frame, the work RAM CRC, A, X, Y, S, D, DB, PB and then P. M (bit 5) and
    // C (bit 0) give $21, and X prints in four digits as 00ab.
    write_state_trace_line(file, 42, cpu);
    std::fclose(file);
    // CRC-32 of 128 KiB of zero bytes.
    EXPECT_STREQ(buffer, "42,7ee8cdcd,1234,00ab,cdef,1ff0,0100,7e,80,21\n");
}

}  // namespace
