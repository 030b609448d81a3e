// The APU address space, timers, reset, halting and the chunked run loop.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio/apu.h"

namespace {

struct ApuDeleter {
    void operator()(Apu* apu) const { apu_destroy(apu); }
};
using ApuPtr = std::unique_ptr<Apu, ApuDeleter>;

ApuPtr make_apu() { return ApuPtr(apu_create()); }

// Loads a program at `origin` and starts the core there (IPL ROM hidden).
void load_program(Apu& apu, uint16_t origin, const std::vector<uint8_t>& code) {
    std::memcpy(&apu.ram[origin], code.data(), code.size());
    apu.core.pc = origin;
    apu.spc_cycles_left = 0;
    apu.rom_readable = 0;
}

TEST(ApuReset, StartsInTheIplRomAfterSevenCycles) {
    ApuPtr apu = make_apu();
    EXPECT_EQ(apu->core.pc, 0xFFC0);
    EXPECT_EQ(apu->spc_cycles_left, 7);
    EXPECT_TRUE(apu->rom_readable);
    EXPECT_EQ(apu->dsp.regs[0x7C], 0xFF);
    apu_run(*apu, 7);
    EXPECT_EQ(apu->core.pc, 0xFFC0);  // nothing executed yet
    apu_run(*apu, 1);
    EXPECT_EQ(apu->core.pc, 0xFFC2);  // MOV X,#$EF
    EXPECT_EQ(apu->core.x, 0xEF);
}

TEST(ApuAddressSpace, RegistersAndRamShadow) {
    ApuPtr apu = make_apu();
    Apu& a = *apu;
    // Port writes go to the output side and into RAM; reads see the input side.
    a.in_ports[0] = 0x11;
    apu_write(a, 0xF4, 0x99);
    EXPECT_EQ(a.out_ports[0], 0x99);
    EXPECT_EQ(a.ram[0xF4], 0x99);
    EXPECT_EQ(apu_read(a, 0xF4), 0x11);
    // Test, control and timer-target registers read 0 whatever was written.
    for (uint16_t r : {0xF0, 0xF1, 0xFA, 0xFB, 0xFC}) {
        apu_write(a, r, 0x85);
        EXPECT_EQ(apu_read(a, r), 0) << std::hex << r;
        EXPECT_EQ(a.ram[r], 0x85) << std::hex << r;
    }
    // Aux bytes are plain storage.
    apu_write(a, 0xF8, 0x3C);
    EXPECT_EQ(apu_read(a, 0xF8), 0x3C);
    // DSP window: address latch, data through $F3, and writes ignored with bit 7 set.
    apu_write(a, 0xF2, 0x0C);
    apu_write(a, 0xF3, 0x7F);
    EXPECT_EQ(apu_read(a, 0xF2), 0x0C);
    EXPECT_EQ(apu_read(a, 0xF3), 0x7F);
    EXPECT_EQ(a.dsp.master_vol_l, 0x7F);
    apu_write(a, 0xF2, 0x8C);
    EXPECT_EQ(apu_read(a, 0xF3), 0x7F);  // reads mirror $0C
    apu_write(a, 0xF3, 0x10);
    EXPECT_EQ(a.dsp.regs[0x0C], 0x7F);
    // $F1 bits 4 and 5 clear the input port pairs.
    std::memset(a.in_ports, 0xAB, 4);
    apu_write(a, 0xF1, 0x10);
    EXPECT_EQ(a.in_ports[0], 0);
    EXPECT_EQ(a.in_ports[1], 0);
    EXPECT_EQ(a.in_ports[2], 0xAB);
    apu_write(a, 0xF1, 0x20);
    EXPECT_EQ(a.in_ports[3], 0);
    // Page 1 is plain RAM.
    apu_write(a, 0x01F4, 0x42);
    EXPECT_EQ(apu_read(a, 0x01F4), 0x42);
}

TEST(ApuAddressSpace, IplRomOverlay) {
    ApuPtr apu = make_apu();
    Apu& a = *apu;
    apu_write(a, 0xFFC0, 0x12);  // lands in RAM under the visible ROM
    EXPECT_EQ(apu_read(a, 0xFFC0), 0xCD);
    EXPECT_EQ(apu_read(a, 0xFFFF), 0xFF);
    EXPECT_EQ(a.ram[0xFFC0], 0x12);
    apu_write(a, 0xF1, 0x00);
    EXPECT_EQ(apu_read(a, 0xFFC0), 0x12);
    apu_write(a, 0xF1, 0x80);
    EXPECT_EQ(apu_read(a, 0xFFC0), 0xCD);
}

class ApuTimers : public ::testing::Test {
protected:
    void SetUp() override {
        apu_ = make_apu();
        apu_->core.halted = 1;  // timers only
        apu_->spc_cycles_left = 0;
    }
    Apu& a() { return *apu_; }
    ApuPtr apu_;
};

TEST_F(ApuTimers, CounterCountsTargetStepsAndClearsOnRead) {
    apu_write(a(), 0xFA, 4);
    apu_write(a(), 0xF1, 0x01);
    apu_run(a(), 128 * 12);  // steps at cycles 0, 128, ..., 1408: 12 steps
    EXPECT_EQ(apu_read(a(), 0xFD), 3);
    EXPECT_EQ(apu_read(a(), 0xFD), 0);
    apu_run(a(), 128 * 4);
    EXPECT_EQ(apu_read(a(), 0xFD), 1);
}

TEST_F(ApuTimers, TimerTwoStepsEverySixteenCyclesAndCounterWraps) {
    apu_write(a(), 0xFC, 1);
    apu_write(a(), 0xF1, 0x04);
    apu_run(a(), 16 * 17);
    EXPECT_EQ(apu_read(a(), 0xFF), 17 & 15);
    EXPECT_EQ(apu_read(a(), 0xFD), 0);  // timer 0 disabled
}

TEST_F(ApuTimers, TargetZeroFiresEvery256Steps) {
    apu_write(a(), 0xFC, 0);
    apu_write(a(), 0xF1, 0x04);
    apu_run(a(), 16 * 255);
    EXPECT_EQ(apu_read(a(), 0xFF), 0);
    apu_run(a(), 16);
    EXPECT_EQ(apu_read(a(), 0xFF), 1);
}

TEST_F(ApuTimers, EnableEdgeClearsDividerAndCounter) {
    apu_write(a(), 0xFA, 2);
    apu_write(a(), 0xF1, 0x01);
    apu_run(a(), 128 * 5);  // 5 steps: counter 2, divider 1
    ASSERT_EQ(a().timers[0].counter, 2);
    ASSERT_EQ(a().timers[0].divider, 1);
    apu_write(a(), 0xF1, 0x01);  // still enabled: kept
    EXPECT_EQ(a().timers[0].counter, 2);
    EXPECT_EQ(a().timers[0].divider, 1);
    apu_write(a(), 0xF1, 0x00);
    apu_write(a(), 0xF1, 0x01);  // 0 -> 1: cleared
    EXPECT_EQ(a().timers[0].counter, 0);
    EXPECT_EQ(a().timers[0].divider, 0);
}

TEST_F(ApuTimers, QueuedWriteLandsOnItsDueCycle) {
    a().queue[0] = ApuPortWrite{50, 2, 0x09};
    a().queue_tail = 1;
    apu_run(a(), 50);
    EXPECT_EQ(a().in_ports[2], 0);
    apu_run(a(), 1);
    EXPECT_EQ(a().in_ports[2], 0x09);

    SetUp();
    a().queue[0] = ApuPortWrite{50, 2, 0x09};
    a().queue_tail = 1;
    apu_run(a(), 51);  // one call: the run must stop at the due cycle
    EXPECT_EQ(a().in_ports[2], 0x09);
}

TEST_F(ApuTimers, DummyReadOfStoreClearsCounter) {
    // MOV $FD,A reads $FD before writing it, which clears timer 0's counter.
    a().core.halted = 0;
    load_program(a(), 0x0200, {0xC4, 0xFD, 0x2F, 0xFE});
    a().timers[0].counter = 5;
    apu_run(a(), 4);
    EXPECT_EQ(a().timers[0].counter, 0);
}

TEST_F(ApuTimers, AnAccessSeesTheTimersAtItsOwnCycle) {
    // MOV A,$FF reads in its third cycle; timer 2 steps (and counts) in the
    // second, so the read finds the count. A MOV $FF,A would clear it with its
    // dummy read in the third cycle too, after the step.
    a().core.halted = 0;
    load_program(a(), 0x0200, {0xE4, 0xFF, 0x2F, 0xFE});
    ApuTimer& t = a().timers[2];
    t.enabled = 1;
    t.target = 1;
    t.cycles = 1;
    apu_run(a(), 1);
    EXPECT_EQ(a().core.a, 1);
    EXPECT_EQ(t.counter, 0);
    apu_run(a(), 2);  // the unit catches up with the timers the read moved on
    EXPECT_EQ(t.cycles, 14);
    EXPECT_EQ(a().timer_lead, 0);
}

TEST(ApuCore, StopHaltsButTimersAndDspRun) {
    ApuPtr apu = make_apu();
    Apu& a = *apu;
    load_program(a, 0x0200, {0x8F, 0x01, 0xFA, 0x8F, 0x01, 0xF1, 0xFF});
    apu_run(a, 5 + 5 + 2);
    ASSERT_TRUE(a.core.halted);
    EXPECT_EQ(a.core.pc, 0x0207);
    EXPECT_EQ(a.spc_cycles_left, 1) << "STOP takes 3 cycles, 2 of them run";
    uint32_t samples = a.dsp.ring_write;
    apu_run(a, 128 * 10);
    EXPECT_EQ(a.core.pc, 0x0207);
    EXPECT_EQ(a.dsp.ring_write - samples, 40u);
    EXPECT_GE(apu_read(a, 0xFD), 9);
}

TEST(ApuCore, BranchCyclesAndDivideByZero) {
    ApuPtr apu = make_apu();
    Apu& a = *apu;
    // BNE taken costs 4, BRA 4, not-taken BNE 2.
    a.core.z = 0;
    load_program(a, 0x0200, {0xD0, 0x00});
    EXPECT_EQ(spc_step(a.core), 4);
    a.core.z = 1;
    load_program(a, 0x0200, {0xD0, 0x00});
    EXPECT_EQ(spc_step(a.core), 2);
    load_program(a, 0x0200, {0x2F, 0x10});
    EXPECT_EQ(spc_step(a.core), 4);
    EXPECT_EQ(a.core.pc, 0x0212);
    // DIV with X = 0: the divider's overflow path, quotient bits all set.
    load_program(a, 0x0200, {0x9E});
    a.core.y = 0x12;
    a.core.a = 0x34;
    a.core.x = 0;
    EXPECT_EQ(spc_step(a.core), 12);
    EXPECT_EQ(a.core.a, 0xED);
    EXPECT_EQ(a.core.y, 0x34);
    EXPECT_TRUE(a.core.v);
}

// A program that uses timers, ports, DSP registers and branches, run once
// cycle by cycle and once in uneven apu_run chunks: the states must agree.
TEST(ApuRun, ChunkedRunMatchesSingleCycles) {
    const std::vector<uint8_t> program = {
        0x8F, 0x03, 0xFA,  // MOV $FA,#3
        0x8F, 0x02, 0xFC,  // MOV $FC,#2
        0x8F, 0x05, 0xF1,  // MOV $F1,#$05 (timers 0 and 2, ROM hidden)
        0x8F, 0x6C, 0xF2,  // MOV $F2,#$6C
        0x8F, 0x1F, 0xF3,  // MOV $F3,#$1F (FLG: noise every sample, reset off)
        // loop:
        0xE4, 0xFD,        // MOV A,$FD
        0x60, 0x84, 0x20,  // CLRC; ADC A,$20
        0xC4, 0x20,        // MOV $20,A
        0xE4, 0xFF,        // MOV A,$FF
        0x84, 0x21,        // ADC A,$21
        0xC4, 0x21,        // MOV $21,A
        0xE4, 0xF4,        // MOV A,$F4
        0xC4, 0xF5,        // MOV $F5,A (echo port 0 to port 1)
        0x8F, 0x3D, 0xF2,  // MOV $F2,#$3D
        0xC4, 0xF3,        // MOV $F3,A (NON from the port)
        0x2F, 0xE8,        // BRA loop
    };
    ApuPtr single = make_apu();
    ApuPtr chunked = make_apu();
    for (Apu* a : {single.get(), chunked.get()}) {
        load_program(*a, 0x0300, program);
        for (uint32_t k = 0; k < 20; k++)
            a->queue[k] = ApuPortWrite{100 + k * 517, uint8_t(k & 3), uint8_t(k * 37)};
        a->queue_tail = 20;
    }
    const uint64_t total = 12000;
    for (uint64_t k = 0; k < total; k++) apu_cycle(*single);
    uint64_t done = 0;
    for (uint64_t step = 1; done < total; step = step * 7 % 61 + 1) {
        uint64_t n = std::min(step, total - done);
        apu_run(*chunked, n);
        done += n;
    }
    const Apu& s = *single;
    const Apu& c = *chunked;
    EXPECT_EQ(0, std::memcmp(s.ram, c.ram, sizeof s.ram));
    EXPECT_EQ(0, std::memcmp(s.timers, c.timers, sizeof s.timers));
    EXPECT_EQ(0, std::memcmp(s.in_ports, c.in_ports, 4));
    EXPECT_EQ(0, std::memcmp(s.out_ports, c.out_ports, 4));
    EXPECT_EQ(s.cycles, c.cycles);
    EXPECT_EQ(s.apu_cycle_count, c.apu_cycle_count);
    EXPECT_EQ(s.spc_cycles_left, c.spc_cycles_left);
    EXPECT_EQ(s.queue_head, c.queue_head);
    EXPECT_EQ(s.core.pc, c.core.pc);
    EXPECT_EQ(s.core.a, c.core.a);
    EXPECT_EQ(spc_pack_psw(s.core), spc_pack_psw(c.core));
    EXPECT_EQ(s.dsp.ring_write, c.dsp.ring_write);
    EXPECT_EQ(s.dsp.noise_sample, c.dsp.noise_sample);
    EXPECT_EQ(0, std::memcmp(s.dsp.regs, c.dsp.regs, sizeof s.dsp.regs));
    EXPECT_EQ(s.queue_head, 20u);  // every queued write reached the ports
    EXPECT_NE(s.ram[0x20], 0);     // the timers were counted
}

}  // namespace
