// Branches, calls and returns, the stack, block moves, interrupts, the bus
// hooks and the core's counters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "guest/cpu65816.h"
#include "guest/cpu_test_bus.h"
#include "guest/guest_cpu.h"

namespace {

// Each opcode is paired with the flag it tests and the value that makes it branch. The member
// pointer lets one loop set that flag. SetUp runs again for every case, so nothing carries over.
// Worked example: the taken path goes from PC $8002, after the two-byte instruction, plus $10, to
// $8012, in 3 cycles. Not taken costs 2.
TEST_F(CpuFixture, ConditionalBranchesTestTheirFlag)
{
    struct Branch {
        uint8_t opcode;
        uint8_t Cpu65816::*flag;
        uint8_t taken_when;
    };
    const Branch branches[] = {
        {0x10, &Cpu65816::n, 0}, {0x30, &Cpu65816::n, 1}, {0x50, &Cpu65816::v, 0}, {0x70, &Cpu65816::v, 1},
        {0x90, &Cpu65816::c, 0}, {0xB0, &Cpu65816::c, 1}, {0xD0, &Cpu65816::z, 0}, {0xF0, &Cpu65816::z, 1},
    };
    for (const Branch& branch : branches) {
        for (uint8_t value : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "opcode " << std::hex << int(branch.opcode) << " flag " << int(value));
            SetUp();
            cpu.*branch.flag = value;
            code(0x128000, {branch.opcode, 0x10});
            bool taken = value == branch.taken_when;
            EXPECT_EQ(step(), taken ? 3 : 2);
            EXPECT_EQ(cpu.pc, taken ? 0x8012 : 0x8002);
            EXPECT_EQ(cpu.k, 0x12);
        }
    }
}

// A taken branch or BRA costs 3 cycles in every listed case, in native and emulation mode alike.
// For example, $80F0 + 2 + $20 = $8112 crosses a page, and $FFF0 + 2 + $20 wraps to $0012 inside
// bank $12.
TEST_F(CpuFixture, TakenBranchCostsOneCycleEvenAcrossAPage)
{
    struct Case {
        Width width;
        uint16_t pc;
        uint8_t offset;
        uint16_t target;
    };
    for (Case test : {Case{Width::m8x8, 0x8000, 0xF0, 0x7FF2}, Case{Width::emulation, 0x8000, 0xF0, 0x7FF2},
                      Case{Width::emulation, 0x80F0, 0x20, 0x8112}, Case{Width::m8x8, 0xFFF0, 0x20, 0x0012}}) {
        for (uint8_t opcode : {0xD0, 0x80}) {  // BNE taken, BRA
            SetUp();
            set_width(test.width);
            cpu.z = 0;
            code(0x120000 | test.pc, {opcode, test.offset});
            EXPECT_EQ(step(), 3) << std::hex << int(opcode) << " at " << test.pc;
            EXPECT_EQ(cpu.pc, test.target);
            EXPECT_EQ(cpu.k, 0x12);  // the program bank never changes
        }
    }

    // BRL: 16-bit displacement, wraps inside the bank.
    SetUp();
    // $8003 + $8000 = $10003, which wraps to $0003 because K is left alone.
    code(0x128000, {0x82, 0x00, 0x80});
    EXPECT_EQ(step(), 4);
    EXPECT_EQ(cpu.pc, 0x0003);
    EXPECT_EQ(cpu.k, 0x12);
}

// JSR pushes the address of its last operand byte, $8002, high byte first. RTS pulls it and adds
// one, giving $8003. Each takes 6 cycles.
TEST_F(CpuFixture, JsrAndRtsRoundTrip)
{
    cpu.sp = 0x01FF;
    code(0x128000, {0x20, 0x00, 0x90});
    at(0x129000) = 0x60;
    EXPECT_EQ(step(), 6);
    EXPECT_EQ(cpu.pc, 0x9000);
    EXPECT_EQ(cpu.k, 0x12);
    EXPECT_EQ(at(0x01FF), 0x80);  // return address - 1, high byte first
    EXPECT_EQ(at(0x01FE), 0x02);
    EXPECT_EQ(cpu.sp, 0x01FD);
    EXPECT_EQ(step(), 6);
    EXPECT_EQ(cpu.pc, 0x8003);
    EXPECT_EQ(cpu.sp, 0x01FF);
}

// JSL pushes K ($12), then $80 and $03, the address of its last operand byte. RTL pulls all three
// and adds one, giving $12:8004.
TEST_F(CpuFixture, JslAndRtlRoundTrip)
{
    cpu.sp = 0x01FF;
    code(0x128000, {0x22, 0x00, 0x90, 0x34});
    at(0x349000) = 0x6B;
    EXPECT_EQ(step(), 8);
    EXPECT_EQ(cpu.k, 0x34);
    EXPECT_EQ(cpu.pc, 0x9000);
    EXPECT_EQ(at(0x01FF), 0x12);
    EXPECT_EQ(at(0x01FE), 0x80);
    EXPECT_EQ(at(0x01FD), 0x03);
    EXPECT_EQ(step(), 6);
    EXPECT_EQ(cpu.k, 0x12);
    EXPECT_EQ(cpu.pc, 0x8004);
    EXPECT_EQ(cpu.sp, 0x01FF);
}

// The pointer's low byte comes from $00:FFFF and its high byte from $00:0000. The wrap stays
// inside bank 0 rather than moving on to bank 1.
TEST_F(CpuFixture, IndirectJumpsReadTheirPointerFromTheRightBank)
{
    // JMP (a): pointer in bank 0, wrapping inside it.
    code(0x128000, {0x6C, 0xFF, 0xFF});
    at(0x00FFFF) = 0x34;
    at(0x000000) = 0x12;
    EXPECT_EQ(step(), 5);
    EXPECT_EQ(cpu.pc, 0x1234);
    EXPECT_EQ(cpu.k, 0x12);

    // JMP (a,X): pointer in the program bank.
    SetUp();
    cpu.x = 4;
    code(0x128000, {0x7C, 0x00, 0x90});
    // $9000 + X (4) = $9004, read from program bank $12 rather than bank 0.
    poke16(0x129004, 0xA000);
    EXPECT_EQ(step(), 6);
    EXPECT_EQ(cpu.pc, 0xA000);

    // JSR (a,X): pushes the return address, pointer in the program bank.
    SetUp();
    cpu.x = 4;
    cpu.sp = 0x01FF;
    code(0x128000, {0xFC, 0x00, 0x90});
    poke16(0x129004, 0xB000);
    EXPECT_EQ(step(), 8);
    EXPECT_EQ(cpu.pc, 0xB000);
    EXPECT_EQ(cpu.k, 0x12);
    EXPECT_EQ(at(0x01FF), 0x80);
    EXPECT_EQ(at(0x01FE), 0x02);

    // JML [a]: 24-bit pointer in bank 0.
    SetUp();
    code(0x128000, {0xDC, 0x00, 0x10});
    at(0x001000) = 0x00;
    at(0x001001) = 0xC0;
    at(0x001002) = 0x56;
    EXPECT_EQ(step(), 6);
    EXPECT_EQ(cpu.k, 0x56);
    EXPECT_EQ(cpu.pc, 0xC000);

    SetUp();
    // JML long takes its 24-bit target straight from the operand, in 4 cycles.
    code(0x128000, {0x5C, 0x00, 0xC0, 0x56});
    EXPECT_EQ(step(), 4);
    EXPECT_EQ(cpu.k, 0x56);
    EXPECT_EQ(cpu.pc, 0xC000);
}

// The stack pointer starts at $01F0, so P is pulled from $01F1, PC from $01F2-$01F3 and, in native
// mode only, K from $01F4. P's M bit is clear, yet in emulation mode mf stays 1, and that run ends
// one byte lower, at $01F3.
TEST_F(CpuFixture, RtiPullsTheBankOnlyInNativeMode)
{
    for (Width width : {Width::m16x16, Width::emulation}) {
        SetUp();
        set_width(width);
        cpu.sp = 0x01F0;
        at(0x01F1) = 0x03;  // Z and C, 16-bit registers
        poke16(0x01F2, 0x9000);
        at(0x01F4) = 0x34;
        code(0x128000, {0x40});
        bool native = width != Width::emulation;
        EXPECT_EQ(step(), native ? 7 : 6);
        EXPECT_EQ(cpu.pc, 0x9000);
        EXPECT_EQ(cpu.k, native ? 0x34 : 0x12);
        EXPECT_EQ(cpu.sp, native ? 0x01F4 : 0x01F3);
        EXPECT_EQ(cpu.z, 1);
        EXPECT_EQ(cpu.c, 1);
        EXPECT_EQ(cpu.mf, native ? 0 : 1);
    }
}

// Pushing two 16-bit registers, D, then B, K and P writes 2 + 2 + 2 + 1 + 1 + 1 = 9 bytes
// downwards from $1000. Each value goes high byte first, so A's $12 lands at $1000.
TEST_F(CpuFixture, StackPushesAndPulls)
{
    set_width(Width::m16x16);
    cpu.sp = 0x1000;
    cpu.a = 0x1234;
    cpu.x = 0xABCD;
    cpu.dp = 0x4321;
    cpu.dbr = 0x7E;
    code(0x008000, {0x48, 0xDA, 0x0B, 0x8B, 0x4B, 0x08});
    EXPECT_EQ(step(), 4);  // PHA 16-bit
    EXPECT_EQ(step(), 4);  // PHX 16-bit
    EXPECT_EQ(step(), 4);  // PHD
    EXPECT_EQ(step(), 3);  // PHB
    EXPECT_EQ(step(), 3);  // PHK
    EXPECT_EQ(step(), 3);  // PHP
    EXPECT_EQ(cpu.sp, 0x1000 - 9);
    EXPECT_EQ(at(0x1000), 0x12);
    EXPECT_EQ(at(0x0FFF), 0x34);
    EXPECT_EQ(at(0x0FFE), 0xAB);
    EXPECT_EQ(at(0x0FFA), 0x7E);
    // K is $00 because this code runs in bank 0.
    EXPECT_EQ(at(0x0FF9), 0x00);

    // The pull sequence reads the same frame back in reverse. PLP comes first so that the
    // registers pulled after it are 16-bit.
    code(0x008010, {0x28, 0x68, 0xAB, 0x2B, 0xFA});
    cpu.sp = 0x0FF8;
    at(0x0FF9) = 0x00;  // P: 16-bit registers
    poke16(0x0FFA, 0x8000);
    at(0x0FFC) = 0x00;
    poke16(0x0FFD, 0x0000);
    poke16(0x0FFF, 0xFFFF);
    EXPECT_EQ(step(), 4);  // PLP
    EXPECT_EQ(step(), 5);  // PLA 16-bit
    EXPECT_EQ(cpu.a, 0x8000);
    EXPECT_EQ(cpu.n, 1);
    EXPECT_EQ(step(), 4);  // PLB
    EXPECT_EQ(cpu.dbr, 0);
    EXPECT_EQ(cpu.z, 1);
    EXPECT_EQ(step(), 5);  // PLD
    EXPECT_EQ(cpu.dp, 0);
    EXPECT_EQ(step(), 5);  // PLX 16-bit
    EXPECT_EQ(cpu.x, 0xFFFF);
    EXPECT_EQ(cpu.sp, 0x1000);
}

// In emulation mode the 6502's own pushes and pulls wrap inside page 1, while
// the 65816's additions run the full 16-bit stack pointer through the
// instruction and only then force its high byte back to $01.
TEST_F(CpuFixture, EmulationStackPageOneRules)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint16_t sp;
        std::vector<uint32_t> stack_accesses;  // reads and writes in $00:00F0-$00:02FF, in order
        uint16_t sp_after;
    };
    // Each case gives its start SP, the stack bytes it touches in order, and the final SP. For
    // example, PHA at $0100 writes $0100 and wraps SP to $01FF, but PHD writes $0100 and then
    // $00FF before SP is forced to $01FE. PLD from $01FF reads $0200 and $0201, and its SP of
    // $0201 then becomes $0101.
    const Case cases[] = {
        {"PHA", {0x48}, 0x0100, {0x0100}, 0x01FF},
        {"PLA", {0x68}, 0x01FF, {0x0100}, 0x0100},
        {"PLP", {0x28}, 0x01FF, {0x0100}, 0x0100},
        {"PLX", {0xFA}, 0x01FF, {0x0100}, 0x0100},
        {"PLY", {0x7A}, 0x01FF, {0x0100}, 0x0100},
        {"JSR abs", {0x20, 0x00, 0x90}, 0x0100, {0x0100, 0x01FF}, 0x01FE},
        {"RTS", {0x60}, 0x01FE, {0x01FF, 0x0100}, 0x0100},
        {"BRK", {0x00, 0x00}, 0x0101, {0x0101, 0x0100, 0x01FF}, 0x01FE},
        {"COP", {0x02, 0x00}, 0x0101, {0x0101, 0x0100, 0x01FF}, 0x01FE},
        {"RTI", {0x40}, 0x01FE, {0x01FF, 0x0100, 0x0101}, 0x0101},
        {"PHD", {0x0B}, 0x0100, {0x0100, 0x00FF}, 0x01FE},
        {"PEA", {0xF4, 0x34, 0x12}, 0x0100, {0x0100, 0x00FF}, 0x01FE},
        {"PEI", {0xD4, 0x10}, 0x0100, {0x0100, 0x00FF}, 0x01FE},
        {"PER", {0x62, 0x00, 0x00}, 0x0100, {0x0100, 0x00FF}, 0x01FE},
        {"JSR (abs,X)", {0xFC, 0x00, 0x90}, 0x0100, {0x0100, 0x00FF}, 0x01FE},
        {"JSL", {0x22, 0x00, 0x90, 0x34}, 0x0101, {0x0101, 0x0100, 0x00FF}, 0x01FE},
        {"PLD", {0x2B}, 0x01FF, {0x0200, 0x0201}, 0x0101},
        {"PLB", {0xAB}, 0x01FF, {0x0200}, 0x0100},
        {"RTL", {0x6B}, 0x01FE, {0x01FF, 0x0200, 0x0201}, 0x0101},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        set_width(Width::emulation);
        cpu.dp = 0x0400;  // PEI's pointer lies outside the watched range
        cpu.sp = test.sp;
        for (size_t i = 0; i < test.code.size(); i++) at(0x128000 + i) = test.code[i];
        // The bytes are already poked, some of them longer than code's list. The empty list only
        // points execution at $12:8000.
        code(0x128000, {});
        step();
        // Each case only pushes or only pulls, so reads then writes keeps bus order.
        std::vector<uint32_t> accesses;
        for (const std::vector<uint32_t>* log : {&bus.reads, &bus.writes})
            for (uint32_t address : *log)
                if (address >= 0x00F0 && address < 0x0300) accesses.push_back(address);
        EXPECT_EQ(accesses, test.stack_accesses);
        EXPECT_EQ(cpu.sp, test.sp_after);
    }
}

// PEI reads the word at D + $10 = $0211. D's low byte is nonzero, and the step costs 7 cycles. PER
// pushes the PC after its operand, $8005, plus $1000, which gives $9005. PEA pushes its operand,
// $1234. Each pushes high byte first.
TEST_F(CpuFixture, PushEffectiveAddresses)
{
    cpu.sp = 0x01FF;
    cpu.dp = 0x0201;
    poke16(0x0211, 0xCAFE);
    code(0x008000, {0xD4, 0x10, 0x62, 0x00, 0x10, 0xF4, 0x34, 0x12});
    EXPECT_EQ(step(), 7);  // PEI with DL != 0
    EXPECT_EQ(at(0x01FF), 0xCA);
    EXPECT_EQ(at(0x01FE), 0xFE);
    EXPECT_EQ(step(), 6);  // PER: PC after the operand + displacement
    EXPECT_EQ(at(0x01FD), 0x90);
    EXPECT_EQ(at(0x01FC), 0x05);
    EXPECT_EQ(step(), 5);  // PEA
    EXPECT_EQ(at(0x01FB), 0x12);
    EXPECT_EQ(at(0x01FA), 0x34);
}

// MVN keeps PC on itself and moves one byte per 7-cycle step until A wraps from 0 to $FFFF. A = 2
// therefore means three steps. The opcode's first operand ($34) is the destination bank and
// becomes DBR. The second ($12) is the source bank.
TEST_F(CpuFixture, BlockMovesRepeatUntilTheCountRunsOut)
{
    set_width(Width::m16x16);
    cpu.a = 2;  // three bytes
    cpu.x = 0x1000;
    cpu.y = 0x2000;
    for (int i = 0; i < 3; i++) at(0x121000 + i) = uint8_t(0xA0 + i);
    code(0x008000, {0x54, 0x34, 0x12, 0xEA});
    int steps = 0;
    while (cpu.pc == 0x8000) {
        EXPECT_EQ(step(), 7);
        steps++;
    }
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(cpu.pc, 0x8003);
    EXPECT_EQ(cpu.a, 0xFFFF);
    EXPECT_EQ(cpu.x, 0x1003);
    EXPECT_EQ(cpu.y, 0x2003);
    EXPECT_EQ(cpu.dbr, 0x34);
    for (int i = 0; i < 3; i++) EXPECT_EQ(at(0x342000 + i), 0xA0 + i);

    // MVP walks downwards.
    SetUp();
    set_width(Width::m16x16);
    cpu.a = 1;
    cpu.x = 0x1001;
    cpu.y = 0x2001;
    at(0x121000) = 0x11;
    at(0x121001) = 0x22;
    code(0x008000, {0x44, 0x34, 0x12});
    step();
    step();
    EXPECT_EQ(cpu.pc, 0x8003);
    EXPECT_EQ(at(0x342000), 0x11);
    EXPECT_EQ(at(0x342001), 0x22);
    EXPECT_EQ(cpu.x, 0x0FFF);
    EXPECT_EQ(cpu.y, 0x1FFF);

    // 8-bit index registers wrap in their low byte.
    SetUp();
    cpu.a = 1;
    cpu.x = 0xFF;
    cpu.y = 0x10;
    code(0x008000, {0x54, 0x34, 0x12});
    step();
    EXPECT_EQ(cpu.x, 0x00);
    EXPECT_EQ(cpu.y, 0x11);
}

// Native mode vectors NMI through $FFEA and IRQ through $FFEE. It pushes K, then PC, then P, in 8
// cycles. Emulation mode uses $FFFA and $FFFE, pushes only PC and P, and takes 7 cycles. The NOP
// is not executed: the pushed PC is still $8000, and the instruction counter does not move.
TEST_F(CpuFixture, InterruptEntryFrameAndVectorFollowTheMode)
{
    for (Width width : {Width::m8x8, Width::emulation}) {
        for (bool nmi : {true, false}) {
            bool native = width != Width::emulation;
            SCOPED_TRACE(testing::Message() << (nmi ? "NMI" : "IRQ") << (native ? "" : " emulation"));
            SetUp();
            set_width(width);
            cpu.sp = 0x01F0;
            cpu.i = 0;
            cpu.d = 1;
            poke16(0x00FFEA, 0x1111);
            poke16(0x00FFEE, 0x2222);
            poke16(0x00FFFA, 0x3333);
            poke16(0x00FFFE, 0x4444);
            code(0x128000, {0xEA});
            uint8_t status = cpu_status_byte(cpu);
            if (nmi) cpu.nmi_wanted = 1;
            else cpu.irq_wanted = 1;
            uint64_t before = cpu_instructions_executed;
            EXPECT_EQ(step(), native ? 8 : 7);
            uint16_t handler = native ? (nmi ? 0x1111 : 0x2222) : (nmi ? 0x3333 : 0x4444);
            EXPECT_EQ(cpu.pc, handler);
            EXPECT_EQ(cpu.k, 0);
            EXPECT_EQ(cpu.i, 1);
            EXPECT_EQ(cpu.d, 0);
            EXPECT_EQ(cpu.nmi_wanted | cpu.irq_wanted, 0);
            uint16_t top = 0x01F0;
            if (native) {
                EXPECT_EQ(at(top--), 0x12);
            }
            EXPECT_EQ(at(top--), 0x80);
            EXPECT_EQ(at(top--), 0x00);
            // Emulation mode pushes B (bit 4) clear, telling the handler it was no BRK.
            EXPECT_EQ(at(top), native ? status : (status & ~0x10));
            EXPECT_EQ(cpu.sp, top - 1);
            EXPECT_EQ(cpu_instructions_executed, before);
        }
    }
}

// Whatever enters the handler, its RTI must leave the stack where it was.
TEST_F(CpuFixture, InterruptAndRtiRoundTripBalancesTheStack)
{
    enum Entry { brk, cop, irq, nmi };
    for (Width width : {Width::m8x8, Width::emulation}) {
        for (Entry entry : {brk, cop, irq, nmi}) {
            bool native = width != Width::emulation;
            SCOPED_TRACE(testing::Message() << "entry " << int(entry) << (native ? "" : " emulation"));
            SetUp();
            set_width(width);
            cpu.sp = 0x01F0;
            cpu.i = 0;
            for (uint16_t vector : {0xFFE4, 0xFFE6, 0xFFEA, 0xFFEE, 0xFFF4, 0xFFFA, 0xFFFE}) poke16(vector, 0x9000);
            at(0x009000) = 0x40;
            // Emulation mode never restores the bank: its code runs in bank 0.
            uint32_t start = native ? 0x128000 : 0x008000;
            code(start, {uint8_t(entry == cop ? 0x02 : 0x00), 0xEE, 0xEA});
            if (entry == irq) cpu.irq_wanted = 1;
            if (entry == nmi) cpu.nmi_wanted = 1;
            uint8_t status = cpu_status_byte(cpu);
            step();
            EXPECT_EQ(cpu.pc, 0x9000);
            step();
            EXPECT_EQ(cpu.sp, 0x01F0);
            EXPECT_EQ(uint32_t(cpu.k) << 16 | cpu.pc, entry == brk || entry == cop ? start + 2 : start);
            EXPECT_EQ(cpu_status_byte(cpu), status);
        }
    }
}

TEST_F(CpuFixture, MaskedIrqWaitsWhileNmiDoesNot)
{
    cpu.i = 1;
    cpu.irq_wanted = 1;
    code(0x008000, {0xEA});
    EXPECT_EQ(step(), 2);
    EXPECT_EQ(cpu.pc, 0x8001);
    EXPECT_EQ(cpu.irq_wanted, 1);

    // NMI first when both are pending.
    cpu.i = 0;
    cpu.nmi_wanted = 1;
    poke16(0x00FFEA, 0x1111);
    step();
    EXPECT_EQ(cpu.pc, 0x1111);
    EXPECT_EQ(cpu.irq_wanted, 1);
}

// WAI costs 3 cycles and leaves PC past itself. Each idle step then costs 1 cycle. A masked IRQ
// wakes the core without vectoring, so the next step runs the NOP at $8001 in 2 cycles. After STP,
// even an NMI leaves every step at 1 cycle with no bus read.
TEST_F(CpuFixture, WaiAndStp)
{
    code(0x008000, {0xCB, 0xEA});
    EXPECT_EQ(step(), 3);
    EXPECT_EQ(cpu.waiting, 1);
    EXPECT_EQ(cpu.pc, 0x8001);
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(cpu.pc, 0x8001);
    // A masked IRQ still ends the wait; execution goes on after WAI.
    cpu.i = 1;
    cpu.irq_wanted = 1;
    EXPECT_EQ(step(), 2);
    EXPECT_EQ(cpu.waiting, 0);
    EXPECT_EQ(cpu.pc, 0x8002);

    SetUp();
    code(0x008000, {0xDB, 0xEA});
    EXPECT_EQ(step(), 3);
    cpu.nmi_wanted = 1;
    for (int i = 0; i < 3; i++) EXPECT_EQ(step(), 1);
    EXPECT_EQ(cpu.pc, 0x8001);
    EXPECT_TRUE(bus.reads.empty());
}

// Native BRK and COP use $FFE6 and $FFE4. Emulation mode uses $FFFE and $FFF4. The signature byte
// $EE is skipped, so $8002 is pushed. The pushed P keeps D set even though the handler runs with D
// cleared.
TEST_F(CpuFixture, SoftwareInterrupts)
{
    struct Case {
        uint8_t opcode;
        Width width;
        uint16_t vector;
    };
    for (Case test : {Case{0x00, Width::m8x8, 0xFFE6}, Case{0x00, Width::emulation, 0xFFFE},
                      Case{0x02, Width::m8x8, 0xFFE4}, Case{0x02, Width::emulation, 0xFFF4}}) {
        bool native = test.width != Width::emulation;
        SCOPED_TRACE(testing::Message() << int(test.opcode) << (native ? "" : " emulation"));
        SetUp();
        set_width(test.width);
        cpu.sp = 0x01F0;
        cpu.d = 1;
        poke16(test.vector, 0x4567);
        code(0x128000, {test.opcode, 0xEE});
        EXPECT_EQ(step(), native ? 8 : 7);
        EXPECT_EQ(cpu.pc, 0x4567);
        EXPECT_EQ(cpu.k, 0);
        EXPECT_EQ(cpu.i, 1);
        EXPECT_EQ(cpu.d, 0);
        uint16_t top = 0x01F0;
        if (native) {
            EXPECT_EQ(at(top--), 0x12);  // the bank only in native mode
        }
        EXPECT_EQ(at(top--), 0x80);
        EXPECT_EQ(at(top--), 0x02);  // after the signature byte
        uint8_t pushed = at(top);
        EXPECT_EQ(pushed & 0x08, 0x08);  // D as it was
        if (!native) {
            EXPECT_EQ(pushed & 0x10, 0x10);  // B set for BRK and COP
        }
        EXPECT_EQ(cpu.sp, top - 1);
    }
}

// BRK is printed at most eight times per process, so this check runs in a child process, counting
// from zero. Each of the ten iterations resets SP, K and PC, so every line is identical. Status
// $20 sets M and clears X, which gives "m=1 x=0".
TEST(CpuBrkReport, PrintsAtMostEightLinesPerProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process so that other tests' BRKs do not count.
    EXPECT_EXIT(
        {
            FlatBus bus;
            Cpu65816 cpu;
            cpu_create(cpu, &bus, FlatBus::read, FlatBus::write);
            cpu.e = 0;
            cpu_set_status(cpu, 0x20);
            testing::internal::CaptureStderr();
            for (int i = 0; i < 10; i++) {
                cpu.sp = 0x1FF0;
                cpu.k = 0x12;
                cpu.pc = 0x8000;
                cpu_step(cpu);
            }
            cpu.brk_report = 0;
            std::string text = testing::internal::GetCapturedStderr();
            std::string line =
                "[brk] architectural BRK at $12:8000 (m=1 x=0 e=0 sp=$1FF0) -- vectoring; a guest that reaches BRK is "
                "off the rails\n";
            std::string expected;
            for (int i = 0; i < 8; i++) expected += line;
            if (text != expected) {
                fprintf(stderr, "got: %s\n", text.c_str());
                exit(1);
            }
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// 16-bit hooks that record their last call and accept or decline it.
struct Hooks {
    // Both hooks get the addresses of the low and high bytes, so a caller can see when the pair
    // crosses a bank. The shared handled flag decides whether the core uses the hook's result or
    // falls back to byte accesses.
    static bool read16(void*, uint32_t low, uint32_t high, uint16_t* out)
    {
        last_low = low;
        last_high = high;
        *out = 0xBEEF;
        return handled;
    }
    static bool write16(void*, uint32_t low, uint32_t high, uint16_t value, bool read_modify_write)
    {
        last_low = low;
        last_high = high;
        last_value = value;
        last_rmw = read_modify_write;
        return handled;
    }
    static inline bool handled;
    static inline uint32_t last_low, last_high;
    static inline uint16_t last_value;
    static inline bool last_rmw;
};

// LDA $FFFF with DBR $7E reaches the hook as $7E:FFFF and $7F:0000. The hook supplies $BEEF, and
// the bus logs only the three instruction bytes. INC reads $BEEF through the hook and writes $BEF0
// with the read-modify-write flag set. A plain store writes with the flag clear.
TEST_F(CpuFixture, SixteenBitHooksComeFirst)
{
    cpu.read16 = Hooks::read16;
    cpu.write16 = Hooks::write16;
    set_width(Width::m16x16);
    cpu.dbr = 0x7E;

    Hooks::handled = true;
    code(0x008000, {0xAD, 0xFF, 0xFF});
    step();
    EXPECT_EQ(cpu.a, 0xBEEF);
    EXPECT_EQ(Hooks::last_low, 0x7EFFFFu);
    EXPECT_EQ(Hooks::last_high, 0x7F0000u);
    EXPECT_EQ(bus.reads.size(), 3u);  // the instruction bytes only

    code(0x008000, {0x8D, 0x00, 0x21});
    step();
    EXPECT_TRUE(bus.writes.empty());
    EXPECT_EQ(Hooks::last_value, 0xBEEF);
    EXPECT_FALSE(Hooks::last_rmw);

    code(0x008000, {0xEE, 0x00, 0x21});
    step();
    EXPECT_TRUE(bus.writes.empty());
    EXPECT_EQ(Hooks::last_value, 0xBEF0);
    EXPECT_TRUE(Hooks::last_rmw);

    // Declined: byte accesses, low byte read first.
    Hooks::handled = false;
    poke16(0x7E2100, 0x1234);
    code(0x008000, {0xAD, 0x00, 0x21});
    step();
    EXPECT_EQ(cpu.a, 0x1234);
    EXPECT_EQ(bus.reads, (std::vector<uint32_t>{0x008000, 0x008001, 0x008002, 0x7E2100, 0x7E2101}));
}

// NOP, LDA #$01 with an 8-bit accumulator, and NOP take 2 cycles each, which sums to 6. The page
// profile is indexed by address >> 8, so $12:8010 counts under $1280. The last opcode address
// after two steps is the LDA's, $12:8011.
TEST_F(CpuFixture, CountersProfileAndLastOpcode)
{
    code(0x128010, {0xEA, 0xA9, 0x01, 0xEA});
    uint64_t instructions = cpu_instructions_executed;
    uint64_t cycles = cpu_cycles_executed;
    CpuPageProfile before = cpu_page_profile[0x1280];
    step();
    step();
    EXPECT_EQ(cpu_last_opcode_address, 0x128011u);
    step();
    EXPECT_EQ(cpu_instructions_executed - instructions, 3u);
    EXPECT_EQ(cpu_cycles_executed - cycles, 6u);
    EXPECT_EQ(cpu_page_profile[0x1280].count - before.count, 3u);
    EXPECT_EQ(cpu_page_profile[0x1280].cycles - before.cycles, 6u);
}

TEST_F(CpuFixture, WdmAndNopLengths)
{
    // WDM is two bytes, $42 and its ignored operand, and takes 2 cycles. The NOP after it is one
    // byte.
    code(0x008000, {0x42, 0xFF, 0xEA});
    EXPECT_EQ(step(), 2);
    EXPECT_EQ(cpu.pc, 0x8002);
    EXPECT_EQ(step(), 2);
    EXPECT_EQ(cpu.pc, 0x8003);
}

// Reset loads PC from $00:FFFC/$FFFD, which gives $8234. It sets SP to $0100, zeroes the
// registers, sets E, M, X and I, and clears every pending or stopped state. A powered-on GuestCpu
// instead starts with S $01FF and P $34 (M, X and I). P $D3 sets N, V, X, Z and C, and must
// survive copy_in and copy_out together with every register.
TEST(CpuLifecycle, CreateResetAndRegisterCopies)
{
    FlatBus bus;
    Cpu65816 cpu;
    cpu_create(cpu, &bus, FlatBus::read, FlatBus::write);
    EXPECT_EQ(cpu.brk_report, 1);
    EXPECT_EQ(cpu.read16, nullptr);
    EXPECT_EQ(cpu.write16, nullptr);
    EXPECT_EQ(cpu.bus_context, &bus);

    bus.memory[0xFFFC] = 0x34;
    bus.memory[0xFFFD] = 0x82;
    cpu.a = cpu.x = cpu.y = 0x1111;
    cpu.k = 5;
    cpu.stopped = cpu.waiting = cpu.nmi_wanted = 1;
    cpu_reset(cpu);
    EXPECT_EQ(cpu.pc, 0x8234);
    EXPECT_EQ(cpu.sp, 0x0100);
    EXPECT_EQ(cpu.a | cpu.x | cpu.y | cpu.dp | cpu.k | cpu.dbr, 0);
    EXPECT_EQ(cpu.e & cpu.mf & cpu.xf & cpu.i, 1);
    EXPECT_EQ(cpu.stopped | cpu.waiting | cpu.nmi_wanted | cpu.irq_wanted, 0);

    GuestCpu guest{};
    guest.wram = bus.memory.data();
    guest_cpu_power_on(guest);
    EXPECT_EQ(guest.s, 0x01FF);
    EXPECT_EQ(guest.p, 0x34);
    EXPECT_EQ(guest.flag_e, 1);
    EXPECT_EQ(guest.wram, bus.memory.data());
    EXPECT_EQ(guest_cpu_pack_p(guest), 0x34);

    guest.a = 0x1234;
    guest.x = 0x0056;
    guest.y = 0x0078;
    guest.s = 0x1FF0;
    guest.d = 0x0300;
    guest.db = 0x7E;
    guest.pb = 0xC0;
    guest.flag_e = 0;
    guest_cpu_unpack_p(guest, 0xD3);
    copy_in(cpu, guest);
    EXPECT_EQ(cpu_status_byte(cpu), 0xD3);
    GuestCpu back{};
    copy_out(cpu, back);
    EXPECT_EQ(back.a, 0x1234);
    EXPECT_EQ(back.x, 0x0056);
    EXPECT_EQ(back.s, 0x1FF0);
    EXPECT_EQ(back.d, 0x0300);
    EXPECT_EQ(back.db, 0x7E);
    EXPECT_EQ(back.pb, 0xC0);
    EXPECT_EQ(back.p, 0xD3);
    EXPECT_EQ(back.flag_n, 1);
    EXPECT_EQ(back.flag_x, 1);
    EXPECT_EQ(back.flag_e, 0);
}

}  // namespace
