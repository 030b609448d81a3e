// Addressing modes, operand widths, wraps and the cycle rules of the 65816 core.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "guest/cpu65816.h"
#include "guest/cpu_test_bus.h"

namespace {

using Bytes = std::vector<std::pair<uint32_t, uint8_t>>;

// One single-instruction load. The test sets the CPU fields from width, d, x, y, s and dbr, writes
// memory, and runs one step. It then compares the field picked by reg with expected, and the
// step's return value with cycles.
struct LoadCase {
    const char* name;
    Width width;
    uint16_t d, x, y, s;
    uint8_t dbr;
    std::vector<uint8_t> code;  // at $00:8000
    Bytes memory;               // pointers and the operand ($34 low, $12 high)
    char reg;                   // register loaded: 'a', 'x' or 'y'
    // Compared against the whole 16-bit field, so 8-bit cases that load into a expect 0x34 alone,
    // with nothing in the upper half.
    uint16_t expected;
    int cycles;
};

// Operand bytes $34 (low) and $12 (high) at two addresses, plus decoys elsewhere.
Bytes operand(uint32_t lo, uint32_t hi) { return {{lo, 0x34}, {hi, 0x12}}; }

// Takes a by value and appends b, so neither argument list changes. Entries keep their order,
// which matters because the load test writes them in sequence: a later entry for the same address
// wins.
Bytes join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Places a case's code at $00:8000 and points the program counter at it.
void place_code(FlatBus& bus, Cpu65816& cpu, const std::vector<uint8_t>& code)
{
    // Nothing checks that bus.memory reaches past 0x8000 + code.size(). Bank 0 placement matches
    // the 0x8000 given to pc below, with k zeroed alongside.
    std::copy(code.begin(), code.end(), bus.memory.begin() + 0x8000);
    cpu.k = 0;
    cpu.pc = 0x8000;
}

// Worked examples. "dp with DL != 0" reads 0x0101 + 0x12 = 0x113 and 0x114, costing one cycle more
// than "dp". "dp high byte wraps" reads 0xFF00 + 0xFF = 0xFFFF, then 0x0000. "(dp),Y carries into
// the next bank" adds 0x20 to pointer 0xFFF0 under DBR $7E to reach 0x7F0010. "long,X" turns
// 0xFFFFF0 + 0x20 into 0x000010. Bytes of 0xEE or 0xA0 are decoys placed where a wrong wrap would
// read.
const LoadCase load_cases[] = {
    {"dp", Width::m8x8, 0, 0, 0, 0x1FF, 0x7E, {0xA5, 0x10}, operand(0x10, 0x11), 'a', 0x34, 3},
    {"dp with DL != 0", Width::m8x8, 0x0101, 0, 0, 0x1FF, 0x7E, {0xA5, 0x12}, operand(0x113, 0x114), 'a', 0x34, 4},
    {"dp 16-bit with DL != 0", Width::m16x16, 0x0101, 0, 0, 0x1FF, 0x7E, {0xA5, 0x12}, operand(0x113, 0x114), 'a',
     0x1234, 5},
    {"dp high byte wraps in bank 0", Width::m16x16, 0xFF00, 0, 0, 0x1FF, 0x7E, {0xA5, 0xFF},
     operand(0x00FFFF, 0x000000), 'a', 0x1234, 4},
    {"dp at $xxFF crosses the page in native mode", Width::m16x16, 0x0100, 0, 0, 0x1FF, 0x7E, {0xA5, 0xFF},
     operand(0x01FF, 0x0200), 'a', 0x1234, 4},
    {"dp,X wraps in bank 0", Width::m16x16, 0xFF00, 0x0110, 0, 0x1FF, 0x7E, {0xB5, 0x00}, operand(0x10, 0x11), 'a',
     0x1234, 5},
    {"dp,X emulation DL = 0 wraps in the page", Width::emulation, 0x0300, 0x02, 0, 0x1FF, 0x7E, {0xB5, 0xFF},
     join(operand(0x0301, 0x0302), {{0x0401, 0xEE}}), 'a', 0x34, 4},
    {"dp,X emulation DL != 0 crosses the page", Width::emulation, 0x0301, 0x01, 0, 0x1FF, 0x7E, {0xB5, 0xFF},
     join(operand(0x0401, 0x0402), {{0x0301, 0xEE}}), 'a', 0x34, 5},
    {"LDX dp,Y emulation wraps in the page", Width::emulation, 0, 0, 0x05, 0x1FF, 0x7E, {0xB6, 0xFE},
     join(operand(0x0003, 0x0004), {{0x0103, 0xEE}}), 'x', 0x34, 4},
    {"LDY dp,X 16-bit", Width::m8x16, 0, 0x0100, 0, 0x1FF, 0x7E, {0xB4, 0x10}, operand(0x0110, 0x0111), 'y',
     0x1234, 5},
    {"(dp)", Width::m8x8, 0, 0, 0, 0x1FF, 0x7E, {0xB2, 0x20}, join({{0x20, 0x00}, {0x21, 0x90}}, operand(0x7E9000, 0x7E9001)),
     'a', 0x34, 5},
    {"(dp) native pointer crosses the page", Width::m8x8, 0x0200, 0, 0, 0x1FF, 0x7E, {0xB2, 0xFF},
     join({{0x02FF, 0x00}, {0x0300, 0x90}, {0x0200, 0xA0}}, operand(0x7E9000, 0x7E9001)), 'a', 0x34, 5},
    {"(dp) emulation DL = 0 pointer wraps in the page", Width::emulation, 0x0200, 0, 0, 0x1FF, 0x7E, {0xB2, 0xFF},
     join({{0x02FF, 0x00}, {0x0200, 0x90}, {0x0300, 0xA0}}, operand(0x7E9000, 0x7E9001)), 'a', 0x34, 5},
    {"(dp) emulation DL != 0 pointer crosses the page", Width::emulation, 0x0201, 0, 0, 0x1FF, 0x7E, {0xB2, 0xFE},
     join({{0x02FF, 0x00}, {0x0300, 0x90}, {0x0200, 0xA0}}, operand(0x7E9000, 0x7E9001)), 'a', 0x34, 6},
    {"(dp,X) 16-bit", Width::m16x16, 0x0100, 0x0004, 0, 0x1FF, 0x7E, {0xA1, 0x02},
     join({{0x106, 0x00}, {0x107, 0x90}}, operand(0x7E9000, 0x7E9001)), 'a', 0x1234, 7},
    {"(dp,X) emulation DL = 0 wraps in the page", Width::emulation, 0, 0x01, 0, 0x1FF, 0x7E, {0xA1, 0xFE},
     join({{0x00FF, 0x00}, {0x0000, 0x90}, {0x0100, 0xA0}}, operand(0x7E9000, 0x7E9001)), 'a', 0x34, 6},
    {"(dp,X) emulation DL != 0 keeps the pointer in its page", Width::emulation, 0x0001, 0x01, 0, 0x1FF, 0x7E,
     {0xA1, 0xFD}, join({{0x00FF, 0x00}, {0x0000, 0x90}, {0x0100, 0xA0}}, operand(0x7E9000, 0x7E9001)), 'a', 0x34, 7},
    {"(dp),Y", Width::m8x8, 0, 0, 0x05, 0x1FF, 0x7E, {0xB1, 0x20},
     join({{0x20, 0x00}, {0x21, 0x90}}, operand(0x7E9005, 0x7E9006)), 'a', 0x34, 5},
    {"(dp),Y page crossed", Width::m8x8, 0, 0, 0x10, 0x1FF, 0x7E, {0xB1, 0x20},
     join({{0x20, 0xF8}, {0x21, 0x90}}, operand(0x7E9108, 0x7E9109)), 'a', 0x34, 6},
    {"(dp),Y with a 16-bit index", Width::m8x16, 0, 0, 0x0001, 0x1FF, 0x7E, {0xB1, 0x20},
     join({{0x20, 0x00}, {0x21, 0x90}}, operand(0x7E9001, 0x7E9002)), 'a', 0x34, 6},
    {"(dp),Y carries into the next bank", Width::m16x16, 0, 0, 0x0020, 0x1FF, 0x7E, {0xB1, 0x20},
     join({{0x20, 0xF0}, {0x21, 0xFF}}, operand(0x7F0010, 0x7F0011)), 'a', 0x1234, 7},
    {"(dp),Y emulation DL = 0 pointer wraps in the page", Width::emulation, 0x0200, 0, 0x01, 0x1FF, 0x7E,
     {0xB1, 0xFF}, join({{0x02FF, 0x00}, {0x0200, 0x90}, {0x0300, 0xA0}}, operand(0x7E9001, 0x7E9002)), 'a', 0x34, 5},
    {"[dp]", Width::m8x8, 0, 0, 0, 0x1FF, 0x7E, {0xA7, 0x20},
     join({{0x20, 0x00}, {0x21, 0x90}, {0x22, 0x12}}, operand(0x129000, 0x129001)), 'a', 0x34, 6},
    {"[dp] emulation does not wrap in the page", Width::emulation, 0x0200, 0, 0, 0x1FF, 0x7E, {0xA7, 0xFF},
     join({{0x02FF, 0x00}, {0x0300, 0x90}, {0x0301, 0x12}, {0x0200, 0xA0}}, operand(0x129000, 0x129001)), 'a', 0x34, 6},
    {"[dp] pointer wraps in bank 0", Width::m8x8, 0xFF00, 0, 0, 0x1FF, 0x7E, {0xA7, 0xFE},
     join({{0xFFFE, 0x00}, {0xFFFF, 0x90}, {0x0000, 0x12}}, operand(0x129000, 0x129001)), 'a', 0x34, 6},
    {"[dp],Y carries into the next bank", Width::m16x16, 0, 0, 0x0020, 0x1FF, 0x7E, {0xB7, 0x20},
     join({{0x20, 0xF0}, {0x21, 0xFF}, {0x22, 0x12}}, operand(0x130010, 0x130011)), 'a', 0x1234, 7},
    {"abs", Width::m16x16, 0, 0, 0, 0x1FF, 0x7E, {0xAD, 0x00, 0x90}, operand(0x7E9000, 0x7E9001), 'a', 0x1234, 5},
    {"abs high byte carries into the next bank", Width::m16x16, 0, 0, 0, 0x1FF, 0x7E, {0xAD, 0xFF, 0xFF},
     operand(0x7EFFFF, 0x7F0000), 'a', 0x1234, 5},
    {"abs,X", Width::m8x8, 0, 0x05, 0, 0x1FF, 0x7E, {0xBD, 0x00, 0x90}, operand(0x7E9005, 0x7E9006), 'a', 0x34, 4},
    {"abs,X page crossed", Width::m8x8, 0, 0x10, 0, 0x1FF, 0x7E, {0xBD, 0xF8, 0x90}, operand(0x7E9108, 0x7E9109),
     'a', 0x34, 5},
    {"abs,X with a 16-bit index", Width::m8x16, 0, 0x0001, 0, 0x1FF, 0x7E, {0xBD, 0x00, 0x90},
     operand(0x7E9001, 0x7E9002), 'a', 0x34, 5},
    {"abs,X carries into the next bank", Width::m8x8, 0, 0x20, 0, 0x1FF, 0x7E, {0xBD, 0xF0, 0xFF},
     operand(0x7F0010, 0x7F0011), 'a', 0x34, 5},
    {"abs,X 16-bit index crossing a page", Width::m16x16, 0, 0x0110, 0, 0x1FF, 0x7E, {0xBD, 0xF8, 0x90},
     operand(0x7E9208, 0x7E9209), 'a', 0x1234, 6},
    {"abs,Y page crossed", Width::m8x8, 0, 0, 0x10, 0x1FF, 0x7E, {0xB9, 0xF8, 0x90}, operand(0x7E9108, 0x7E9109),
     'a', 0x34, 5},
    {"LDX abs,Y 16-bit", Width::m8x16, 0, 0, 0x0002, 0x1FF, 0x7E, {0xBE, 0x00, 0x90}, operand(0x7E9002, 0x7E9003),
     'x', 0x1234, 6},
    {"LDY abs,X page crossed", Width::m8x8, 0, 0x10, 0, 0x1FF, 0x7E, {0xBC, 0xF8, 0x90}, operand(0x7E9108, 0x7E9109),
     'y', 0x34, 5},
    {"long", Width::m8x8, 0, 0, 0, 0x1FF, 0x7E, {0xAF, 0x00, 0x90, 0x12}, operand(0x129000, 0x129001), 'a', 0x34, 5},
    {"long high byte carries into the next bank", Width::m16x16, 0, 0, 0, 0x1FF, 0x7E, {0xAF, 0xFF, 0xFF, 0x12},
     operand(0x12FFFF, 0x130000), 'a', 0x1234, 6},
    {"long,X wraps at the top of memory", Width::m16x16, 0, 0x0020, 0, 0x1FF, 0x7E, {0xBF, 0xF0, 0xFF, 0xFF},
     operand(0x000010, 0x000011), 'a', 0x1234, 6},
    {"sr,S", Width::m8x8, 0, 0, 0, 0x01F0, 0x7E, {0xA3, 0x03}, operand(0x01F3, 0x01F4), 'a', 0x34, 4},
    {"sr,S wraps in bank 0", Width::m16x16, 0, 0, 0, 0xFFFE, 0x7E, {0xA3, 0x03}, operand(0x0001, 0x0002), 'a', 0x1234,
     5},
    {"(sr,S),Y", Width::m8x8, 0, 0, 0x05, 0x01F0, 0x7E, {0xB3, 0x02},
     join({{0x01F2, 0x00}, {0x01F3, 0x90}}, operand(0x7E9005, 0x7E9006)), 'a', 0x34, 7},
    {"(sr,S),Y carries into the next bank", Width::m16x16, 0, 0, 0x0020, 0x01F0, 0x7E, {0xB3, 0x02},
     join({{0x01F2, 0xF0}, {0x01F3, 0xFF}}, operand(0x7F0010, 0x7F0011)), 'a', 0x1234, 8},
    {"immediate 8-bit", Width::m8x8, 0, 0, 0, 0x1FF, 0x7E, {0xA9, 0x34}, {}, 'a', 0x34, 2},
    {"immediate 16-bit", Width::m16x16, 0, 0, 0, 0x1FF, 0x7E, {0xA9, 0x34, 0x12}, {}, 'a', 0x1234, 3},
    {"LDX immediate 16-bit", Width::m8x16, 0, 0, 0, 0x1FF, 0x7E, {0xA2, 0x34, 0x12}, {}, 'x', 0x1234, 3},
};

TEST_F(CpuFixture, LoadsThroughEveryAddressingMode)
{
    for (const LoadCase& test : load_cases) {
        SCOPED_TRACE(test.name);
        // SetUp runs again by hand because every case shares the one fixture instance of this
        // single test.
        SetUp();
        // Only bank 0 is zeroed here. Bytes the case placed in other banks are cleared by the loop
        // at the end instead.
        std::fill(bus.memory.begin(), bus.memory.begin() + 0x10000, 0);
        set_width(test.width);
        // a starts at 0, so an 8-bit load that also wrote 0x12 into the upper half would give
        // 0x1234 instead of 0x34.
        cpu.a = 0;
        cpu.x = test.x;
        cpu.y = test.y;
        cpu.sp = test.s;
        cpu.dp = test.d;
        cpu.dbr = test.dbr;
        for (auto [address, value] : test.memory) at(address) = value;
        place_code(bus, cpu, test.code);
        EXPECT_EQ(step(), test.cycles);
        // Any reg other than 'a' or 'x' falls through to y.
        uint16_t got = test.reg == 'a' ? cpu.a : test.reg == 'x' ? cpu.x : cpu.y;
        EXPECT_EQ(got, test.expected);
        // pc must sit right after the instruction bytes, e.g. 0x8003 for a three-byte abs load,
        // which proves the operand length matched the width.
        EXPECT_EQ(cpu.pc, 0x8000 + test.code.size());
        // Zeroes the case's bytes, including those outside bank 0 that the fill above misses, so a
        // later case cannot read a stale operand or decoy.
        for (auto [address, value] : test.memory) at(address) = 0;
    }
}

// A store case. The test fixes a at 0x1234 and DBR at $7E, so only the index, stack and direct
// page values vary.
struct StoreCase {
    const char* name;
    Width width;
    uint16_t d, x, y, s;
    std::vector<uint8_t> code;  // at $00:8000, DBR $7E
    Bytes pointers;
    std::vector<uint32_t> writes;  // expected byte writes in bus order
    int cycles;
};

// Examples: "STA abs,X page crossed" writes 0x7E90F8 + 0x10 = 0x7E9108 in 5 cycles. "STA long,X"
// turns 0x12FFFF + 1 into 0x130000. "STA sr,S 16-bit" adds 1 to 0xFFFF and wraps to 0x0000, then
// 0x0001, in bank 0. "STZ dp,X emulation" adds 2 to 0xFF and stays in page 0 at 0x0001. 8-bit
// stores make one write and 16-bit stores make two, lower address first.
const StoreCase store_cases[] = {
    {"STA abs,X page crossed pays nothing extra", Width::m8x8, 0, 0x10, 0, 0x1FF, {0x9D, 0xF8, 0x90}, {}, {0x7E9108}, 5},
    {"STA abs,X 16-bit writes low then high", Width::m16x16, 0, 0x10, 0, 0x1FF, {0x9D, 0xF8, 0x90}, {},
     {0x7E9108, 0x7E9109}, 6},
    {"STA abs 16-bit carries into the next bank", Width::m16x16, 0, 0, 0, 0x1FF, {0x8D, 0xFF, 0xFF}, {},
     {0x7EFFFF, 0x7F0000}, 5},
    {"STA (dp),Y page crossed", Width::m8x8, 0, 0, 0x10, 0x1FF, {0x91, 0x20}, {{0x20, 0xF8}, {0x21, 0x90}}, {0x7E9108},
     6},
    {"STA long,X", Width::m8x8, 0, 0x01, 0, 0x1FF, {0x9F, 0xFF, 0xFF, 0x12}, {}, {0x130000}, 5},
    {"STA sr,S 16-bit wraps in bank 0", Width::m16x16, 0, 0, 0, 0xFFFF, {0x83, 0x01}, {}, {0x0000, 0x0001}, 5},
    {"STZ dp,X emulation wraps in the page", Width::emulation, 0, 0x02, 0, 0x1FF, {0x74, 0xFF}, {}, {0x0001}, 4},
    {"STX dp,Y 16-bit", Width::m8x16, 0, 0, 0x0002, 0x1FF, {0x96, 0x10}, {}, {0x0012, 0x0013}, 5},
    {"STY abs 8-bit", Width::m16x8, 0, 0, 0x05, 0x1FF, {0x8C, 0x00, 0x90}, {}, {0x7E9000}, 4},
    {"STA [dp],Y", Width::m8x8, 0x0100, 0, 0x02, 0x1FF, {0x97, 0x10}, {{0x110, 0x00}, {0x111, 0x90}, {0x112, 0x12}},
     {0x129002}, 6},
};

TEST_F(CpuFixture, StoresWriteTheRightBytesInOrder)
{
    for (const StoreCase& test : store_cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        set_width(test.width);
        cpu.a = 0x1234;
        cpu.x = test.x;
        cpu.y = test.y;
        cpu.sp = test.s;
        cpu.dp = test.d;
        cpu.dbr = 0x7E;
        // Only the indirect cases supply pointer bytes; the others leave the list empty.
        for (auto [address, value] : test.pointers) at(address) = value;
        place_code(bus, cpu, test.code);
        EXPECT_EQ(step(), test.cycles);
        // Compares the whole vector, so a missing, extra or reordered write fails the case.
        EXPECT_EQ(bus.writes, test.writes);
    }
}

// The same store seen through memory contents: 0xBEEF leaves 0xEF at 0x7E9000 and 0xBE at
// 0x7E9001.
TEST_F(CpuFixture, SixteenBitStoreLandsLowByteFirst)
{
    set_width(Width::m16x16);
    cpu.a = 0xBEEF;
    cpu.dbr = 0x7E;
    code(0x008000, {0x8D, 0x00, 0x90});
    step();
    EXPECT_EQ(at(0x7E9000), 0xEF);
    EXPECT_EQ(at(0x7E9001), 0xBE);
}

// A read-modify-write case. a feeds the TSB and TRB masks and x indexes the ,X forms. initial and
// expected are the memory value before and after, and n, z, c are the flags after starting from
// c_in.
struct ModifyCase {
    const char* name;
    Width width;
    std::vector<uint8_t> code;  // at $00:8000, DBR $7E, D $0000 unless dp_low
    uint16_t a, x, initial, expected;
    uint8_t c_in;
    uint8_t n, z, c;
    std::vector<uint32_t> writes;
    int cycles;
};

// 16-bit forms write the high byte first, the reverse of plain stores, e.g. 0x7E9001 before
// 0x7E9000. "ROL abs,X" turns 0x8000 with carry in 1 into 0x0001 with carry out 1. "TSB dp" ORs
// 0x0F into 0x30 for 0x3F and sets Z because 0x0F AND 0x30 is 0. "TRB abs" clears 0x00FF from
// 0x1234, leaving 0x1200, with Z clear because 0x1234 AND 0x00FF is 0x34.
const ModifyCase modify_cases[] = {
    {"ASL dp", Width::m8x8, {0x06, 0x10}, 0, 0, 0x81, 0x02, 0, 0, 0, 1, {0x10}, 5},
    {"ASL abs 16-bit writes high byte first", Width::m16x16, {0x0E, 0x00, 0x90}, 0, 0, 0x4081, 0x8102, 0, 1, 0, 0,
     {0x7E9001, 0x7E9000}, 8},
    {"LSR dp,X", Width::m8x8, {0x56, 0x0F}, 0, 1, 0x01, 0x00, 0, 0, 1, 1, {0x10}, 6},
    {"ROL abs,X 16-bit", Width::m16x16, {0x3E, 0x00, 0x90}, 0, 2, 0x8000, 0x0001, 1, 0, 0, 1,
     {0x7E9003, 0x7E9002}, 9},
    {"ROR dp 16-bit", Width::m16x16, {0x66, 0x10}, 0, 0, 0x0001, 0x8000, 1, 1, 0, 1, {0x11, 0x10}, 7},
    {"INC abs,X page crossed pays nothing extra", Width::m8x8, {0xFE, 0xF8, 0x90}, 0, 0x10, 0xFF, 0x00, 0, 0, 1, 0,
     {0x7E9108}, 7},
    {"INC abs 16-bit carries into the high byte", Width::m16x16, {0xEE, 0x00, 0x90}, 0, 0, 0x00FF, 0x0100, 0, 0, 0, 0,
     {0x7E9001, 0x7E9000}, 8},
    {"DEC dp to zero", Width::m8x8, {0xC6, 0x10}, 0, 0, 0x01, 0x00, 0, 0, 1, 0, {0x10}, 5},
    {"DEC abs 16-bit below zero", Width::m16x16, {0xCE, 0x00, 0x90}, 0, 0, 0x0000, 0xFFFF, 0, 1, 0, 0,
     {0x7E9001, 0x7E9000}, 8},
    {"TSB dp sets bits, Z from the old AND", Width::m8x8, {0x04, 0x10}, 0x0F, 0, 0x30, 0x3F, 0, 0, 1, 0, {0x10}, 5},
    {"TRB abs 16-bit", Width::m16x16, {0x1C, 0x00, 0x90}, 0x00FF, 0, 0x1234, 0x1200, 0, 0, 0, 0,
     {0x7E9001, 0x7E9000}, 8},
};

TEST_F(CpuFixture, ReadModifyWriteResultsFlagsOrderAndCycles)
{
    for (const ModifyCase& test : modify_cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        set_width(test.width);
        cpu.a = test.a;
        cpu.x = test.x;
        cpu.c = test.c_in;
        cpu.dbr = 0x7E;
        // Rebuilds the target address from the code bytes. A two-byte instruction is direct page
        // with D zero, e.g. 0x0F + 1 = 0x10 for "LSR dp,X". A three-byte one is absolute in bank
        // $7E, e.g. 0x7E9000 + 2 for "ROL abs,X". No wrap is modelled, and no case needs one.
        uint32_t target = test.code.size() == 2 ? uint32_t(test.code[1] + test.x)
                                                : (0x7E0000 | uint32_t(test.code[1] | test.code[2] << 8)) + test.x;
        poke16(target, test.initial);
        place_code(bus, cpu, test.code);
        EXPECT_EQ(step(), test.cycles);
        // 8-bit cases compare only the target byte. The write list checked below is what shows the
        // byte above stays untouched.
        uint16_t got = test.width == Width::m16x16 ? uint16_t(at(target) | at(target + 1) << 8) : at(target);
        EXPECT_EQ(got, test.expected);
        EXPECT_EQ(cpu.n, test.n);
        EXPECT_EQ(cpu.z, test.z);
        EXPECT_EQ(cpu.c, test.c);
        EXPECT_EQ(bus.writes, test.writes);
    }
}

TEST_F(CpuFixture, AccumulatorShiftsKeepTheHiddenHighByte)
{
    // The high byte 0xAB is a marker that the low-byte operations must keep. ASL gives 0xAB02,
    // then ROR moves carry 1 back into bit 7 for 0xAB81.
    cpu.a = 0xAB81;
    code(0x008000, {0x0A, 0x6A, 0x1A, 0x3A});
    EXPECT_EQ(step(), 2);  // ASL A
    EXPECT_EQ(cpu.a, 0xAB02);
    EXPECT_EQ(cpu.c, 1);
    step();  // ROR A: carry into bit 7
    EXPECT_EQ(cpu.a, 0xAB81);
    EXPECT_EQ(cpu.c, 0);
    EXPECT_EQ(cpu.n, 1);
    // Switches to 16 bits so INC and DEC wrap the full 0xFFFF to 0x0000 and back, not just the low
    // byte.
    set_width(Width::m16x16);
    cpu.a = 0xFFFF;
    step();  // INC A
    EXPECT_EQ(cpu.a, 0x0000);
    EXPECT_EQ(cpu.z, 1);
    step();  // DEC A
    EXPECT_EQ(cpu.a, 0xFFFF);
    EXPECT_EQ(cpu.n, 1);
}

// The short list of cycle and result facts the core is built around.
TEST_F(CpuFixture, DocumentedEdgeCases)
{
    // A cycle-only case: width, dp and x vary, and only the step's return value is checked.
    struct CycleCase {
        const char* name;
        Width width;
        uint16_t dp, x;
        std::vector<uint8_t> code;
        int cycles;
    };
    // With dp 0x0100 the direct page load costs 3; with 0x0101 it costs 4, and 16-bit width adds
    // one more for 5. With an 8-bit index, 0x10FF + 1 = 0x1100 crosses a page and costs 5, against
    // 4 for x = 0. With a 16-bit index both cost 5, so crossing no longer matters.
    const CycleCase cycle_cases[] = {
        {"LDA dp, DL = 0", Width::m8x8, 0x0100, 0, {0xA5, 0x12}, 3},
        {"LDA dp, DL != 0", Width::m8x8, 0x0101, 0, {0xA5, 0x12}, 4},
        {"LDA dp 16-bit, DL != 0", Width::m16x16, 0x0101, 0, {0xA5, 0x12}, 5},
        {"LDA abs,X crossing a page", Width::m8x8, 0, 1, {0xBD, 0xFF, 0x10}, 5},
        {"LDA abs,X within a page", Width::m8x8, 0, 0, {0xBD, 0xFF, 0x10}, 4},
        {"LDA abs,X 16-bit index within a page", Width::m8x16, 0, 0, {0xBD, 0xFF, 0x10}, 5},
        {"LDA abs,X 16-bit index crossing a page", Width::m8x16, 0, 1, {0xBD, 0xFF, 0x10}, 5},
    };
    for (const CycleCase& test : cycle_cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        set_width(test.width);
        cpu.dp = test.dp;
        cpu.x = test.x;
        place_code(bus, cpu, test.code);
        EXPECT_EQ(step(), test.cycles);
    }

    // With a at 0, this three-byte instruction moves exactly one byte, 0x5A from 0x120000 to
    // 0x340000, in seven cycles. a ends at 0xFFFF, pc passes all three bytes, and the bus sees
    // that single write. The read bank matches the third code byte and the write bank the second.
    SetUp();
    set_width(Width::m8x16);
    cpu.a = 0;
    at(0x120000) = 0x5A;
    code(0x008000, {0x54, 0x34, 0x12});
    EXPECT_EQ(step(), 7);
    EXPECT_EQ(cpu.a, 0xFFFF);
    EXPECT_EQ(at(0x340000), 0x5A);
    EXPECT_EQ(cpu.pc, 0x8003);
    EXPECT_EQ(bus.writes.size(), 1u);

    // With sp at 0x0100 in emulation, the one-byte instruction writes 0x0100 and sp becomes
    // 0x01FF, staying in page $01 rather than reaching 0x00FF.
    SetUp();
    set_width(Width::emulation);
    cpu.sp = 0x0100;
    cpu.a = 0x77;
    code(0x008000, {0x48});
    step();
    EXPECT_EQ(bus.writes, std::vector<uint32_t>{0x0100});
    EXPECT_EQ(cpu.sp, 0x01FF);

    // The three-byte instruction costs five cycles and stores its operand word below sp 0x01F0:
    // high byte 0xC2 at 0x01F0, then low byte 0xAE at 0x01EF.
    SetUp();
    cpu.y = 0x55;
    cpu.sp = 0x01F0;
    code(0x008000, {0xF4, 0xAE, 0xC2});
    EXPECT_EQ(step(), 5);
    EXPECT_EQ(cpu.y, 0);
    EXPECT_EQ(at(0x01F0), 0xC2);
    EXPECT_EQ(at(0x01EF), 0xAE);
    cpu.y = 0x55;
    code(0x008000, {0xF4, 0xAF, 0xC2});
    step();
    EXPECT_EQ(cpu.y, 0x55);
}

// An immediate ADC or SBC with its own decimal and carry-in settings. The result, c and v are
// checked after one step, and Z is derived from expected.
struct ArithmeticCase {
    const char* name;
    Width width;
    uint8_t opcode;  // immediate ADC ($69) or SBC ($E9)
    uint8_t decimal;
    uint16_t a, operand;
    uint8_t c_in;
    uint16_t expected;
    uint8_t c, v;
};

// Decimal traces: 0x58 + 0x46 + 1 is 105, giving 0x05 with carry. 0x1234 + 0x5678 + 1 = 0x6913.
// 0x32 - 0x02 with carry clear takes one more, giving 0x29. 0x0000 - 0x0001 wraps to 0x9999 with
// carry cleared as the borrow. In binary, 0x7F + 0x01 = 0x80 sets V because two positives gave a
// negative.
const ArithmeticCase arithmetic_cases[] = {
    {"binary ADC signed overflow", Width::m8x8, 0x69, 0, 0x7F, 0x01, 0, 0x80, 0, 1},
    {"binary ADC carry out", Width::m8x8, 0x69, 0, 0xFF, 0x01, 0, 0x00, 1, 0},
    {"binary ADC 16-bit overflow", Width::m16x16, 0x69, 0, 0x7FFF, 0x0001, 0, 0x8000, 0, 1},
    {"binary SBC borrow", Width::m8x8, 0xE9, 0, 0x00, 0x01, 1, 0xFF, 0, 0},
    {"binary SBC 16-bit overflow", Width::m16x16, 0xE9, 0, 0x8000, 0x0001, 1, 0x7FFF, 1, 1},
    {"decimal ADC takes V from the sum before the top digit is adjusted", Width::m8x8, 0x69, 1, 0x58, 0x46, 1, 0x05, 1,
     1},
    {"decimal ADC plain", Width::m8x8, 0x69, 1, 0x12, 0x34, 0, 0x46, 0, 0},
    {"decimal ADC low digit carries", Width::m8x8, 0x69, 1, 0x09, 0x01, 0, 0x10, 0, 0},
    {"decimal ADC wraps to zero with carry", Width::m8x8, 0x69, 1, 0x99, 0x01, 0, 0x00, 1, 0},
    {"decimal ADC 16-bit digit carry", Width::m16x16, 0x69, 1, 0x0999, 0x0001, 0, 0x1000, 0, 0},
    {"decimal ADC 16-bit wrap", Width::m16x16, 0x69, 1, 0x9999, 0x0001, 0, 0x0000, 1, 0},
    {"decimal ADC 16-bit sums digit by digit", Width::m16x16, 0x69, 1, 0x1234, 0x5678, 1, 0x6913, 0, 0},
    {"decimal SBC borrow", Width::m8x8, 0xE9, 1, 0x00, 0x01, 1, 0x99, 0, 0},
    {"decimal SBC plain", Width::m8x8, 0xE9, 1, 0x46, 0x12, 1, 0x34, 1, 0},
    {"decimal SBC digit borrow", Width::m8x8, 0xE9, 1, 0x40, 0x13, 1, 0x27, 1, 0},
    {"decimal SBC carry clear takes one more", Width::m8x8, 0xE9, 1, 0x32, 0x02, 0, 0x29, 1, 0},
    {"decimal SBC 16-bit", Width::m16x16, 0xE9, 1, 0x1000, 0x0001, 1, 0x0999, 1, 0},
    {"decimal SBC 16-bit borrow", Width::m16x16, 0xE9, 1, 0x0000, 0x0001, 1, 0x9999, 0, 0},
};

TEST_F(CpuFixture, BinaryAndDecimalArithmetic)
{
    for (const ArithmeticCase& test : arithmetic_cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        set_width(test.width);
        cpu.d = test.decimal;
        cpu.c = test.c_in;
        cpu.a = test.a;
        bool wide = test.width == Width::m16x16;
        // Operand bytes go low then high. The 8-bit form sends only the low byte, and the high
        // byte is 0 in every 8-bit case anyway.
        if (wide) code(0x008000, {test.opcode, uint8_t(test.operand), uint8_t(test.operand >> 8)});
        else code(0x008000, {test.opcode, uint8_t(test.operand)});
        // Only m16x16 counts as wide, so the third byte costs one extra cycle: 3 against 2.
        EXPECT_EQ(step(), wide ? 3 : 2);
        EXPECT_EQ(cpu.a, test.expected);
        EXPECT_EQ(cpu.c, test.c);
        EXPECT_EQ(cpu.v, test.v);
        // Z has no column of its own. It must match whether expected is 0, e.g. decimal 0x99 +
        // 0x01 giving 0x00.
        EXPECT_EQ(cpu.z, test.expected == 0);
    }
}

// A compare or BIT case. word_at_10 is stored at 0x000010, where the dp form with operand 0x10
// reads it while D is 0.
struct FlagCase {
    const char* name;
    Width width;
    uint16_t a, x;
    std::vector<uint8_t> code;  // at $00:8000, D $0000
    uint16_t word_at_10;
    int cycles;
    uint8_t n, v, z, c;  // N, V, Z and C start clear
};

// CMP of 0x40 against 0x41 gives 0xFF, so N is 1 and C is clear as a borrow. CPX of equal values
// sets Z and C. BIT immediate ANDs 0x0001 with 0xC000 to 0 and sets Z only, though bits 15 and 14
// are set. BIT dp reads 0x4001: V is 1 and N is 0, and Z is 0 because 0x4001 AND 0x0001 is 1.
const FlagCase flag_cases[] = {
    {"CMP immediate below the operand", Width::m8x8, 0x40, 0, {0xC9, 0x41}, 0, 2, 1, 0, 0, 0},
    {"CPX immediate 16-bit equal", Width::m16x16, 0, 0x1234, {0xE0, 0x34, 0x12}, 0, 3, 0, 0, 1, 1},
    {"BIT immediate touches only Z", Width::m16x16, 0x0001, 0, {0x89, 0x00, 0xC0}, 0, 3, 0, 0, 1, 0},
    {"BIT dp copies bits 15 and 14 into N and V", Width::m16x16, 0x0001, 0, {0x24, 0x10}, 0x4001, 4, 0, 1, 0, 0},
};

TEST_F(CpuFixture, CompareAndBitTests)
{
    for (const FlagCase& test : flag_cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        set_width(test.width);
        cpu.a = test.a;
        cpu.x = test.x;
        poke16(0x000010, test.word_at_10);
        place_code(bus, cpu, test.code);
        EXPECT_EQ(step(), test.cycles);
        EXPECT_EQ(cpu.n, test.n);
        EXPECT_EQ(cpu.v, test.v);
        EXPECT_EQ(cpu.z, test.z);
        EXPECT_EQ(cpu.c, test.c);
    }
}

TEST_F(CpuFixture, TransfersFollowTheDestinationWidth)
{
    set_width(Width::m8x16);
    // The steps run in sequence on shared state. 0xAB80 has bit 15 set for N after TAX, and its
    // 0xAB high byte later shows which transfers keep or replace it.
    cpu.a = 0xAB80;
    code(0x008000, {0xAA, 0x8A, 0xEB, 0x5B, 0x7B});
    step();  // TAX: 16-bit index takes all of C
    EXPECT_EQ(cpu.x, 0xAB80);
    EXPECT_EQ(cpu.n, 1);
    // x is replaced so TXA carries a distinct low byte, 0x34, under the kept 0xAB.
    cpu.x = 0x1234;
    step();  // TXA: 8-bit accumulator keeps B
    EXPECT_EQ(cpu.a, 0xAB34);
    step();  // XBA: flags from the new low byte
    EXPECT_EQ(cpu.a, 0x34AB);
    EXPECT_EQ(cpu.n, 1);
    EXPECT_EQ(cpu.z, 0);
    step();  // TCD: all 16 bits whatever M is
    EXPECT_EQ(cpu.dp, 0x34AB);
    // a is cleared so TDC must bring back all of 0x34AB.
    cpu.a = 0;
    step();  // TDC
    EXPECT_EQ(cpu.a, 0x34AB);

    // TCS: native copies all 16 bits with an 8-bit accumulator, emulation keeps page 1.
    SetUp();
    // 0x2345 goes to sp whole, and the second opcode copies it back into a after a is cleared.
    cpu.a = 0x2345;
    code(0x008000, {0x1B, 0x3B});
    step();
    EXPECT_EQ(cpu.sp, 0x2345);
    cpu.a = 0;
    step();
    EXPECT_EQ(cpu.a, 0x2345);
    SetUp();
    set_width(Width::emulation);
    // In emulation only the low byte 0x45 reaches sp, giving 0x0145. x = 0x66 then gives 0x0166,
    // and the reverse copy into a cleared x returns 0x66.
    cpu.a = 0x2345;
    cpu.x = 0x66;
    code(0x008000, {0x1B, 0x9A, 0xBA});
    step();
    EXPECT_EQ(cpu.sp, 0x0145);
    step();
    EXPECT_EQ(cpu.sp, 0x0166);
    cpu.x = 0;
    step();  // TSX: 8-bit index takes the low byte
    EXPECT_EQ(cpu.x, 0x66);
}

TEST_F(CpuFixture, StatusWritesObeyEmulationAndIndexWidth)
{
    // In emulation the two-byte instruction with operand 0x30 takes three cycles yet leaves mf and
    // xf at 1.
    set_width(Width::emulation);
    code(0x008000, {0xC2, 0x30});
    EXPECT_EQ(step(), 3);
    EXPECT_EQ(cpu.mf, 1);
    EXPECT_EQ(cpu.xf, 1);

    SetUp();
    set_width(Width::m16x16);
    cpu.x = 0x1234;
    cpu.y = 0xABCD;
    // From m16x16, operand 0x10 narrows x and y, dropping their high bytes: 0x1234 becomes 0x34
    // and 0xABCD becomes 0xCD.
    code(0x008000, {0xE2, 0x10});
    step();
    EXPECT_EQ(cpu.x, 0x34);
    EXPECT_EQ(cpu.y, 0xCD);

    // PLP in emulation mode cannot clear M and X.
    SetUp();
    set_width(Width::emulation);
    cpu.sp = 0x01F0;
    // The pulled byte sits at sp + 1 = 0x01F1 and is zero, so the 0x30 left in the status byte
    // comes only from bits that emulation keeps set.
    at(0x01F1) = 0x00;
    code(0x008000, {0x28});
    EXPECT_EQ(step(), 4);
    EXPECT_EQ(cpu_status_byte(cpu), 0x30);
}

// An XCE case: width and c_in go in, and e and c come out. The test also asserts mf and xf at 1
// for every case.
struct XceCase {
    const char* name;
    Width width;
    uint8_t c_in;
    uint16_t x, y, sp;
    uint8_t e, c;
    uint16_t x_after, y_after, sp_after;
};

// Going into emulation, 0x1234 and 0x5678 keep only 0x34 and 0x78, and sp 0x1FF0 drops to page $01
// as 0x01F0. Coming out, carry takes the old e of 1 and the 8-bit values stay as they were.
const XceCase xce_cases[] = {
    {"into emulation: 8-bit registers, S in page 1", Width::m16x16, 1, 0x1234, 0x5678, 0x1FF0, 1, 0, 0x34, 0x78,
     0x01F0},
    {"out of emulation keeps 8-bit registers and sets carry", Width::emulation, 0, 0x34, 0x78, 0x01F0, 0, 1, 0x34,
     0x78, 0x01F0},
};

TEST_F(CpuFixture, XceSwapsCarryAndEmulation)
{
    for (const XceCase& test : xce_cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        set_width(test.width);
        cpu.c = test.c_in;
        cpu.x = test.x;
        cpu.y = test.y;
        cpu.sp = test.sp;
        code(0x008000, {0xFB});
        EXPECT_EQ(step(), 2);
        EXPECT_EQ(cpu.e, test.e);
        EXPECT_EQ(cpu.c, test.c);
        EXPECT_EQ(cpu.mf, 1);
        EXPECT_EQ(cpu.xf, 1);
        EXPECT_EQ(cpu.x, test.x_after);
        EXPECT_EQ(cpu.y, test.y_after);
        EXPECT_EQ(cpu.sp, test.sp_after);
    }
}

// One reference row: the opcode from hex column 0, base cycles from decimal column 7, and the
// space-separated adjustment tokens from column 8.
struct ReferenceRow {
    int opcode;
    int base;  // -1: block move
    std::string adjustments;
};

std::vector<ReferenceRow> read_reference()
{
    std::vector<ReferenceRow> rows;
    // If the file cannot be opened, getline fails at once and an empty vector comes back, which
    // the 256-row assertion in the test then rejects.
    std::ifstream file(CORVANE_SHARED_DIR "/reference/65816-opcodes.tsv");
    std::string line;
    bool header_seen = false;
    while (std::getline(file, line)) {
        // Blank and '#' lines are skipped everywhere. The first other line is the header and is
        // dropped.
        if (line.empty() || line[0] == '#') continue;
        if (!header_seen) {
            header_seen = true;
            continue;
        }
        std::vector<std::string> columns;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) columns.push_back(field);
        // Padding to ten columns makes a short row yield empty strings for columns 7 and 8 instead
        // of indexing past the end.
        columns.resize(10);
        // std::stoi throws on a non-numeric opcode or base, failing the test. An empty base column
        // becomes -1, the block move marker.
        rows.push_back({std::stoi(columns[0], nullptr, 16), columns[7].empty() ? -1 : std::stoi(columns[7]), columns[8]});
    }
    return rows;
}

bool has(const ReferenceRow& row, const char* token)
{
    // Pads both the list and the token with spaces so only whole tokens match: " m0+1 dl+1 "
    // contains " dl+1 ", but "m0+1" is not found inside "m0+12".
    return (" " + row.adjustments + " ").find(std::string(" ") + token + " ") != std::string::npos;
}

// Every opcode's extra-cycle rules against the published table: each register
// width and a non-zero DL run the instruction once with zero operands (no page
// crossing, branches not taken).
TEST_F(CpuFixture, ExtraCycleRulesMatchTheReferenceTable)
{
    std::vector<ReferenceRow> rows = read_reference();
    // One row per opcode value. A short or long table stops the test before any opcode runs.
    ASSERT_EQ(rows.size(), 256u);
    struct Config {
        const char* name;
        Width width;
        uint16_t dp;
    };
    // m16, x16 and DL != 0 each differ from m8x8 in one way, so each adjustment token is exercised
    // on its own.
    const Config configs[] = {{"m8x8", Width::m8x8, 0},
                              {"m16", Width::m16x8, 0},
                              {"x16", Width::m8x16, 0},
                              {"DL != 0", Width::m8x8, 0x0001},
                              {"emulation", Width::emulation, 0}};
    for (const ReferenceRow& row : rows) {
        // The core's own base table must match the reference, with block moves at 7. This runs
        // once per row, outside the config loop.
        EXPECT_EQ(int(cpu_base_cycles[row.opcode]), row.base < 0 ? 7 : row.base) << std::hex << row.opcode;
        for (const Config& config : configs) {
            SCOPED_TRACE(testing::Message() << "opcode " << std::hex << row.opcode << " " << config.name);
            SetUp();
            // Zeroing bank 0 makes every operand byte after the opcode read 0, so direct page and
            // absolute addresses are 0 and no page is crossed.
            std::fill(bus.memory.begin(), bus.memory.begin() + 0x10000, 0);
            set_width(config.width);
            cpu.dp = config.dp;
            cpu.x = cpu.y = 0;
            if (!cpu.e) cpu.sp = 0x1F00;
            switch (row.opcode) {  // flags that leave the conditional branches untaken
            case 0x10: cpu.n = 1; break;
            case 0x50: cpu.v = 1; break;
            case 0x90: cpu.c = 1; break;
            case 0xD0: cpu.z = 1; break;
            }
            // Only the opcode byte is written; its operands come from the zeroed memory after it.
            code(0x008000, {uint8_t(row.opcode)});
            int expected = row.base < 0 ? 7 : row.base;
            bool native = !cpu.e;
            // Example: a row with base 3 and tokens "m0+1 dl+1" expects 3 under m8x8 and
            // emulation, and 4 under m16 and DL != 0. m0+2 takes precedence over m0+1, while x0+1
            // and idx+1 add together through bool-to-int.
            if (has(row, "native+1") && native) expected++;
            if (config.width == Width::m16x8) expected += has(row, "m0+2") ? 2 : has(row, "m0+1") ? 1 : 0;
            if (config.width == Width::m8x16) expected += has(row, "x0+1") + has(row, "idx+1");
            // Only dp's low byte counts, so 0x0001 triggers dl+1 while 0x0100 would not.
            if (config.dp & 0xFF) expected += has(row, "dl+1");
            EXPECT_EQ(step(), expected);
        }
    }
}

}  // namespace
