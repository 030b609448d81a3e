// A program of ours waits for vertical blank with BIT $4210 and reads the
// CPU-side registers; the bits they do not drive must read as the byte the
// data bus last carried, as the console's register documentation lists them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "guest/guest_cpu.h"
#include "guest/scheduler.h"

namespace {

struct Expected {
    const char* read;
    uint16_t at;     // work RAM address of the stored result
    uint8_t mask;
    uint8_t value;
};

// Undriven bits: $4210 bits 4-6, $4211 bits 0-6, $4212 bits 1-5, $4016 bits
// 2-7, $4017 bits 5-7 (2-4 read 1), and every bit of the write-only and
// unused registers. The bus holds the operand's last byte: $42 or $40 for an
// absolute address, the bank byte for a long one.
const Expected kExpected[] = {
    {"BIT $4210 at vertical blank: N, V", 0x10, 0xC0, 0xC0},
    {"LDA $4210", 0x11, 0xFF, 0x42},
    {"LDA $4211", 0x12, 0xFF, 0x42},
    {"BIT $4211: N, V", 0x13, 0xC0, 0x40},
    {"LDA $4212 (H-blank bit cleared)", 0x14, 0xFF, 0x82},
    {"LDA $4016", 0x15, 0xFF, 0x40},
    {"LDA $4017", 0x16, 0xFF, 0x5C},
    {"LDA $4200", 0x17, 0xFF, 0x42},
    {"LDA $420F", 0x18, 0xFF, 0x42},
    {"LDA $430C", 0x19, 0xFF, 0x43},
    {"LDA $004210", 0x1A, 0xFF, 0x02},
    {"LDA $BF4211", 0x1B, 0xFF, 0x3F},
    {"LDA $BF4210", 0x1C, 0xFF, 0x32},
    {"LDA $9F4212 (H-blank bit cleared)", 0x1D, 0xFF, 0x9E},
};

TEST(OpenBus, RegisterReadsKeepTheBusInTheirUndrivenBits) {
    std::ifstream file(CORVANE_ASM_DIR "/open_bus.sfc", std::ios::binary);
    ASSERT_TRUE(file) << "open_bus.sfc not assembled";
    const std::vector<uint8_t> rom{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
    for (int frame = 0; frame < 10 && !main_cpu.stopped; frame++) run_guest_frame(0);
    ASSERT_TRUE(main_cpu.stopped) << "the program did not finish";
    for (const Expected& e : kExpected) EXPECT_EQ(main_wram[e.at] & e.mask, e.value) << e.read;
}

}  // namespace
