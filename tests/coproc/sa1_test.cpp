// The SA-1 record on its own: reset and release, BW-RAM protection and map, the bit
// reader, the clock's bounds and the save-state block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "coproc/sa1/sa1.h"
#include "persist/state_stream.h"

namespace {

class Sa1Test : public ::testing::Test {
protected:
    std::vector<uint8_t> rom = std::vector<uint8_t>(1 << 20, 0xEA);  // NOPs
    std::vector<uint8_t> bwram = std::vector<uint8_t>(1 << 16, 0);
    Sa1* sa1 = nullptr;

    void SetUp() override {
        // Reset at $00:8000 (file offset 0) runs into an endless BRA.
        rom[0x0000] = 0x80;
        rom[0x0001] = 0xFE;
        sa1 = sa1_create(rom.data(), uint32_t(rom.size()), bwram.data(), uint32_t(bwram.size()));
    }
    void TearDown() override { sa1_destroy(sa1); }

    void release_at(uint16_t pc) {
        sa1_cpu_write(*sa1, 0x00, 0x2203, uint8_t(pc));
        sa1_cpu_write(*sa1, 0x00, 0x2204, uint8_t(pc >> 8));
        sa1_cpu_write(*sa1, 0x00, 0x2200, 0x00);
    }
};

TEST_F(Sa1Test, HeldInResetUntilTheCpuReleasesItThenStartsAtCrv) {
    sa1_sync(*sa1, 100000, 0);
    EXPECT_EQ(sa1->instructions, 0u);
    EXPECT_EQ(sa1->time, 100000u);
    release_at(0x8000);
    EXPECT_EQ(sa1->core.pc, 0x8000);
    sa1_sync(*sa1, 100100, 0);
    EXPECT_GT(sa1->instructions, 0u);
    EXPECT_EQ(sa1->core.pc, 0x8000);  // BRA to itself
}

TEST_F(Sa1Test, BwRamBelowTheProtectedAreaNeedsAWriteEnable) {
    sa1_cpu_write(*sa1, 0x00, 0x2228, 0x00);  // BWPA 0: 256 bytes
    sa1_cpu_write(*sa1, 0x40, 0x00FF, 0x11);
    sa1_cpu_write(*sa1, 0x40, 0x0100, 0x22);
    EXPECT_EQ(bwram[0xFF], 0);
    EXPECT_EQ(bwram[0x100], 0x22);
    sa1_write(*sa1, 0x4000FF, 0x33);  // the SA-1 side obeys it too
    EXPECT_EQ(bwram[0xFF], 0);
    sa1_write(*sa1, 0x002227, 0x80);  // CBWE lifts it for both sides
    sa1_cpu_write(*sa1, 0x40, 0x00FF, 0x44);
    EXPECT_EQ(bwram[0xFF], 0x44);
}

// The SA-1 finds linear BW-RAM in banks $40-$5F; the CPU only in $40-$4F.
// (The shared SA-1 RAM protection ROM reads $50:0000 and $5C:0000 from both.)
TEST_F(Sa1Test, TheSa1SeesBwRamInBanks50To5FToo) {
    bwram[0x0123] = 0x5A;
    for (uint32_t bank : {0x50u, 0x5Cu, 0x5Fu}) {
        EXPECT_EQ(sa1_read(*sa1, bank << 16 | 0x0123), 0x5A) << bank;
        EXPECT_EQ(sa1_cpu_read(*sa1, uint8_t(bank), 0x0123, 0xEE), 0xEE) << bank;
    }
    sa1_write(*sa1, 0x002227, 0x80);
    sa1_write(*sa1, 0x510200, 0x77);  // bank $51: the second 64 KiB, mirrored by the 64 KiB RAM
    EXPECT_EQ(bwram[0x0200], 0x77);
    sa1_read(*sa1, 0x500123);
    EXPECT_EQ(sa1_read(*sa1, 0x700456), 0x5A) << "nothing at $70: the open bus";
}

TEST_F(Sa1Test, WithoutAutoIncrementEachVbdWriteMovesTheBitPointer) {
    rom[0x1000] = 0xA5;
    rom[0x1001] = 0x5A;
    rom[0x1002] = 0xFF;
    sa1_write(*sa1, 0x002259, 0x00);
    sa1_write(*sa1, 0x00225A, 0x90);
    sa1_write(*sa1, 0x00225B, 0x00);  // VDA $00:9000 = ROM $1000
    EXPECT_EQ(sa1_read(*sa1, 0x00230C), 0xA5);
    EXPECT_EQ(sa1_read(*sa1, 0x00230D), 0x5A);
    sa1_write(*sa1, 0x002258, 0x04);  // 4 bits, no auto-increment: moves now
    EXPECT_EQ(sa1_read(*sa1, 0x00230C), 0xAA);
    sa1_write(*sa1, 0x002258, 0x04);
    EXPECT_EQ(sa1_read(*sa1, 0x00230C), 0x5A);
    sa1_write(*sa1, 0x002258, 0x84);  // auto-increment: the high byte read moves it
    EXPECT_EQ(sa1_read(*sa1, 0x00230D), 0xFF);
    EXPECT_EQ(sa1_read(*sa1, 0x00230C), 0xF5);
}

TEST_F(Sa1Test, EachCatchUpIsBoundedAndResyncForgetsTheDebt) {
    release_at(0x8000);
    sa1_sync(*sa1, 60ull * 357368 * 60, 0);  // an hour behind
    EXPECT_EQ(sa1->instructions, 2000000u);
    sa1_resync(*sa1, 5000);
    sa1_sync(*sa1, 5006, 0);
    EXPECT_EQ(sa1->instructions, 2000001u);
    EXPECT_GE(sa1->time, 5006u);
}

TEST_F(Sa1Test, TheStateBlockHasItsFixedSizeRoundTripsAndMasksIndexes) {
    release_at(0x8000);
    sa1_sync(*sa1, 1000, 0);
    sa1->iram[7] = 0x77;
    sa1->mmc[2] = 0x85;
    StateStream counter = StateStream::memory_writer(nullptr, 0);
    sa1_state(*sa1, counter);
    ASSERT_EQ(counter.position(), kSa1StateBytes);
    ASSERT_EQ(kSa1StateBytes, 2242u);

    std::vector<uint8_t> block(kSa1StateBytes);
    StateStream writer = StateStream::memory_writer(block.data(), block.size());
    sa1_state(*sa1, writer);
    ASSERT_TRUE(writer.ok());
    Sa1* copy = sa1_create(rom.data(), uint32_t(rom.size()), bwram.data(), uint32_t(bwram.size()));
    StateStream reader = StateStream::memory_reader(block.data(), block.size());
    sa1_state(*copy, reader);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(copy->iram[7], 0x77);
    EXPECT_EQ(copy->mmc[2], 0x85);
    EXPECT_EQ(copy->core.pc, sa1->core.pc);
    EXPECT_EQ(copy->time, sa1->time);
    std::vector<uint8_t> again(kSa1StateBytes);
    StateStream rewriter = StateStream::memory_writer(again.data(), again.size());
    sa1_state(*copy, rewriter);
    EXPECT_EQ(again, block);

    std::vector<uint8_t> hostile(kSa1StateBytes, 0xFF);
    StateStream hostile_reader = StateStream::memory_reader(hostile.data(), hostile.size());
    sa1_state(*copy, hostile_reader);
    EXPECT_EQ(copy->mmc[0], 0x87);
    EXPECT_EQ(copy->bwpa, 0x0F);
    EXPECT_LE(copy->vlen, 16);
    EXPECT_LT(copy->h, 2048u);
    EXPECT_LT(copy->v, 512u);
    sa1_resync(*copy, 0);
    sa1_sync(*copy, 20000, 0);  // runs without leaving its memories
    sa1_destroy(copy);
}

}  // namespace
