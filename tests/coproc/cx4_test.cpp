// Cx4: the computed data ROM against an independent long double
// recomputation, the cross-check file, small HG51B169 programs written here
// (cache pages, stack, flags, multiply, DMA, suspend, IRQ), the register
// window, the clock and the save-state block.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "coproc/coproc_fixture.h"
#include "coproc/cx4/cx4.h"
#include "guest/scheduler.h"
#include "persist/state_stream.h"

namespace {

// Opcodes.
constexpr uint16_t kHalt = 0xFC00, kRet = 0x3C00, kIncMar = 0x4000, kClear = 0xF800;
// Each helper ORs its operands into a fixed opcode base. The low byte is an immediate, register
// number or target word, and bits 8-9 hold a shift, lane or flag selector where the helper takes
// one. ld_a puts its immediate in A: the "add" case loads $40, adds $02 and gets $42.
uint16_t ld_a(uint8_t v) { return uint16_t(0x6400 | v); }
// In the multiply test, source numbers $01 and $02 bring the high and low halves of the product
// into A, and kRegRomData, kRegMdr and kRegRamData read back the data ROM, bus and RAM data
// registers.
uint16_t ld(unsigned dst, unsigned reg) { return uint16_t(0x6000 | dst << 8 | reg); }  // 0 A, 1 MDR, 2 MAR, 3 P
// The shift field moves A left before the add. Shift 3 is 16 bits, so A = $80 with add(1, 3) gives
// $800001. op_or uses the same field, where shift 2 is 8 bits: $12 with op_or($34, 2) gives $1234.
uint16_t add(uint8_t v, unsigned shift = 0) { return uint16_t(0x8400 | shift << 8 | v); }
// subr subtracts A from the immediate (7 - 2 = 5), while sub subtracts the immediate from A. In
// the ALU cases, C is set after either one when no borrow occurred.
uint16_t subr(uint8_t v) { return uint16_t(0x8C00 | v); }
uint16_t sub(uint8_t v) { return uint16_t(0x9400 | v); }
// Sets the flags as sub would but leaves A unchanged, so $10 compared with $10 sets Z and C and
// keeps A at $10.
uint16_t cmp(uint8_t v) { return uint16_t(0x5400 | v); }
// Multiplies A by the named register and leaves the signed product in mul.
uint16_t mul_reg(unsigned reg) { return uint16_t(0x9800 | reg); }
// XNOR with 0 inverts all 24 bits of A; the tests follow it with add(1) to negate, so 3 becomes
// $FFFFFD.
uint16_t xnor(uint8_t v) { return uint16_t(0xA400 | v); }
uint16_t op_and(uint8_t v) { return uint16_t(0xB400 | v); }
uint16_t op_or(uint8_t v, unsigned shift = 0) { return uint16_t(0xBC00 | shift << 8 | v); }
uint16_t shr(uint8_t v) { return uint16_t(0xC400 | v); }
uint16_t asr(uint8_t v) { return uint16_t(0xCC00 | v); }
uint16_t ror(uint8_t v) { return uint16_t(0xD400 | v); }
uint16_t shl(uint8_t v) { return uint16_t(0xDC00 | v); }
uint16_t st(unsigned reg) { return uint16_t(0xE000 | reg); }
// Exchanges A with R[r]; the multiply and RAM tests park their results in R registers this way.
uint16_t swap(unsigned r) { return uint16_t(0xF000 | r); }
// The far bit ($200) takes the target page from P, so p_low(5) then jmp(7, true) continues at word
// 7 of page 5 once that page is in the cache.
uint16_t jmp(uint8_t to, bool far = false) { return uint16_t(0x0800 | (far ? 0x200 : 0) | to); }
uint16_t jz(uint8_t to) { return uint16_t(0x0C00 | to); }
uint16_t jc(uint8_t to) { return uint16_t(0x1000 | to); }
uint16_t js(uint8_t to) { return uint16_t(0x1400 | to); }
uint16_t jv(uint8_t to) { return uint16_t(0x1800 | to); }
uint16_t call(uint8_t to, bool far = false) { return uint16_t(0x2800 | (far ? 0x200 : 0) | to); }
// Skips the next instruction when the chosen flag equals value. With Z clear, skip(2, true) falls
// through and skip(2, false) skips.
uint16_t skip(unsigned flag, bool value) { return uint16_t(0x2400 | flag << 8 | value); }  // 0 V 1 C 2 Z 3 N
uint16_t p_low(uint8_t v) { return uint16_t(0x7C00 | v); }
// Reads data ROM entry index into the register that kRegRomData reads back; rdrom(3) yields
// $2AAAAA.
uint16_t rdrom(uint16_t index) { return uint16_t(0x7400 | index); }
// lane picks a byte of the 24-bit RAM data register, and offset is added to DPR to form the
// address. With DPR = $20, wrram(0, 5) stores lane 0 at RAM $25, and rdram(1, 5) copies that byte
// into lane 1.
uint16_t rdram(unsigned lane, uint8_t offset) { return uint16_t(0x6C00 | lane << 8 | offset); }
uint16_t wrram(unsigned lane, uint8_t offset) { return uint16_t(0xEC00 | lane << 8 | offset); }
// Register numbers for ld, st and mul_reg. Storing to kRegBusRead after MAR is set fetches a bus
// byte into MDR, and DPR is the base that rdram and wrram offsets are added to.
constexpr unsigned kRegMdr = 0x03, kRegRomData = 0x08, kRegRamData = 0x0C, kRegMar = 0x13, kRegDpr = 0x1C,
                   kRegBusRead = 0x2E, kRegR0 = 0x60;

// Lets unique_ptr release the chip through cx4_destroy instead of delete.
struct ChipDeleter {
    void operator()(Cx4* chip) const { cx4_destroy(chip); }
};

// A Cx4 over a 64 KiB LoROM image; programs live at $00:8000 + 512 x page.
struct Rig {
    // rom is declared before chip, so the buffer exists when cx4_create receives its pointer and
    // is destroyed after the chip. Tests write programs and data into it after creation and expect
    // the chip to see them, so it must not be resized.
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000);
    std::unique_ptr<Cx4, ChipDeleter> chip{cx4_create(rom.data(), uint32_t(rom.size()), nullptr, 0)};

    // Fills the data ROM from the computed table and marks it ready instead of loading a dump,
    // then points the program base at $00:8000.
    Rig() {
        cx4_compute_data_rom(chip->data_rom);
        chip->data_rom_ready = true;
        set_base();
    }
    // Writes the 24-bit program base low byte first to $7F49-$7F4B: address $8000 in bank $00.
    void set_base() {
        write(0x7F49, 0x00);
        write(0x7F4A, 0x80);
        write(0x7F4B, 0x00);
    }
    // Stores each 16-bit word low byte first. A page is 256 words (512 bytes) and at is a word
    // offset, so page 5, word 7 starts at byte 5 x 512 + 14 = 2574, which the base places at
    // $00:8A0E.
    void program(unsigned page, const std::vector<uint16_t>& words, unsigned at = 0) {
        for (size_t i = 0; i < words.size(); i++) {
            rom[page * 512 + (at + i) * 2] = uint8_t(words[i]);
            rom[page * 512 + (at + i) * 2 + 1] = uint8_t(words[i] >> 8);
        }
    }
    void write(uint16_t address, uint8_t value) { cx4_write(*chip, address, value); }
    uint8_t read(uint16_t address) { return cx4_read(*chip, address); }
    // Writes the page to $7F4D/$7F4E before the PC to $7F4F, because the $7F4F write starts the
    // program; a write there while a program is running does not restart it.
    void start(unsigned page, uint8_t pc = 0) {
        write(0x7F4D, uint8_t(page));
        write(0x7F4E, uint8_t(page >> 8));
        write(0x7F4F, pc);
    }
    void run(int64_t cycles = 1000000) { cx4_run(*chip, cycles); }
};

// Checks a few fixed entries, then recomputes every entry in long double from its range's formula:
// reciprocal, square root, sine, arcsine, tangent and cosine, each scaled to fixed point.
TEST(Cx4DataRom, MatchesLongDoubleRecomputationAndKnownEntries) {
    uint32_t table[kCx4DataRomEntries];
    cx4_compute_data_rom(table);
    // Worked values: 8388608 / 3 = 2796202.67 floors to $2AAAAA, and entry 257 is sqrt(1 x 2^40) =
    // 2^20 = $100000.
    EXPECT_EQ(table[0], 0xFFFFFFu);
    EXPECT_EQ(table[1], 0x800000u);
    EXPECT_EQ(table[3], 0x2AAAAAu);
    EXPECT_EQ(table[256], 0u);
    EXPECT_EQ(table[257], 0x100000u);
    EXPECT_EQ(table[512], 0u);
    EXPECT_EQ(table[832], 0x10000u);
    EXPECT_EQ(table[896], 0xFFFFFFu);
    const long double pi = 3.14159265358979323846264338327950288L;
    for (uint32_t i = 0; i < kCx4DataRomEntries; i++) {
        long double value;
        // Entry 0 has no reciprocal, so it is pinned to the 24-bit maximum.
        if (i == 0) value = 0xFFFFFF;
        else if (i < 256) value = std::floor(8388608.0L / i);
        else if (i < 512) value = std::floor(std::sqrt((long double)(i - 256) * 1099511627776.0L));
        else if (i < 640) value = std::floor(std::sin((i - 512) * pi / 256) * 16777216.0L);
        else if (i < 768) value = std::floor(std::asin((i - 640) / 128.0L) * (8388608.0L / (pi / 2)));
        else if (i < 896) value = i == 832 ? 65536 : std::floor(std::tan((i - 768) * pi / 256) * 65536.0L);
        else value = std::min(std::floor(std::cos((i - 896) * pi / 256) * 16777216.0L), 16777215.0L);
        // Only the low 24 bits are compared. Entry 832 is tan(64 x pi / 256) = tan(pi / 4) = 1,
        // fixed at 65536 so rounding cannot floor it to 65535. The cosine range is capped at
        // $FFFFFF because cos(0) x 2^24 would need a 25th bit.
        EXPECT_EQ(table[i], uint32_t((unsigned long long)value & 0xFFFFFF)) << "entry " << i;
    }
}

// A file of the wrong size is refused. A 3072-byte file is accepted whether or not it matches, its
// entries replace the computed ones, and any differences are reported on stdout.
TEST(Cx4DataRom, CrossCheckFile) {
    TempDir dir;
    Rig rig;
    std::vector<uint8_t> dump(3072);
    // Packs each 24-bit entry into three bytes, low byte first: 1024 x 3 = 3072 bytes.
    for (uint32_t i = 0; i < 1024; i++)
        for (int b = 0; b < 3; b++) dump[3 * i + b] = uint8_t(rig.chip->data_rom[i] >> (8 * b));
    // Output from all three checks is captured together and searched afterwards.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(cx4_cross_check_file(*rig.chip, dir.write("short.rom", std::vector<uint8_t>(3071)).c_str()));
    EXPECT_TRUE(cx4_cross_check_file(*rig.chip, dir.write("good.rom", dump).c_str()));
    // Byte 2100 is the low byte of entry 700, so exactly one entry differs.
    dump[3 * 700] ^= 1;
    EXPECT_TRUE(cx4_cross_check_file(*rig.chip, dir.write("bad.rom", dump).c_str()));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("short.rom is 3071 bytes, expected 3072"), std::string::npos) << printed;
    EXPECT_NE(printed.find("VERIFIED bit-exact against " + dir.path.string() + "/good.rom (1024/1024)"),
              std::string::npos);
    EXPECT_NE(printed.find("1 of 1024 synthesized entries differ"), std::string::npos) << printed;
    EXPECT_NE(printed.find("(first at 700:"), std::string::npos) << printed;
    uint32_t computed[kCx4DataRomEntries];
    cx4_compute_data_rom(computed);
    // The bad file was checked last, so entry 700 holds its flipped value, not the computed one.
    EXPECT_EQ(rig.chip->data_rom[700], computed[700] ^ 1) << "the file's value wins";
}

// One ALU case: a program fragment plus the A, Z, N, C and V values expected once it halts.
struct AluCase {
    const char* name;
    std::vector<uint16_t> code;  // runs before HALT
    uint32_t a;
    bool z, n, c, v;
};

// The signed overflow case builds $7FFFFF byte by byte and adds 1 to reach $800000, which sets N
// and V but not C. Adding 1 to $FFFFFF wraps to 0 with Z and C set. For sub, C set means no
// borrow: 1 - 2 clears it and 5 - 5 sets it.
TEST(Cx4Core, AluAndFlags) {
    const AluCase cases[] = {
        {"add", {ld_a(0x40), add(0x02)}, 0x42, false, false, false, false},
        {"add shifted by 16", {ld_a(0x80), add(0x01, 3)}, 0x800001, false, true, false, false},
        {"add carries out", {ld_a(0x00), xnor(0x00), add(0x01)}, 0, true, false, true, false},
        {"signed overflow", {ld_a(0x7F), shl(8), op_or(0xFF), shl(8), op_or(0xFF), add(0x01)}, 0x800000, false, true,
         false, true},
        {"sub borrows", {ld_a(0x01), sub(0x02)}, 0xFFFFFF, false, true, false, false},
        {"sub to zero", {ld_a(0x05), sub(0x05)}, 0, true, false, true, false},
        {"subr", {ld_a(0x02), subr(0x07)}, 0x05, false, false, true, false},
        {"cmp keeps A", {ld_a(0x10), cmp(0x10)}, 0x10, true, false, true, false},
        {"xnor", {ld_a(0x0F), xnor(0xF0)}, 0xFFFF00, false, true, false, false},
        {"and", {ld_a(0x3C), op_and(0x0F)}, 0x0C, false, false, false, false},
        {"or shifted by 8", {ld_a(0x12), op_or(0x34, 2)}, 0x1234, false, false, false, false},
        {"shr", {ld_a(0x80), shl(16), shr(4)}, 0x080000, false, false, false, false},
        {"asr keeps the sign", {ld_a(0x80), shl(16), asr(4)}, 0xF80000, false, true, false, false},
        {"ror within 24 bits", {ld_a(0x01), ror(1)}, 0x800000, false, true, false, false},
        {"shl drops bit 23", {ld_a(0x80), shl(17)}, 0, true, false, false, false},
    };
    // A fresh Rig for each case keeps flags and registers from carrying over between cases.
    for (const AluCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<uint16_t> code = c.code;
        // HALT is appended so the run stops right after the fragment and halted can be checked.
        code.push_back(kHalt);
        rig.program(0, code);
        rig.start(0);
        rig.run();
        EXPECT_TRUE(rig.chip->halted);
        EXPECT_EQ(rig.chip->a, c.a);
        EXPECT_EQ(rig.chip->z, c.z);
        EXPECT_EQ(rig.chip->n, c.n);
        EXPECT_EQ(rig.chip->c, c.c);
        EXPECT_EQ(rig.chip->v, c.v);
    }
}

// Each branch either skips an add or lets it run, so the final A records which branches were
// taken.
TEST(Cx4Core, ConditionalJumpsAndSkips) {
    Rig rig;
    rig.program(0, {
        ld_a(0x00), sub(0x00),  // 0, 1: Z and C set
        jz(4), add(0x10),       // 2, 3: taken
        jc(6), add(0x10),       // 4, 5: taken
        js(8), add(0x01),       // 6, 7: N clear, falls through: A = 1
        jv(10), add(0x02),      // 8, 9: V clear, falls through: A = 3, Z clear
        skip(2, true), add(0x10),   // 10, 11: Z clear: no skip, A = $13
        skip(2, false), add(0x40),  // 12, 13: Z clear: skips
        kHalt,
    });
    rig.start(0);
    rig.run();
    // $13 = 1 + 2 + $10, so only the adds at words 7, 9 and 11 ran.
    EXPECT_EQ(rig.chip->a, 0x13u);
}

TEST(Cx4Core, CallsReturnAndStackWraps) {
    Rig rig;
    // Word 0 calls 10, which calls 20. Word 20 adds $20 and returns to 11, which adds $10 and
    // returns to 1, which adds 1: A = $31.
    rig.program(0, {call(10), add(0x01), kHalt});
    rig.program(0, {call(20), add(0x10), kRet}, 10);
    rig.program(0, {add(0x20), kRet}, 20);
    rig.start(0);
    rig.run();
    EXPECT_EQ(rig.chip->a, 0x31u);
    // Every return popped its call, so the stack pointer is back at 0.
    EXPECT_EQ(rig.chip->sp, 0);
    // Nine nested calls wrap the eight-entry stack.
    Rig deep;
    std::vector<uint16_t> chain;
    // Word i calls i + 1, pushing return address i + 1. The ninth push (address 9) wraps the
    // pointer to 1 and lands in entry 0.
    for (int i = 0; i < 9; i++) chain.push_back(call(uint8_t(i + 1)));
    chain.push_back(kHalt);
    deep.program(0, chain);
    deep.start(0);
    deep.run();
    EXPECT_EQ(deep.chip->sp, 1);
    EXPECT_EQ(deep.chip->stack[0].pc, 9) << "the ninth return address overwrote the first";
}

TEST(Cx4Core, MultiplyIsSigned48Bit) {
    Rig rig;
    // R0 = -3 ($FFFFFD), A = $7FFFFF: product -$17FFFFD.
    rig.program(0, {ld_a(0x03), xnor(0x00), add(0x01), swap(0), ld_a(0x7F), shl(8), op_or(0xFF), shl(8), op_or(0xFF),
                    mul_reg(kRegR0), ld(0, 0x01), swap(1), ld(0, 0x02), kHalt});  // then MH to R1, ML to A
    rig.start(0);
    rig.run();
    EXPECT_EQ(rig.chip->r[0], 0xFFFFFDu);
    // -3 x $7FFFFF = -$17FFFFD, which is $FFFFFE800003 in 48 bits: the high half $FFFFFE ends in
    // R1 and the low half $800003 in A.
    EXPECT_EQ(rig.chip->mul, uint64_t(-3LL * 0x7FFFFF) & 0xFFFFFFFFFFFFull);
    EXPECT_EQ(rig.chip->r[1], 0xFFFFFEu);
    EXPECT_EQ(rig.chip->a, 0x800003u);
}

TEST(Cx4Core, DataRomRamAndBusRegisters) {
    Rig rig;
    rig.rom[0x1234] = 0x77;
    rig.program(0, {
        rdrom(3), ld(0, kRegRomData), swap(2),  // R2 = data ROM[3]
        ld_a(0x92), shl(8), op_or(0x34), st(kRegMar),                     // MAR = $00:9234: ROM $1234
        st(kRegBusRead), ld(0, kRegMdr), swap(3),                         // R3 = ROM byte
        ld_a(0x20), st(kRegDpr), ld_a(0xAB), st(kRegRamData),            // DPR = $20, RAM data = $AB
        wrram(0, 0x05), rdram(1, 0x05), ld(0, kRegRamData), swap(4),     // R4 = $ABAB
        kIncMar, kHalt,
    });
    rig.start(0);
    rig.run();
    EXPECT_EQ(rig.chip->r[2], 0x2AAAAAu);
    EXPECT_EQ(rig.chip->r[3], 0x77u);
    EXPECT_EQ(rig.chip->ram[0x25], 0xAB);
    EXPECT_EQ(rig.chip->r[4], 0xABABu);
    EXPECT_EQ(rig.chip->mar, 0x9235u);
    // RAM beyond 3 KiB reads 0 and drops writes.
    rig.program(2, {ld_a(0xFF), shl(4), st(kRegDpr), ld_a(0x5A), st(kRegRamData), wrram(0, 0x00), kClear,
                    rdram(0, 0x00), ld(0, kRegRamData), kHalt});
    // DPR = $FF << 4 = $FF0 is past the 3 KiB ($C00) RAM. The $5A write is dropped, and rdram puts
    // 0 into lane 0 of a RAM data register that held $00005A, so A reads 0.
    rig.start(2);
    rig.run();
    EXPECT_EQ(rig.chip->a, 0u);
}

// Page 0 fills slot 0 and execution runs off its end into page 1 in slot 1. With no HALT in either
// page, 512 adds show that both pages ran and that the end of slot 1 stopped the program with an
// IRQ.
TEST(Cx4Cache, PageEndRunsOnIntoSlotOneThenEnds) {
    Rig rig;
    std::vector<uint16_t> page(256, add(0x01));
    rig.program(0, page);
    rig.program(1, page);
    rig.start(0);
    rig.run();
    EXPECT_EQ(rig.chip->a, 512u) << "page 0 runs on into page 1";
    EXPECT_TRUE(rig.chip->halted);
    EXPECT_TRUE(rig.chip->irq) << "the end of slot 1 ends the program";
    EXPECT_EQ(rig.chip->cache[0].page, 0);
    EXPECT_EQ(rig.chip->cache[1].page, 1);
    // With slot 1 locked the program ends at the end of page 0.
    Rig locked;
    locked.program(0, page);
    // Written before start, so the lock on slot 1 is already in force when page 0 ends; 256 adds
    // show page 1 never ran.
    locked.write(0x7F4C, 0x02);
    locked.start(0);
    locked.run();
    EXPECT_EQ(locked.chip->a, 256u);
}

TEST(Cx4Cache, FarJumpLoadsThePageAndCostsWaitStates) {
    Rig rig;
    rig.program(0, {p_low(5), jmp(7, true)});
    rig.program(5, {add(0x09), kHalt}, 7);
    rig.write(0x7F50, 0x00);  // no wait states: 2 cycles per cache word
    rig.start(0);
    // Starting a program begins a cache fill, so bits 6-7 of $7F5E read busy right after start,
    // before any cycle has run.
    EXPECT_EQ(rig.read(0x7F5E) & 0xC0, 0xC0) << "busy while loading";
    // 512 cycles = 256 words x 2, enough to fill page 0 but not to also load page 5 and reach
    // HALT.
    rig.run(512);
    EXPECT_FALSE(rig.chip->halted);
    EXPECT_TRUE(rig.chip->cache[rig.chip->slot].valid);
    rig.run();
    EXPECT_EQ(rig.chip->a, 9u);
    EXPECT_EQ(rig.chip->page, 5);
    // Page 0 stays in slot 0, so the far page was loaded into slot 1.
    EXPECT_EQ(rig.chip->cache[1].page, 5);
    EXPECT_EQ(rig.read(0x7F5E) & 0xC0, 0);
}

TEST(Cx4Dma, CopiesThroughTheBusWithWaitStates) {
    Rig rig;
    for (int i = 0; i < 16; i++) rig.rom[0x0100 + i] = uint8_t(0xA0 + i);
    // $00:8100 (ROM) -> $00:6010 (the chip's RAM), 16 bytes.
    rig.write(0x7F40, 0x00);
    rig.write(0x7F41, 0x81);
    rig.write(0x7F42, 0x00);
    rig.write(0x7F43, 16);
    rig.write(0x7F44, 0);
    rig.write(0x7F45, 0x10);
    rig.write(0x7F46, 0x60);
    EXPECT_FALSE(cx4_vectors_overridden(*rig.chip));
    // Writing the destination's bank byte starts the transfer. cx4_vectors_overridden turns true
    // at that write and is false again after the last byte.
    rig.write(0x7F47, 0x00);
    EXPECT_TRUE(cx4_vectors_overridden(*rig.chip));
    // ROM wait 3 + 1 and one cycle for the chip's RAM: 5 cycles a byte.
    rig.run(5 * 8);
    EXPECT_EQ(rig.chip->dma_left, 8u);
    rig.run(5 * 8);
    EXPECT_EQ(rig.chip->dma_left, 0u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(rig.chip->ram[0x10 + i], 0xA0 + i);
    EXPECT_FALSE(cx4_vectors_overridden(*rig.chip));
    // ROM to ROM stops at once.
    rig.write(0x7F45, 0x00);
    rig.write(0x7F46, 0x90);
    rig.write(0x7F47, 0x00);
    rig.run(1);
    EXPECT_EQ(rig.chip->dma_left, 0u);
}

TEST(Cx4Window, SuspendIrqAndRestartRules) {
    Rig rig;
    rig.program(0, {add(0x01), jmp(0)});
    rig.start(0);
    // 2048 = 256 words x 2 bytes x (3 + 1) wait cycles for the cache fill. Each loop takes 3
    // cycles (add 1, taken jump 2), so 30 cycles are 10 loops.
    rig.run(2048 + 30);  // cache load at ROM wait 3, then 10 loops
    const uint32_t before = rig.chip->a;
    EXPECT_GT(before, 0u);
    // Only whole loops have run, so PC is 0 and not the 1 written here.
    rig.write(0x7F4F, 0x01);  // running: no restart
    EXPECT_EQ(rig.chip->pc, 0);
    // $7F55 suspends with no time limit, and bit 0 of $7F5E shows the suspension.
    rig.write(0x7F55, 0);
    EXPECT_EQ(rig.read(0x7F5E) & 1, 1);
    rig.run(1000);
    EXPECT_EQ(rig.chip->a, before) << "suspended";
    // $7F5D resumes execution, and 30 cycles add exactly 10 more loops.
    rig.write(0x7F5D, 0);
    rig.run(30);
    EXPECT_EQ(rig.chip->a, before + 10);
    rig.write(0x7F56, 0);  // suspend for 32 cycles
    // The timed suspend uses up all 32 cycles without executing; the next 30 cycles give 10 loops.
    rig.run(32);
    EXPECT_EQ(rig.chip->a, before + 10);
    rig.run(30);
    EXPECT_EQ(rig.chip->a, before + 20);
    // Halt from the window raises no IRQ; HALT in a program does, unless masked.
    rig.write(0x7F53, 0);
    EXPECT_FALSE(rig.chip->irq);
    rig.program(2, {kHalt});
    rig.start(2);
    rig.run();
    EXPECT_TRUE(rig.chip->irq);
    // Bit 1 of $7F5E reports the pending IRQ, and writing $7F5E clears it.
    EXPECT_EQ(rig.read(0x7F5E) & 2, 2);
    rig.write(0x7F5E, 0);
    EXPECT_FALSE(rig.chip->irq);
    // Bit 0 of $7F51 masks the IRQ that a program HALT raises.
    rig.write(0x7F51, 0x01);
    rig.start(2);
    rig.run();
    EXPECT_FALSE(rig.chip->irq) << "masked by $7F51";
    EXPECT_EQ(rig.read(0x7F51), 0x01);
}

TEST(Cx4Window, RegistersRamMirrorsAndVectors) {
    Rig rig;
    // RAM written at $6000 shows at $7000 because address bit 12 is ignored; RAM itself ends at
    // $6BFF, $C00 bytes in.
    rig.write(0x6000, 0x11);
    EXPECT_EQ(rig.read(0x7000), 0x11) << "bit 12 is not decoded";
    rig.write(0x7BFF, 0x22);
    EXPECT_EQ(rig.read(0x6BFF), 0x22);
    // $6C00 is past the 3 KiB of RAM and reads 0.
    EXPECT_EQ(rig.read(0x6C00), 0);
    // Register n occupies $7F80 + 3n through $7F82 + 3n, low byte first, so $7FAF (= $7F80 + 45 +
    // 2) is the top byte of R15.
    rig.write(0x7F80, 0x01);
    rig.write(0x7F81, 0x02);
    rig.write(0x7F82, 0x03);
    rig.write(0x7FAF, 0x44);
    EXPECT_EQ(rig.chip->r[0], 0x030201u);
    EXPECT_EQ(rig.chip->r[15], 0x440000u);
    EXPECT_EQ(rig.read(0x7FC0), 0x01) << "$7FC0-$7FEF mirror the registers";
    // $6F82 reaches $7F82 through the same ignored bit 12.
    EXPECT_EQ(rig.read(0x6F82), 0x03);
    // $7FB0 lies just past R15 and reads 0.
    EXPECT_EQ(rig.read(0x7FB0), 0);
    rig.write(0x7F6E, 0x34);
    EXPECT_EQ(rig.read(0x7F6E), 0x34);
    EXPECT_EQ(rig.read(0x7F50), 0x33) << "wait states 3 after reset";
    EXPECT_EQ(rig.read(0x7F52), 0x01);
    // Only bit 0 of $7F51 is stored.
    rig.write(0x7F51, 0xFF);
    EXPECT_EQ(rig.read(0x7F51), 0x01);
}

TEST(Cx4Clock, ExactRatioAndResync) {
    Rig rig;
    rig.program(0, {add(0x01), jmp(0)});
    rig.start(0);
    // Steps of irregular size, ending exactly at kCx4MasterHz, check that converting between
    // clocks does not drift when sync sizes are uneven.
    uint64_t now = 0, step = 3;
    while (now < kCx4MasterHz) {
        now = std::min<uint64_t>(now + step, kCx4MasterHz);
        cx4_sync(*rig.chip, now);
        step = step * 13 % 50021 + 1;
    }
    // 20,000,000 cycles: the cache load (256 words x 2 bytes x 4 cycles), then
    // three cycles per loop (add 1, jump taken 2).
    EXPECT_EQ(rig.chip->a, (20000000u - 2048u) / 3);
    // Both the fractional remainder and the owed cycles are zero, so the conversion finished
    // exactly on a cycle boundary.
    EXPECT_EQ(rig.chip->remainder, 0u);
    EXPECT_EQ(rig.chip->owed, 0);
    // A reset starts the clock at the given time; going back does not stall it.
    cx4_reset(*rig.chip, 1ull << 50);
    rig.set_base();
    rig.start(0);
    // 21,477 master cycles give 19,999 Cx4 cycles: the load (2048), 5983
    // loops of 3, and the add of the next one.
    cx4_sync(*rig.chip, (1ull << 50) + 21477);
    const uint32_t loops = rig.chip->a;
    EXPECT_EQ(loops, 5984u);
    // Syncing to 5, far before the mark, runs nothing. A sync 21,477 cycles later still advances
    // more than 6000 loops, so the chip does not wait for time to pass 2^50 again.
    cx4_sync(*rig.chip, 5);
    cx4_sync(*rig.chip, 5 + 21477272 / 1000);
    EXPECT_GT(rig.chip->a, loops + 6000);
}

TEST(Cx4State, RoundTripAndMaskedRestore) {
    Rig rig;
    rig.program(0, {add(0x01), call(3), jmp(0), add(0x02), kRet});
    rig.start(0);
    // The cache fill, then part of the call/return loop, so the stack and PC are mid-program when
    // the state is saved.
    rig.run(2048 + 7);
    rig.chip->r[5] = 0x123456;
    rig.write(0x7F60, 0x99);
    std::vector<uint8_t> saved(kCx4StateSize);
    StateStream out = StateStream::memory_writer(saved.data(), saved.size());
    // last_sync is set just before saving to check that it travels in the block.
    rig.chip->last_sync = 1000;
    cx4_state(*rig.chip, out);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.position(), 4337u);

    Rig copy;
    StateStream in = StateStream::memory_reader(saved.data(), saved.size());
    cx4_state(*copy.chip, in);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(copy.chip->last_sync, 1000u);
    EXPECT_EQ(copy.chip->r[5], 0x123456u);
    EXPECT_EQ(copy.read(0x7F60), 0x99);
    // Both chips run the same 100 cycles from the same state; matching A, PC and SP show that
    // nothing execution needs was left out of the block.
    rig.run(100);
    copy.run(100);
    EXPECT_EQ(copy.chip->a, rig.chip->a);
    EXPECT_EQ(copy.chip->pc, rig.chip->pc);
    EXPECT_EQ(copy.chip->sp, rig.chip->sp);

    // An all-$FF block puts every index out of range. The restore masks PC to $FF, SP to 7 and
    // slot to 1, and the cache fill count reads 256.
    std::vector<uint8_t> wild(kCx4StateSize, 0xFF);
    StateStream bad = StateStream::memory_reader(wild.data(), wild.size());
    cx4_state(*copy.chip, bad);
    EXPECT_EQ(copy.chip->pc, 0xFF);
    EXPECT_EQ(copy.chip->sp, 7);
    EXPECT_EQ(copy.chip->slot, 1);
    EXPECT_EQ(copy.chip->cache_load_left, 256);
    // Running after the masked restore exercises the restored values.
    copy.run(100000);
}

}  // namespace
