// The SA-1 board from a cartridge of our own (tests/asm/sa1_board.s): both
// CPUs run their half of each scenario; the expected values follow the SA-1's
// documented behaviour, worked out here by hand or by a planar converter.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "coproc/sa1/sa1.h"
#include "guest/scheduler.h"
#include "machine/cartridge.h"

namespace {

class Sa1Board : public ::testing::Test {
protected:
    Machine* machine = nullptr;

    void boot(int scenario, int frames) {
        std::ifstream file(std::string(CORVANE_ASM_DIR) + "/sa1_board.sfc", std::ios::binary);
        ASSERT_TRUE(file);
        const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        machine = machine_setup(rom.data(), rom.size());
        ASSERT_NE(machine, nullptr);
        ASSERT_EQ(machine->cart->board_type, kBoardSa1);
        main_wram[0x20] = uint8_t(scenario);
        run(frames);
    }
    void run(int frames) {
        for (int n = 0; n < frames; n++) run_guest_frame(0);
    }
    Sa1& sa1() { return *static_cast<Sa1*>(machine->cart->coprocessor); }
    uint8_t iram(unsigned at) { return sa1().iram[at]; }
    uint32_t iram32(unsigned at) {
        return iram(at) | iram(at + 1) << 8 | iram(at + 2) << 16 | uint32_t(iram(at + 3)) << 24;
    }
    uint16_t iram16(unsigned at) { return uint16_t(iram(at) | iram(at + 1) << 8); }
};

// One 8-pixel row as SNES bitplanes, written into a character of `depth` bits per pixel.
void planar_row(std::vector<uint8_t>& character, unsigned line, const uint8_t pixels[8], unsigned depth) {
    for (unsigned plane = 0; plane < depth; plane++) {
        uint8_t bits = 0;
        for (unsigned i = 0; i < 8; i++) bits |= uint8_t(((pixels[i] >> plane) & 1) << (7 - i));
        character[line * 2 + (plane / 2) * 16 + (plane & 1)] = bits;
    }
}

TEST_F(Sa1Board, TheMappingRegistersPickTheRomBlocks) {
    boot(0, 3);
    EXPECT_EQ(main_wram[0x1000], 0xB3);  // CXB $83: $00:8000 from $300000
    EXPECT_EQ(main_wram[0x1001], 0x78);  // CXB $03, mapping bit clear: offset 0 (SEI)
    EXPECT_EQ(main_wram[0x1002], 0xB2);  // DXB $82: $20:8000 from $200000
    EXPECT_EQ(main_wram[0x1003], 0xB1);  // FXB 1: $F0:0000 from $100000
    EXPECT_EQ(main_wram[0x1004], 0xB1);  // EXB $81: $80:8000 from $100000
}

TEST_F(Sa1Board, TheArithmeticUnitMultipliesDividesAndSums) {
    boot(1, 4);
    ASSERT_EQ(iram(0xFF), 1);
    EXPECT_EQ(iram32(0x100), 0xFFFFFFEBu);  // -3 * 7
    EXPECT_EQ(iram32(0x104), 0x40000000u);  // -32768 * -32768
    EXPECT_EQ(iram16(0x108), 0xFFFC);       // -7 / 2: quotient -4
    EXPECT_EQ(iram16(0x10A), 1);            //         remainder 1
    EXPECT_EQ(iram16(0x10C), 0xD555);       // -32768 / 3: quotient -10923
    EXPECT_EQ(iram16(0x10E), 1);
    EXPECT_EQ(iram16(0x110), 14);           // 100 / 7
    EXPECT_EQ(iram16(0x112), 2);
    EXPECT_EQ(iram32(0x114), 0u);           // by zero
    EXPECT_EQ(iram32(0x118), 18u);          // 3 * -4 + 5 * 6
    EXPECT_EQ(iram(0x11C), 0);
    EXPECT_EQ(iram(0x11D), 0);              // no overflow
    EXPECT_EQ(iram32(0x120), 0xFFFFFFAEu);  // ... + -1 * 100 = -82 in 40 bits
    EXPECT_EQ(iram(0x124), 0xFF);
    EXPECT_EQ(iram(0x125), 0);
}

TEST_F(Sa1Board, TheBitmapViewPacksPixelsIntoBwRam) {
    boot(2, 4);
    ASSERT_EQ(iram(0xFF), 1);
    EXPECT_EQ(iram(0x200), 0x0A);  // pixel 1 read back at 4 bits
    EXPECT_EQ(iram(0x201), 0xA5);  // two 4-bit pixels, the first in the low nibble
    EXPECT_EQ(iram(0x202), 0x39);  // four 2-bit pixels 1, 2, 3, 0
    EXPECT_EQ(iram(0x203), 0x03);
    EXPECT_EQ(iram(0x204), 0x03);  // bitmap window block 1: pixel $2000 is byte $800
    EXPECT_EQ(iram(0x205), 0x77);  // byte window block 1 is BW-RAM $2000
}

TEST_F(Sa1Board, DmaAndBothCharacterConversionsWritePlanarTiles) {
    boot(3, 6);
    ASSERT_EQ(iram(0xFF), 1);
    const uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 15, 14, 13, 12, 11, 10, 9, 0};
    for (unsigned i = 0; i < 16; i++) EXPECT_EQ(iram(0x300 + i), pixels[i]) << "normal DMA byte " << i;

    std::vector<uint8_t> rows(32, 0);
    planar_row(rows, 0, pixels, 4);
    planar_row(rows, 1, pixels + 8, 4);
    for (unsigned line = 0; line < 2; line++) {
        for (unsigned plane = 0; plane < 4; plane++) {
            const unsigned at = line * 2 + (plane / 2) * 16 + (plane & 1);
            EXPECT_EQ(iram(0x400 + at), rows[at]) << "conversion 2 line " << line << " plane " << plane;
        }
    }

    // Conversion 1: an 8 x 8 bitmap of 4-bit pixels (left pixel in the low nibble).
    const uint8_t bitmap[32] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45,
                                0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5,
                                0x96, 0x87, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::vector<uint8_t> character(32, 0);
    for (unsigned line = 0; line < 8; line++) {
        uint8_t row[8];
        for (unsigned x = 0; x < 8; x++) row[x] = uint8_t(bitmap[line * 4 + x / 2] >> ((x & 1) * 4) & 15);
        planar_row(character, line, row, 4);
    }
    for (unsigned i = 0; i < 32; i++) EXPECT_EQ(main_wram[0x1100 + i], character[i]) << "conversion 1 byte " << i;
    EXPECT_EQ(main_wram[0x1120], 0x10);  // after the conversion ends the CPU reads the bitmap again
}

TEST_F(Sa1Board, TheHTimerInterruptsOncePerLine) {
    boot(4, 3);
    const uint16_t before = iram16(0x80);
    run(4);
    const int per_frame = (iram16(0x80) - before) / 4;
    EXPECT_GE(per_frame, 261);
    EXPECT_LE(per_frame, 263);
}

TEST_F(Sa1Board, TheHvTimerInterruptsOncePerFrameAtItsLine) {
    boot(6, 3);
    const uint16_t before = iram16(0x80);
    run(5);
    EXPECT_EQ(iram16(0x80) - before, 5);
    EXPECT_EQ(iram16(0x92), 100);           // V latched in the handler
    EXPECT_GE(iram16(0x90), 50);            // H (dots) shortly after dot 50
    EXPECT_LT(iram16(0x90), 90);
}

TEST_F(Sa1Board, InterruptsGoBothWaysAndTheNmiIsTakenOnItsEdge) {
    boot(5, 8);
    EXPECT_EQ(main_wram[0x1020], 1);  // the CPU's sequence finished
    EXPECT_EQ(iram(0x82), 3);         // IRQs the SA-1 took from the CPU
    EXPECT_EQ(iram(0x84), 2);         // NMIs: once each, though the pending stays set a while
    EXPECT_EQ(main_wram[0x1010], 3);  // IRQs back to the CPU, through the vector override
    EXPECT_EQ(main_wram[0x1011], 0);  // never through the CPU's own vector
}

TEST_F(Sa1Board, InEmulationModeTheSa1ReturnsFromEachInterrupt) {
    boot(7, 8);
    EXPECT_EQ(iram(0x82), 3);
    EXPECT_EQ(main_wram[0x1010], 3);
    const uint8_t loops = iram(0x88);
    run(1);
    EXPECT_NE(iram(0x88), loops);  // the main loop runs on after the handlers' RTI
}

}  // namespace
