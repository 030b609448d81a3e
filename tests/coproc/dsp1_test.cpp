// DSP-1: small firmware images assembled field by field exercise the core;
// every expected value is worked out from the uPD77C25's documented
// instruction semantics, not taken from a run of the model.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coproc/dsp1/dsp1.h"
#include "coproc/coproc_fixture.h"
#include "coproc/dsp1_program.h"
#include "persist/state_stream.h"

namespace {

// Lets unique_ptr release the chip through dsp1_destroy.
struct DspDeleter {
    void operator()(Dsp1* dsp) const { dsp1_destroy(dsp); }
};
using DspPtr = std::unique_ptr<Dsp1, DspDeleter>;

// reversed starts true, so the decoder must clear it for this little-endian image.
// firmware_present is set by hand, and the reset at time 0 places the clock mark there.
DspPtr chip_with(const std::vector<uint32_t>& program, const std::vector<uint16_t>& data = {}) {
    DspPtr dsp(dsp1_create());
    bool reversed = true;
    const std::vector<uint8_t> image = image_of(program, data);
    EXPECT_TRUE(dsp1_decode_firmware(*dsp, image.data(), &reversed));
    EXPECT_FALSE(reversed);
    dsp->firmware_present = true;
    dsp1_reset(*dsp, 0);
    return dsp;
}

// Runs the start word plus `count` instructions.
void run(Dsp1& dsp, uint64_t count) { dsp1_run(dsp, count + 1); }

// One ALU case: the operation, A, the TR operand, whether B's carry is set beforehand, and the
// expected A and its flags.
struct FlagCase {
    const char* name;
    uint32_t alu;
    uint16_t a, operand;
    bool b_carry;  // carry-in from the other accumulator
    uint16_t result;
    bool s0, s1, c, z, ov0, ov1;
};

// Worked examples: SBB gives 5 - 1 - carry 1 = 3. RCL1 shifts $8001 left, brings B's carry into
// bit 0 for $0003, and moves the old bit 15 into C. SLL2 turns $4001 into $0004 | 3 = $0007. SAR1
// turns $8003 into $C001 with the dropped bit in C.
TEST(Dsp1Core, AluOperationsAndFlags) {
    const FlagCase cases[] = {
        {"or", aOR, 0x0F0F, 0x00FF, false, 0x0FFF, false, false, false, false, false, false},
        {"and", aAND, 0x0F0F, 0x00FF, false, 0x000F, false, false, false, false, false, false},
        {"xor to zero", aXOR, 0x0F0F, 0x0F0F, false, 0x0000, false, false, false, true, false, false},
        {"sub borrows", aSUB, 0x0001, 0x0002, false, 0xFFFF, true, false, true, false, false, false},
        {"sub overflows", aSUB, 0x8000, 0x0001, false, 0x7FFF, false, true, false, false, true, true},
        {"add overflows", aADD, 0x7FFF, 0x0001, false, 0x8000, true, false, false, false, true, true},
        {"add carries", aADD, 0xFFFF, 0x0001, false, 0x0000, false, false, true, true, false, false},
        {"sbb takes B's carry", aSBB, 0x0005, 0x0001, true, 0x0003, false, false, false, false, false, false},
        {"adc takes B's carry", aADC, 0x0001, 0x0001, true, 0x0003, false, false, false, false, false, false},
        {"adc without carry", aADC, 0x0001, 0x0001, false, 0x0002, false, false, false, false, false, false},
        {"dec below zero", aDEC, 0x0000, 0x1234, false, 0xFFFF, true, false, true, false, false, false},
        {"inc wraps", aINC, 0xFFFF, 0x1234, false, 0x0000, false, false, true, true, false, false},
        {"not", aNOT, 0x00FF, 0x1234, false, 0xFF00, true, false, false, false, false, false},
        {"sar1 keeps the sign", aSAR1, 0x8003, 0, false, 0xC001, true, false, true, false, false, false},
        {"rcl1 rotates B's carry in", aRCL1, 0x8001, 0, true, 0x0003, false, false, true, false, false, false},
        {"sll2 shifts ones in", aSLL2, 0x4001, 0, false, 0x0007, false, false, false, false, false, false},
        {"sll4 shifts ones in", aSLL4, 0x1234, 0, false, 0x234F, false, false, false, false, false, false},
        {"xchg swaps bytes", aXCHG, 0x1234, 0, false, 0x3412, false, false, false, false, false, false},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        // B = $FFFF + 1 leaves B's carry set; B = 0 + 1 leaves it clear.
        DspPtr dsp = chip_with({
            ld(c.b_carry ? 0xFFFF : 0x0000, dB),
            op({.alu = aINC, .use_b = 1}),
            ld(c.operand, dTR),
            ld(c.a, dA),
            op({.alu = c.alu, .psel = pIDB, .src = sTR}),
        });
        // Five instructions: load B, INC with use_b so it acts on B, load TR, load A, then the
        // operation with TR on the bus as its operand.
        run(*dsp, 5);
        EXPECT_EQ(dsp->a, c.result);
        EXPECT_EQ(dsp->fa.s0, c.s0);
        EXPECT_EQ(dsp->fa.s1, c.s1);
        EXPECT_EQ(dsp->fa.c, c.c);
        EXPECT_EQ(dsp->fa.z, c.z);
        EXPECT_EQ(dsp->fa.ov0, c.ov0);
        EXPECT_EQ(dsp->fa.ov1, c.ov1);
    }
}

TEST(Dsp1Core, SecondOverflowClearsOv1AndSignSelectsSaturation) {
    // $7FFF + 1 overflows (OV1 set); $8000 + $8000 overflows back (OV1 clear).
    DspPtr dsp = chip_with({
        ld(0x0001, dTR), ld(0x7FFF, dA), op({.alu = aADD, .psel = pIDB, .src = sTR}),
        move(sSGN, dTRB),
        ld(0x8000, dTR), op({.alu = aADD, .psel = pIDB, .src = sTR}),
    });
    // Four instructions: load TR, load A, the first add ($7FFF + 1 = $8000, setting OV0 and OV1)
    // and the SGN move.
    run(*dsp, 4);
    EXPECT_TRUE(dsp->fa.ov1);
    EXPECT_FALSE(dsp->fa.s1);
    EXPECT_EQ(dsp->trb, 0x8000) << "SGN with S1 clear";
    // $8000 + $8000 = $10000 wraps to 0 and sets OV0 again; this second overflow in a row clears
    // OV1.
    run(*dsp, 2);
    EXPECT_EQ(dsp->a, 0x0000);
    EXPECT_TRUE(dsp->fa.ov0);
    EXPECT_FALSE(dsp->fa.ov1);
    EXPECT_TRUE(dsp->fa.z);
}

TEST(Dsp1Core, AluOperandSelectAndDestinationOrder) {
    DspPtr dsp = chip_with({
        ld(0x0100, dK), ld(0x0200, dL),   // K x L = $20000: M = 4, N = $0000
        ld(0x0010, dA),
        op({.alu = aADD, .psel = pM}),    // A = $14
        ld(0x0033, dDP), ld(0x0005, dMEM),
        op({.alu = aADD, .psel = pRAM}),  // A = $19
        ld(0x0007, dTR),
        // The bus value lands in A after the ALU wrote it: the move wins.
        op({.alu = aADD, .psel = pIDB, .src = sTR, .dst = dA}),
    });
    // $100 x $200 = $20000, which doubled for Q15 is $40000, so M = 4 and N = 0; the pM add gives
    // $10 + 4 = $14.
    run(*dsp, 4);
    EXPECT_EQ(dsp->m, 4);
    EXPECT_EQ(dsp->n, 0);
    EXPECT_EQ(dsp->a, 0x14);
    // RAM[$33] = 5 is the pRAM operand: $14 + 5 = $19.
    run(*dsp, 3);
    EXPECT_EQ(dsp->a, 0x19);
    // The ALU computed $19 + 7 = $20, but A ends at $07 from the move.
    run(*dsp, 2);
    EXPECT_EQ(dsp->a, 0x07);
}

TEST(Dsp1Core, MultiplierIsSignedQ15) {
    struct Case { uint16_t k, l, m, n; } cases[] = {
        {0x4000, 0x4000, 0x2000, 0x0000},  // 0.5 x 0.5 = 0.25
        {0x8000, 0x4000, 0xC000, 0x0000},  // -1 x 0.5 = -0.5
        {0xFFFF, 0x0001, 0xFFFF, 0xFFFE},  // -1 x 1 = -1: M all ones, N = -2
        {0x7FFF, 0x7FFF, 0x7FFE, 0x0002},  // $3FFF0001: M = $7FFE, N = 2
        {0x8000, 0x8000, 0x8000, 0x0000},  // $40000000 >> 15 = $8000
    };
    // Each case runs only the K and L loads. M and N are the high and low words of the doubled
    // product: $7FFF x $7FFF = $3FFF0001, doubled $7FFE0002.
    for (const Case& c : cases) {
        DspPtr dsp = chip_with({ld(c.k, dK), ld(c.l, dL)});
        run(*dsp, 2);
        EXPECT_EQ(dsp->m, c.m) << std::hex << c.k << " x " << c.l;
        EXPECT_EQ(dsp->n, c.n) << std::hex << c.k << " x " << c.l;
    }
    // KLR takes L from the data ROM at RP; KLM takes K from RAM[(DP & $BF) | $40].
    DspPtr dsp = chip_with({ld(0x0002, dRP), ld(0x1111, dKLR), ld(0x0085, dDP), ld(0x2222, dKLM)}, {0, 0, 0x5555});
    run(*dsp, 2);
    EXPECT_EQ(dsp->k, 0x1111);
    EXPECT_EQ(dsp->l, 0x5555);
    // Both RAM words are set before the KLM load runs, so picking $9999 at DP itself would fail
    // the check.
    dsp->ram[0x85] = 0x9999;
    dsp->ram[0xC5] = 0x3333;
    run(*dsp, 2);
    EXPECT_EQ(dsp->l, 0x2222);
    EXPECT_EQ(dsp->k, 0x3333);
}

TEST(Dsp1Core, DataPointerAndRomPointerUpdates) {
    DspPtr dsp = chip_with({
        ld(0x003F, dDP), ld(0x0000, dRP),
        op({.dpl = 1}),             // low nibble $F + 1 wraps within the nibble: $30
        op({.dpl = 2}),             // $3F
        op({.dpl = 3, .dph = 5}),   // low cleared, high $3 ^ $5 = $6: $60
        op({.rp_dec = 1}),          // RP 0 - 1 wraps to $3FF
        op({.dpl = 1, .dph = 0xF, .rp_dec = 1, .src = sTR, .dst = dDP}),  // DP written: no DP update
        op({.dpl = 1, .rp_dec = 1, .src = sTR, .dst = dRP}),              // RP written: no RP update
    });
    // run counts the start word, so three instructions reach the first DP update; the later single
    // steps call dsp1_run directly.
    run(*dsp, 3);
    EXPECT_EQ(dsp->dp, 0x30);
    dsp1_run(*dsp, 1);
    EXPECT_EQ(dsp->dp, 0x3F);
    dsp1_run(*dsp, 1);
    EXPECT_EQ(dsp->dp, 0x60);
    dsp1_run(*dsp, 1);
    EXPECT_EQ(dsp->rp, 0x3FF);
    // TR is set by hand so both moves load $123. DP keeps $23 while RP still decrements to $3FE;
    // then RP takes $123 while DP's low nibble steps to $24.
    dsp->tr = 0x0123;
    dsp1_run(*dsp, 1);
    EXPECT_EQ(dsp->dp, 0x23);
    EXPECT_EQ(dsp->rp, 0x3FE);
    dsp1_run(*dsp, 1);
    EXPECT_EQ(dsp->rp, 0x123);
    EXPECT_EQ(dsp->dp, 0x24);
}

// A condition code, a setter that puts the chip into the tested state, and whether the jump should
// be taken.
struct JumpCase {
    const char* name;
    uint32_t condition;
    void (*set)(Dsp1&);
    bool taken;
};

// A and B versions of a test differ by 4 in the code (JCA $082, JCB $086). The DP tests look at
// DP's low nibble, so $70 counts as 0 and $1E as not $F. Code $0C0 is not taken here.
TEST(Dsp1Core, JumpConditions) {
    const JumpCase cases[] = {
        {"JNCA", 0x080, [](Dsp1& d) { d.fa.c = false; }, true},
        {"JCA", 0x082, [](Dsp1& d) { d.fa.c = false; }, false},
        {"JCB", 0x086, [](Dsp1& d) { d.fb.c = true; }, true},
        {"JZA", 0x08A, [](Dsp1& d) { d.fa.z = true; }, true},
        {"JNZB", 0x08C, [](Dsp1& d) { d.fb.z = true; }, false},
        {"JOVA0", 0x092, [](Dsp1& d) { d.fa.ov0 = true; }, true},
        {"JNOVB0", 0x094, [](Dsp1& d) { d.fb.ov0 = true; }, false},
        {"JOVA1", 0x09A, [](Dsp1& d) { d.fa.ov1 = true; }, true},
        {"JNOVB1", 0x09C, [](Dsp1& d) { d.fb.ov1 = false; }, true},
        {"JSA0", 0x0A2, [](Dsp1& d) { d.fa.s0 = true; }, true},
        {"JNSB0", 0x0A4, [](Dsp1& d) { d.fb.s0 = true; }, false},
        {"JSA1", 0x0AA, [](Dsp1& d) { d.fa.s1 = false; }, false},
        {"JSB1", 0x0AE, [](Dsp1& d) { d.fb.s1 = true; }, true},
        {"JDPL0", 0x0B0, [](Dsp1& d) { d.dp = 0x70; }, true},
        {"JDPLN0", 0x0B1, [](Dsp1& d) { d.dp = 0x70; }, false},
        {"JDPLF", 0x0B2, [](Dsp1& d) { d.dp = 0x1F; }, true},
        {"JDPLNF", 0x0B3, [](Dsp1& d) { d.dp = 0x1E; }, true},
        {"JNSIAK", 0x0B4, [](Dsp1&) {}, true},
        {"JSOAK", 0x0BA, [](Dsp1&) {}, false},
        {"JNRQM", 0x0BC, [](Dsp1& d) { d.sr |= kDsp1SrRqm; }, false},
        {"JRQM", 0x0BE, [](Dsp1& d) { d.sr |= kDsp1SrRqm; }, true},
        {"JMP", kJmp, [](Dsp1&) {}, true},
        {"undefined code", 0x0C0, [](Dsp1&) {}, false},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The jump sits at word 1 and targets $5A5. Running only the start word lets the setter
        // change state just before the jump executes, and a jump not taken leaves PC at 2.
        DspPtr dsp = chip_with({jp(c.condition, 0x5A5)});
        run(*dsp, 0);
        c.set(*dsp);
        dsp1_run(*dsp, 1);
        EXPECT_EQ(dsp->pc, c.taken ? 0x5A5 : 2);
    }
    DspPtr dsp = chip_with({ld(0x0345, dSOL), jp(0x000, 0)});
    run(*dsp, 2);
    EXPECT_EQ(dsp->pc, 0x345) << "JMPSO jumps to SO";
}

TEST(Dsp1Core, CallReturnAndSixteenDeepStack) {
    // 1: CALL 10; 2: LD A; 10: CALL 20; 11: RT with INC A; 20: RT with INC A.
    std::vector<uint32_t> program(32, 0);
    // program[i] is word i + 1, because the start word is word 0.
    program[0] = jp(kCall, 10);
    program[1] = ld(0x00AA, dB);
    program[9] = jp(kCall, 20);
    program[10] = rt({.alu = aINC});
    program[19] = rt({.alu = aINC});
    DspPtr dsp = chip_with(program);
    // Five instructions: CALL 10, CALL 20, RT at 20 (A = 1), RT at 11 (A = 2), then the LD at word
    // 2, leaving PC at 3.
    run(*dsp, 5);
    EXPECT_EQ(dsp->a, 2);
    EXPECT_EQ(dsp->b, 0xAA);
    EXPECT_EQ(dsp->pc, 3);
    EXPECT_EQ(dsp->sp, 0);
    // Seventeen calls wrap the 16-entry stack: the first return address is overwritten.
    std::vector<uint32_t> deep(40, 0);
    // Word i + 1 calls word i + 2 and pushes return address i + 2. The seventeenth push (18) wraps
    // SP to 1 and overwrites entry 0, while entry 15 keeps the sixteenth push (17).
    for (int i = 0; i < 17; i++) deep[i] = jp(kCall, uint32_t(i + 2));
    DspPtr wrap = chip_with(deep);
    run(*wrap, 17);
    EXPECT_EQ(wrap->sp, 1);
    EXPECT_EQ(wrap->stack[0], 18);
    EXPECT_EQ(wrap->stack[15], 17);
}

TEST(Dsp1Core, StatusRegisterWritesKeepRqmAndDrs) {
    DspPtr dsp = chip_with({ld(0xFFFF, dSR), move(sSR, dA)});
    run(*dsp, 0);
    // RQM is forced on before the SR load. Loading $FFFF keeps RQM as it was and stores only the
    // DSP-writable bits, and the move reads that same value back into A.
    dsp->sr = kDsp1SrRqm;
    dsp1_run(*dsp, 1);
    EXPECT_EQ(dsp->sr, kDsp1SrRqm | kDsp1SrDspWritable);
    dsp1_run(*dsp, 1);
    EXPECT_EQ(dsp->a, kDsp1SrRqm | kDsp1SrDspWritable);
}

// A host status read returns SR's high byte, so bit 7 here is RQM.
bool rqm(Dsp1& dsp) { return dsp1_read(dsp, true) & 0x80; }

TEST(Dsp1Host, SixteenBitHandshake) {
    DspPtr dsp = chip_with(echo_program(false));
    // After the start word: SR cleared to 16-bit mode, then the DR read that raises RQM.
    run(*dsp, 2);
    ASSERT_TRUE(rqm(*dsp));
    // The low byte goes first; DR is complete only after the second write, which clears RQM.
    dsp1_write(*dsp, false, 0x34);
    EXPECT_EQ(dsp1_read(*dsp, true) & 0x10, 0x10) << "DRS shows the pending second byte";
    dsp1_write(*dsp, false, 0x12);
    EXPECT_EQ(dsp->dr, 0x1234);
    EXPECT_FALSE(rqm(*dsp));
    EXPECT_EQ(dsp1_read(*dsp, true) & 0x10, 0);
    // Four instructions: the wait falls through, DR moves to A, INC makes $1235, and the move to
    // DR raises RQM for output.
    dsp1_run(*dsp, 4);
    ASSERT_TRUE(rqm(*dsp));
    EXPECT_EQ(dsp1_read(*dsp, false), 0x35);
    EXPECT_TRUE(rqm(*dsp)) << "RQM stays until the second byte";
    EXPECT_EQ(dsp1_read(*dsp, false), 0x12);
    EXPECT_FALSE(rqm(*dsp));
    // Writes to SR are ignored.
    dsp1_write(*dsp, true, 0xFF);
    EXPECT_EQ(dsp->dr, 0x1235);
}

TEST(Dsp1Host, EightBitHandshake) {
    DspPtr dsp = chip_with(echo_program(true));
    run(*dsp, 2);
    ASSERT_TRUE(rqm(*dsp));
    EXPECT_EQ(dsp1_read(*dsp, true), (kDsp1SrRqm | kDsp1SrDrc) >> 8);
    dsp->dr = 0xAB00;
    // DR is preset to $AB00 so the single write visibly keeps the high byte.
    dsp1_write(*dsp, false, 0x41);
    EXPECT_EQ(dsp->dr, 0xAB41) << "one byte replaces the low half";
    EXPECT_FALSE(rqm(*dsp));
    // The same four instructions make A = $AB42, and the host reads only its low byte before RQM
    // drops.
    dsp1_run(*dsp, 4);
    ASSERT_TRUE(rqm(*dsp));
    EXPECT_EQ(dsp1_read(*dsp, false), 0x42);
    EXPECT_FALSE(rqm(*dsp));
}

TEST(Dsp1Clock, ExactRatioWithoutDrift) {
    DspPtr dsp = chip_with({jp(kJmp, 1)});
    // 21,477,272 master cycles in uneven steps run exactly 7,600,000 instructions.
    uint64_t now = 0;
    uint64_t step = 1;
    // Steps of irregular size end exactly at kDsp1MasterHz, and the instruction count must land on
    // the exact total with no remainder left.
    while (now < kDsp1MasterHz) {
        now = std::min<uint64_t>(now + step, kDsp1MasterHz);
        dsp1_sync(*dsp, now);
        step = step * 7 % 100003 + 1;
    }
    EXPECT_EQ(dsp->instructions, 7600000u);
    EXPECT_EQ(dsp->remainder, 0u);
}

TEST(Dsp1Clock, ResetAndRollbackFollowTheMasterClock) {
    DspPtr dsp = chip_with({jp(kJmp, 1)});
    // Five hours of master cycles, far from 0, checks that the reset time, not zero, becomes the
    // clock mark.
    const uint64_t hours = 3600ull * 5 * kDsp1MasterHz;
    dsp1_reset(*dsp, hours);
    dsp1_sync(*dsp, hours + 2826);  // 2826 master cycles: 1000 DSP cycles
    EXPECT_EQ(dsp->instructions, 1000u);
    // Time going back (a rollback) does not stall the chip until it catches up.
    dsp1_sync(*dsp, 100);
    dsp1_sync(*dsp, 100 + 2826);
    EXPECT_EQ(dsp->instructions, 2000u);
}

TEST(Dsp1Clock, NoFirmwareDropsOwedCycles) {
    DspPtr dsp(dsp1_create());
    dsp1_reset(*dsp, 0);
    // Without firmware no instruction runs and nothing is kept in owed.
    dsp1_sync(*dsp, 1000000);
    EXPECT_EQ(dsp->instructions, 0u);
    EXPECT_EQ(dsp->owed, 0u);
    EXPECT_EQ(dsp1_read(*dsp, true), 0);
    dsp1_write(*dsp, false, 0x12);
    EXPECT_EQ(dsp->dr & 0xFF, 0x12) << "writes are stored";
}

TEST(Dsp1State, RoundTripWithSizesAndMaskedIndices) {
    DspPtr dsp = chip_with(echo_program(false));
    // The DR request is raised and one low byte ($22) is written, so the block is saved
    // mid-transfer.
    run(*dsp, 2);
    dsp1_write(*dsp, false, 0x22);
    dsp->ram[0xFF] = 0xBEEF;
    dsp->fb.ov1 = true;
    dsp->stack[3] = 0x123;
    dsp->sp = 4;
    // The buffer has 16 spare bytes, so the position check shows the writer stops at exactly
    // kDsp1StateSize.
    std::vector<uint8_t> saved(kDsp1StateSize + 16);
    StateStream out = StateStream::memory_writer(saved.data(), saved.size());
    dsp->last_sync = 5000;
    dsp1_state(*dsp, out);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out.position(), kDsp1StateSize);
    EXPECT_EQ(kDsp1StateSize, 716u);

    // The copy gets the same firmware, so after the restore both chips run the same program.
    DspPtr copy = chip_with(echo_program(false));
    StateStream in = StateStream::memory_reader(saved.data(), kDsp1StateSize);
    dsp1_state(*copy, in);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(copy->ram[0xFF], 0xBEEF);
    EXPECT_EQ(copy->pc, dsp->pc);
    EXPECT_EQ(copy->sr, dsp->sr);
    EXPECT_EQ(copy->dr, dsp->dr);
    EXPECT_TRUE(copy->fb.ov1);
    EXPECT_EQ(copy->stack[3], 0x123);
    EXPECT_EQ(copy->sp, 4);
    EXPECT_EQ(copy->last_sync, 5000u) << "the clock mark travels with the block";
    // Finishing the transfer behaves the same on both.
    dsp1_write(*dsp, false, 0x11);
    dsp1_write(*copy, false, 0x11);
    dsp1_run(*dsp, 5);
    dsp1_run(*copy, 5);
    EXPECT_EQ(copy->dr, 0x1123);
    EXPECT_EQ(copy->dr, dsp->dr);

    // Out-of-range indices in a file are masked.
    std::vector<uint8_t> wild(kDsp1StateSize, 0xFF);
    StateStream bad = StateStream::memory_reader(wild.data(), wild.size());
    dsp1_state(*copy, bad);
    // PC is masked to 11 bits, SP to 4, RP to 10 and each stack entry to 11.
    EXPECT_EQ(copy->pc, 0x7FF);
    EXPECT_EQ(copy->sp, 15);
    EXPECT_EQ(copy->rp, 0x3FF);
    EXPECT_EQ(copy->stack[0], 0x7FF);
    // Running after the masked restore exercises those values.
    dsp1_run(*copy, 100);
}

TEST(Dsp1Firmware, SizesAndByteOrders) {
    TempDir dir;
    const std::vector<uint32_t> program = echo_program(false);
    const std::vector<uint16_t> data = {0x1234, 0xABCD};
    // little is the reference image. The short, long, unmarked and reversed cases derive from it;
    // the reversed image stores each 3-byte word and each data word high byte first.
    std::vector<uint8_t> little = image_of(program, data);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
        const char* message;
    } cases[] = {
        {"short.rom", std::vector<uint8_t>(little.begin(), little.end() - 1), false, "is 8191 bytes, expected 8192"},
        {"long.rom", [&] { auto b = little; b.push_back(0); return b; }(), false, "is 8193 bytes, expected 8192"},
        {"little.rom", little, true, "(little-endian firmware byte order)"},
        {"reversed.rom", image_of(program, data, true), true, "(reversed firmware byte order)"},
        {"unmarked.rom", [&] { auto b = little; b[2] = 0x96; return b; }(), false, "does not start with"},
    };
    // Each case loads from a real file and checks both the return value and the printed message.
    // An accepted image must decode to the same words and data whichever byte order it used, while
    // the unmarked image has the start word's high byte changed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(c.name, c.bytes);
        DspPtr dsp(dsp1_create());
        testing::internal::CaptureStdout();
        EXPECT_EQ(dsp1_load_firmware_file(*dsp, path.c_str()), c.accepted);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        if (c.accepted) {
            EXPECT_EQ(dsp->program[0], kDsp1StartWord);
            for (size_t i = 0; i < program.size(); i++) EXPECT_EQ(dsp->program[i + 1], program[i]);
            EXPECT_EQ(dsp->data_rom[0], 0x1234);
            EXPECT_EQ(dsp->data_rom[1], 0xABCD);
        }
    }
}

TEST(Dsp1Firmware, SearchOrderEnvironmentThenRomDirectory) {
    TempDir dir;
    const std::string rom = (dir.path / "game.sfc").string();
    // With no environment override, bare names come first, then the firmware subdirectory, then
    // the ROM's own directory, each in the order dsp1b.rom, dsp1.rom, dsp1.bin.
    std::vector<std::string> names = dsp1_firmware_candidates(rom.c_str());
    const std::string base = dir.path.string() + "/";
    const std::vector<std::string> expected = {
        "dsp1b.rom", "dsp1.rom", "dsp1.bin", "firmware/dsp1b.rom", "firmware/dsp1.rom", "firmware/dsp1.bin",
        base + "dsp1b.rom", base + "dsp1.rom", base + "dsp1.bin"};
    EXPECT_EQ(names, expected);

    // An override path comes first in the list. It is unset at once so the later loads in this
    // test search only the default list.
    setenv("CORVANE_DSP1_ROM", (base + "chosen.bin").c_str(), 1);
    names = dsp1_firmware_candidates(rom.c_str());
    unsetenv("CORVANE_DSP1_ROM");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), base + "chosen.bin");

    // A wrong-size file beside the ROM is skipped for a good one after it.
    dir.write("dsp1b.rom", std::vector<uint8_t>(100));
    // Beside the ROM there are only a 100-byte dsp1b.rom, which is reported and skipped, and a
    // valid dsp1.bin, which is loaded.
    dir.write("dsp1.bin", image_of({ld(0x0042, dA)}));
    DspPtr dsp(dsp1_create());
    testing::internal::CaptureStdout();
    const bool loaded = dsp1_load_firmware(*dsp, rom.c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << printed;
    EXPECT_TRUE(dsp->firmware_present);
    EXPECT_NE(printed.find("dsp1b.rom is 100 bytes"), std::string::npos) << printed;
    EXPECT_NE(printed.find("loaded " + base + "dsp1.bin"), std::string::npos) << printed;

    DspPtr missing(dsp1_create());
    // A ROM path in a directory that does not exist, with dsp1.bin removed, leaves no candidate
    // that loads, and the failure message names the required 8192-byte size.
    const std::string lonely = (dir.path / "sub" / "x.sfc").string();
    std::filesystem::remove(dir.path / "dsp1.bin");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dsp1_load_firmware(*missing, lonely.c_str()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("requires an 8192-byte DSP-1 firmware image"),
              std::string::npos);
}

}  // namespace
