// CPU-side registers: interrupt flags, arithmetic, $4212, the controller
// ports with multitaps, and the SNES_MULTITAP setting.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest/cpu65816.h"
#include "machine/cpu_registers.h"
#include "machine_fixture.h"
#include "persist/state_stream.h"
#include "video/dma.h"
#include "video/ppu.h"

namespace {

using RegistersTest = MachineTest;

constexpr uint16_t kB = 1 << 0, kY = 1 << 1, kStart = 1 << 3, kA = 1 << 8, kR = 1 << 11;

uint16_t joy(Machine& m, int n) {
    const uint16_t base = uint16_t(0x4218 + 2 * n);
    return uint16_t(register_read(m, base, true) | register_read(m, uint16_t(base + 1), true) << 8);
}

TEST_F(RegistersTest, MultiplyAndDivide) {
    Machine& m = *machine;
    struct Case {
        uint16_t dividend;
        uint8_t divisor;
        uint16_t quotient, remainder;
    };
    const Case cases[] = {{0x1234, 0, 0xFFFF, 0x1234}, {1000, 7, 142, 6}, {0xFFFF, 1, 0xFFFF, 0}, {5, 200, 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dividend << " / " << int(c.divisor));
        register_write(m, 0x4204, uint8_t(c.dividend));
        register_write(m, 0x4205, uint8_t(c.dividend >> 8));
        register_write(m, 0x4206, c.divisor);
        EXPECT_EQ(register_read(m, 0x4214, true) | register_read(m, 0x4215, true) << 8, c.quotient);
        EXPECT_EQ(register_read(m, 0x4216, true) | register_read(m, 0x4217, true) << 8, c.remainder);
    }
    register_write(m, 0x4202, 0xFF);
    register_write(m, 0x4203, 0xFE);
    EXPECT_EQ(m.mul_result, 0xFF * 0xFE);
    register_write(m, 0x4203, 3);  // mul_a is kept
    EXPECT_EQ(m.mul_result, 0xFF * 3);
}

// From the interpreter floor the multiplier and divider show partial results:
// one step per CPU cycle, the first at the end of the cycle after the write.
TEST_F(RegistersTest, ArithmeticResultsBuildUpOneStepPerCycle) {
    Machine& m = *machine;
    bus_from_interpreter = true;
    auto word_at = [&](uint16_t low, uint64_t cycle) {
        bus_cpu_cycle = cycle;
        return register_read(m, low, true) | register_read(m, uint16_t(low + 1), true) << 8;
    };
    // $B5 x $3C: each set bit of $B5, from bit 0, adds $3C shifted once more per
    // step, while those bits leave the quotient register ($3C ends there).
    register_write(m, 0x4202, 0xB5);
    bus_cpu_cycle = 100;
    register_write(m, 0x4203, 0x3C);
    const uint16_t products[9] = {0, 60, 60, 300, 300, 1260, 3180, 3180, 10860};
    for (int k = 0; k <= 8; k++) {
        EXPECT_EQ(word_at(0x4216, 101 + k), products[k]) << k;
        EXPECT_EQ(word_at(0x4214, 101 + k), 0x3CB5 >> k) << k;
    }
    // 1000 / 7 from bit 15 down: nothing fits for 8 steps, then 7 << 7 does.
    register_write(m, 0x4204, 0xE8);
    register_write(m, 0x4205, 0x03);
    bus_cpu_cycle = 200;
    register_write(m, 0x4206, 7);
    struct Step {
        int steps;
        uint16_t quotient, remainder;
    };
    for (const Step& s : {Step{0, 0x03E8, 1000}, Step{8, 0xE800, 1000}, Step{9, 0xD001, 104}, Step{16, 142, 6}}) {
        EXPECT_EQ(word_at(0x4214, 201 + s.steps), s.quotient) << s.steps;
        EXPECT_EQ(word_at(0x4216, 201 + s.steps), s.remainder) << s.steps;
    }
    // Compiled bodies count no cycles: their operations are complete at once.
    bus_from_interpreter = false;
    register_write(m, 0x4203, 2);
    bus_from_interpreter = true;
    EXPECT_EQ(word_at(0x4216, 0), 0xB5 * 2);
    bus_from_interpreter = false;
}

// A state loaded with an earlier CPU clock than a running operation's start
// must not leave that operation at step 0: the saved results are final.
TEST_F(RegistersTest, LoadedLatchesEndARunningOperation) {
    Machine& m = *machine;
    bus_from_interpreter = true;
    register_write(m, 0x4202, 0xB5);
    bus_cpu_cycle = 5000;
    register_write(m, 0x4203, 0x3C);
    uint8_t block[64] = {};
    StateStream save = StateStream::memory_writer(block, sizeof block);
    bus_latch_state(save, m);
    ASSERT_TRUE(save.ok());
    StateStream load = StateStream::memory_reader(block, save.position());
    bus_latch_state(load, m);
    ASSERT_TRUE(load.ok());
    bus_cpu_cycle = 10;
    EXPECT_EQ(register_read(m, 0x4216, true) | register_read(m, 0x4217, true) << 8, 0xB5 * 0x3C);
    bus_from_interpreter = false;
}

TEST_F(RegistersTest, PowerOnValues) {
    Machine& m = *machine;
    EXPECT_EQ(register_read(m, 0x4214, true), 0x01);
    EXPECT_EQ(register_read(m, 0x4215, true), 0x01);
    EXPECT_EQ(register_read(m, 0x4216, true), 0x01);
    EXPECT_EQ(register_read(m, 0x4217, true), 0xFE);
    EXPECT_EQ(m.h_time, 0x1FF);
    EXPECT_EQ(m.v_time, 0x1FF);
    EXPECT_EQ(register_read(m, 0x4210, true), 0x02);
    EXPECT_EQ(register_read(m, 0x4211, true), 0x00);
    EXPECT_EQ(register_read(m, 0x4200, true, 0x5A), 0x5A);  // write-only registers read the open bus
    EXPECT_EQ(register_read(m, 0x420B, true, 0xA5), 0xA5);
}

TEST_F(RegistersTest, NmiFlagReadsOnce) {
    run_to(230, 0);
    EXPECT_EQ(register_read(*machine, 0x4210, true), 0x82);
    EXPECT_EQ(register_read(*machine, 0x4210, true), 0x02);
    machine->nmi_forced = 1;
    EXPECT_EQ(register_read(*machine, 0x4210, true), 0x82);
    EXPECT_EQ(machine->nmi_forced, 0);
    EXPECT_EQ(register_read(*machine, 0x4210, true), 0x02);
}

TEST_F(RegistersTest, IrqFlagAndEnables) {
    Machine& m = *machine;
    m.irq_flag = 1;
    register_write(m, 0x4200, 0x30);
    EXPECT_EQ(m.irq_flag, 1);
    EXPECT_EQ(m.h_irq_enable, 1);
    EXPECT_EQ(m.v_irq_enable, 1);
    register_write(m, 0x4200, 0x81);
    EXPECT_EQ(m.irq_flag, 0);
    EXPECT_EQ(m.nmi_enable, 1);
    EXPECT_EQ(m.autojoy_enable, 1);
    m.irq_flag = 1;
    EXPECT_EQ(register_read(m, 0x4211, true), 0x80);
    EXPECT_EQ(register_read(m, 0x4211, true), 0x00);
    m.autojoy_timer = 100;
    register_write(m, 0x4200, 0x00);
    EXPECT_EQ(m.autojoy_timer, 0);
}

TEST_F(RegistersTest, TimerRegisters) {
    Machine& m = *machine;
    register_write(m, 0x4207, 0x34);
    register_write(m, 0x4208, 0xFF);
    register_write(m, 0x4209, 0x12);
    register_write(m, 0x420A, 0x00);
    EXPECT_EQ(m.h_time, 0x134);
    EXPECT_EQ(m.v_time, 0x012);
    // A V target below the current line of the active area counts as late.
    run_to(100, 0);
    register_write(m, 0x4200, 0x20);
    register_write(m, 0x4209, 50);
    EXPECT_EQ(m.irq_stats.late_v_timer_writes, 1u);
    register_write(m, 0x4209, 150);
    EXPECT_EQ(m.irq_stats.late_v_timer_writes, 1u);
}

TEST_F(RegistersTest, StatusRegister4212) {
    Machine& m = *machine;
    run_to(10, 1023);
    EXPECT_EQ(register_read(m, 0x4212, true), 0x00);
    run_to(10, 1024);
    EXPECT_EQ(register_read(m, 0x4212, true), 0x40);
    run_to(225, 0);
    EXPECT_EQ(register_read(m, 0x4212, true), 0x80);
    m.autojoy_timer = 5;
    EXPECT_EQ(register_read(m, 0x4212, true), 0x81);
}

TEST_F(RegistersTest, StatusPollFromCompiledCodeNudgesTheBeam) {
    Machine& m = *machine;
    run_to(224, 1300);
    const int64_t clock = m.master_clock;
    EXPECT_EQ(register_read(m, 0x4212, true), 0x40);
    EXPECT_EQ(m.h_pos, 1300);
    // A compiled-code poll moves the beam 64 cycles (into vertical blank), not the clock.
    EXPECT_EQ(register_read(m, 0x4212, false) & 0x80, 0x80);
    EXPECT_EQ(m.v_pos, 225);
    EXPECT_EQ(m.h_pos, 0);
    EXPECT_EQ(m.nmi_flag, 1);
    EXPECT_EQ(m.master_clock, clock);
    // Through the CPU bus the interpreter flag decides.
    bus_from_interpreter = true;
    read8(cpu, 0x00, 0x4212);
    EXPECT_EQ(m.h_pos, 0);
    bus_from_interpreter = false;
    read8(cpu, 0x00, 0x4212);
    EXPECT_EQ(m.h_pos, 64);
}

TEST_F(RegistersTest, StatusPollNeverRaisesTimerIrq) {
    Machine& m = *machine;
    m.h_time = 5;
    register_write(m, 0x4200, 0x10);
    for (int i = 0; i < 10; i++) register_read(m, 0x4212, false);
    EXPECT_EQ(m.irq_flag, 0);
}

// A poll just before a timer IRQ point must not carry the beam past it, or
// the next live catch-up finds the point behind it and the IRQ never comes.
TEST_F(RegistersTest, StatusPollStopsAtTheNextTimerIrqPoint) {
    struct Case {
        const char* name;
        uint8_t nmitimen;
        uint16_t h_time, v_time;
        int line, dot;            // beam before the poll
        int poll_line, poll_dot;  // beam after it
    };
    const Case cases[] = {
        {"V point at line 100", 0x20, 0, 100, 99, 1340, 100, 0},
        {"H point at dot 400", 0x10, 100, 0, 10, 380, 10, 400},
        {"HV point at line 50 dot 400", 0x30, 100, 50, 50, 370, 50, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine_hard_reset(*machine);
        machine->master_clock = 0;
        Machine& m = *machine;
        m.h_time = c.h_time;
        m.v_time = c.v_time;
        register_write(m, 0x4200, c.nmitimen);
        run_to(c.line, c.dot);
        register_read(m, 0x4211, true);
        const int64_t clock = m.master_clock;
        register_read(m, 0x4212, false);
        register_read(m, 0x4212, false);  // a poll on the point stays there
        EXPECT_EQ(m.v_pos, c.poll_line);
        EXPECT_EQ(m.h_pos, c.poll_dot);
        EXPECT_EQ(m.master_clock, clock);
        EXPECT_EQ(m.irq_flag, 0);
        run_to(c.line + 20, 0);
        EXPECT_EQ(m.irq_flag, 1);
        EXPECT_EQ(m.irq_stats.late, 0u);
    }
    // A point further off leaves the whole nudge, across the line end.
    machine_hard_reset(*machine);
    machine->master_clock = 0;
    machine->h_time = 100;
    machine->v_time = 50;
    register_write(*machine, 0x4200, 0x30);
    run_to(49, 1350);
    register_read(*machine, 0x4212, false);
    EXPECT_EQ(machine->v_pos, 50);
    EXPECT_EQ(machine->h_pos, 50);
}

TEST_F(RegistersTest, ProgrammableIoLatchesCounters) {
    Machine& m = *machine;
    Ppu& ppu = *m.ppu;
    run_to(40, 800);
    register_write(m, 0x4201, 0xC0);
    EXPECT_EQ(register_read(m, 0x4213, true), 0xC0);
    EXPECT_FALSE(ppu.counters_latched);
    register_write(m, 0x4201, 0x40);  // bit 7 falls
    EXPECT_TRUE(ppu.counters_latched);
    EXPECT_EQ(ppu.v_latch, 40);
    EXPECT_EQ(register_read(m, 0x4213, true), 0x40);
    EXPECT_EQ(m.ports.io_line[0], 1);
    EXPECT_EQ(m.ports.io_line[1], 0);
}

TEST_F(RegistersTest, JoyRegistersShowLiveBitsWithoutMultitap) {
    Machine& m = *machine;
    set_pad_bits(m, 0, kB | kR);
    set_pad_bits(m, 1, kStart);
    auto_joypad_read(m);
    EXPECT_EQ(joy(m, 0), 0x8000 | 0x0010);
    EXPECT_EQ(joy(m, 1), 0x1000);
    EXPECT_EQ(joy(m, 2), 0);
    EXPECT_EQ(joy(m, 3), 0);
    set_pad_bits(m, 0, kA);  // pressed after the automatic read
    EXPECT_EQ(joy(m, 0), 0x0080);
}

TEST_F(RegistersTest, AutoJoypadReadAtVblank) {
    Machine& m = *machine;
    set_pad_bits(m, 0, kY);
    register_write(m, 0x4200, 0x01);
    run_to(225, 10);
    EXPECT_EQ(m.ports.auto_valid, 1);
    EXPECT_EQ(m.joy_latched[0], kY);
    EXPECT_EQ(m.joy_read_count[0], 16);
    EXPECT_EQ(m.autojoy_timer, 4224 - 10);
    EXPECT_EQ(register_read(m, 0x4212, true) & 1, 1);
    run_to(229, 0);
    EXPECT_EQ(register_read(m, 0x4212, true) & 1, 0);
    // After the automatic read the serial port shows 1s.
    EXPECT_EQ(register_read(m, 0x4016, true), 0x01);
}

TEST_F(RegistersTest, SerialReadsOfPlainPad) {
    Machine& m = *machine;
    const uint16_t bits = kB | kStart | kA | kR;
    set_pad_bits(m, 0, bits);
    register_write(m, 0x4016, 1);
    // While strobed the port shows B, live.
    EXPECT_EQ(register_read(m, 0x4016, true), 0x01);
    set_pad_bits(m, 0, bits & ~kB);
    EXPECT_EQ(register_read(m, 0x4016, true), 0x00);
    set_pad_bits(m, 0, bits);
    register_write(m, 0x4016, 1);
    register_write(m, 0x4016, 0);
    set_pad_bits(m, 0, 0);  // the latch holds
    for (int i = 0; i < 16; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(register_read(m, 0x4016, true), (bits >> i) & 1);
    }
    EXPECT_EQ(register_read(m, 0x4016, true), 0x01);
    EXPECT_EQ(m.joy_read_count[0], 16);
    // Port 2 without multitap: D1 reads nothing.
    EXPECT_EQ(register_read(m, 0x4017, true) & 0x02, 0);
}

TEST_F(RegistersTest, MultitapOnPort2Seats) {
    Machine& m = *machine;
    testing::internal::CaptureStdout();
    apply_multitap_setting(m, "port2");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "corvane: multitap port1=0 port2=1 (5 seats)\n");
    EXPECT_EQ(seat_count(m), 5);
    EXPECT_FALSE(tap_present(m, 0));
    EXPECT_TRUE(tap_present(m, 1));
    for (int seat = 0; seat < 8; seat++) EXPECT_EQ(m.ports.seat_connected[seat], seat < 5) << seat;
    set_seat_bits(m, 0, kA);
    set_seat_bits(m, 1, kB);
    set_seat_bits(m, 2, kY);
    set_seat_bits(m, 3, kStart);
    set_seat_bits(m, 4, kR);

    register_write(m, 0x4201, 0x80);  // port 2 select line high: seats 1 and 2
    auto_joypad_read(m);
    EXPECT_EQ(joy(m, 0), 0x0080);  // seat 0, A
    EXPECT_EQ(joy(m, 1), 0x8000);  // seat 1, B
    EXPECT_EQ(joy(m, 2), 0);       // port 1 has no D1 seat
    EXPECT_EQ(joy(m, 3), 0x4000);  // seat 2, Y

    register_write(m, 0x4201, 0x00);  // select low: seats 3 and 4
    auto_joypad_read(m);
    EXPECT_EQ(joy(m, 1), 0x1000);  // seat 3, Start
    EXPECT_EQ(joy(m, 3), 0x0010);  // seat 4, R

    // Serial reads of the multitap: strobed it shows 0 on D0 and 1 on D1.
    register_write(m, 0x4016, 1);
    EXPECT_EQ(register_read(m, 0x4017, true), 0x1E);  // bits 2-4 always read 1
    register_write(m, 0x4016, 0);
    uint16_t d0 = 0, d1 = 0;
    for (int i = 0; i < 16; i++) {
        const uint8_t value = register_read(m, 0x4017, true);
        d0 = uint16_t(d0 | (value & 1) << i);
        d1 = uint16_t(d1 | (value >> 1 & 1) << i);
    }
    EXPECT_EQ(d0, kStart);
    EXPECT_EQ(d1, kR);
    EXPECT_EQ(register_read(m, 0x4017, true), 0x1F);  // both seats connected
    // The other select-line state keeps its own count.
    register_write(m, 0x4201, 0x80);
    EXPECT_EQ(register_read(m, 0x4017, true), 0x1D);  // bit 0 of seat 1 (B), bit 0 of seat 2 (Y is bit 1)
}

TEST_F(RegistersTest, TwoMultitapsReachEightSeats) {
    Machine& m = *machine;
    set_multitap(m, 0, true);
    set_multitap(m, 1, true);
    EXPECT_EQ(seat_count(m), 8);
    for (int seat = 0; seat < 8; seat++) set_seat_bits(m, seat, uint16_t(1 << seat));
    register_write(m, 0x4201, 0x00);  // both select lines low
    auto_joypad_read(m);
    EXPECT_EQ(joy(m, 0), 0x8000 >> 2);  // seat 2
    EXPECT_EQ(joy(m, 2), 0x8000 >> 3);  // seat 3
    EXPECT_EQ(joy(m, 1), 0x8000 >> 6);  // seat 6
    EXPECT_EQ(joy(m, 3), 0x8000 >> 7);  // seat 7
    register_write(m, 0x4016, 1);
    register_write(m, 0x4016, 0);
    uint16_t d1 = 0;
    for (int i = 0; i < 16; i++) d1 = uint16_t(d1 | (register_read(m, 0x4017, true) >> 1 & 1) << i);
    EXPECT_EQ(d1, 1 << 7);
    // Without a read JOY registers show 0 while a multitap is present.
    reset_ports(m);
    EXPECT_TRUE(tap_present(m, 1));
    EXPECT_EQ(joy(m, 0), 0);
}

TEST_F(RegistersTest, MultitapSettingValues) {
    struct Case {
        const char* value;
        int port1, port2;  // -1: unchanged
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"both", 1, 1, "corvane: multitap port1=1 port2=1 (8 seats)\n", ""},
        {"off", 0, 0, "corvane: multitap port1=0 port2=0 (2 seats)\n", ""},
        {"1", 1, 0, "corvane: multitap port1=1 port2=0 (5 seats)\n", ""},
        {"8", 1, 1, "corvane: multitap port1=1 port2=1 (8 seats)\n", ""},
        {"none", 0, 0, "corvane: multitap port1=0 port2=0 (2 seats)\n", ""},
        {"2", 0, 1, "corvane: multitap port1=0 port2=1 (5 seats)\n", ""},
        {"", 0, 1, "", ""},
        {"Both", 0, 1, "",
         "SNES_MULTITAP=Both not understood (expected port1, port2, both, or off) \xE2\x80\x94 ignoring\n"},
        {"0", 0, 0, "corvane: multitap port1=0 port2=0 (2 seats)\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        apply_multitap_setting(*machine, c.value);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(tap_present(*machine, 0), c.port1 == 1);
        EXPECT_EQ(tap_present(*machine, 1), c.port2 == 1);
    }
    apply_multitap_setting(*machine, nullptr);
    EXPECT_EQ(seat_count(*machine), 2);
}

TEST_F(RegistersTest, MultitapSurvivesReset) {
    set_multitap(*machine, 0, true);
    machine->ports.seat_bits[3] = 5;
    machine_hard_reset(*machine);
    EXPECT_TRUE(tap_present(*machine, 0));
    EXPECT_EQ(machine->ports.seat_bits[3], 0);
    EXPECT_EQ(seat_count(*machine), 5);
    EXPECT_EQ(machine->ports.seat_connected[4], 1);
    EXPECT_EQ(machine->ports.seat_connected[5], 0);
}

TEST_F(RegistersTest, HdmaEnableAndFastRom) {
    register_write(*machine, 0x420C, 0x84);
    EXPECT_EQ(cpu.hdma_enable_last, 0x84);
    EXPECT_TRUE(machine->dma->channels[2].hdmaActive);
    EXPECT_TRUE(machine->dma->channels[7].hdmaActive);
    EXPECT_FALSE(machine->dma->channels[0].hdmaActive);
    register_write(*machine, 0x420D, 0x03);
    EXPECT_EQ(bus_fastrom, 1);
}

// The interpreter core on the CPU bus, charging each access's cost, counting
// CPU cycles per access and catching the machine up after each instruction,
// as the bridge does.
int accesses_this_step = 0;

uint8_t interpreter_read(void* context, uint32_t address) {
    GuestCpu& guest = *static_cast<GuestCpu*>(context);
    guest.master += uint64_t(access_cost(address));
    bus_cpu_cycle = guest.cpu_cycles + uint64_t(++accesses_this_step);
    return read8(guest, uint8_t(address >> 16), uint16_t(address));
}

void interpreter_write(void* context, uint32_t address, uint8_t value) {
    GuestCpu& guest = *static_cast<GuestCpu*>(context);
    guest.master += uint64_t(access_cost(address));
    bus_cpu_cycle = guest.cpu_cycles + uint64_t(++accesses_this_step);
    write8(guest, uint8_t(address >> 16), uint16_t(address), value);
}

TEST_F(RegistersTest, GuestProgramDrivesTheRegisters) {
    std::ifstream file(CORVANE_ASM_DIR "/regs_manual.sfc", std::ios::binary);
    ASSERT_TRUE(file) << "regs_manual.sfc not assembled";
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    testing::internal::CaptureStdout();
    const bool loaded = load_cartridge(*machine, image.data(), image.size());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded);
    set_pad_bits(*machine, 0, kB | kStart | kR);

    Cpu65816 core;
    cpu_create(core, &cpu, interpreter_read, interpreter_write);
    cpu_reset(core);
    bus_from_interpreter = true;
    for (int step = 0; step < 200000 && !core.stopped; step++) {
        accesses_this_step = 0;
        cpu.cpu_cycles += uint64_t(cpu_step(core));
        catch_up(*machine, int64_t(cpu.master));
    }
    bus_from_interpreter = false;
    ASSERT_TRUE(core.stopped);

    auto word = [this](uint32_t at) { return wram[at] | wram[at + 1] << 8; };
    EXPECT_EQ(word(0x10), 0x9010);  // B, Start, R in JOY order
    EXPECT_EQ(word(0x12), 600);
    EXPECT_EQ(word(0x14), 142);
    EXPECT_EQ(word(0x16), 6);
    EXPECT_EQ(wram[0x12000], 0x5A);
    EXPECT_EQ(wram[0x12001], 0xA5);
    EXPECT_GT(word(0x18), 1000);  // it really waited for the beam
    EXPECT_EQ(machine->v_pos, kVblankStartLine);
    EXPECT_EQ(machine->nmi_flag, 1);
}

}  // namespace
