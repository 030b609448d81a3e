// The GSU on its own: the cost model, the CPU's window and bus ownership,
// STOP and the IRQ, the run log, syncing and its save-state block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "coproc/superfx/gsu.h"
#include "persist/state_stream.h"

namespace {

class GsuTest : public ::testing::Test {
protected:
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0x01);  // NOPs
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
    Gsu* gsu = nullptr;

    void SetUp() override {
        gsu_run_log_clear();
        gsu = gsu_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()));
    }
    void TearDown() override { gsu_destroy(gsu); }

    // Starts the GSU at PBR:pc the way the cartridge does: sync, then R15 low and high.
    void start(uint16_t pc, uint64_t master = 0) {
        gsu_sync(*gsu, master);
        gsu_write(*gsu, 0x301E, uint8_t(pc), master);
        gsu_write(*gsu, 0x301F, uint8_t(pc >> 8), master);
    }

    // Master cycles one instruction step consumes.
    int64_t step_cost() {
        gsu->credit = 1000;
        gsu_step(*gsu);
        return 1000 - gsu->credit;
    }
};

TEST_F(GsuTest, FetchCostsFollowTheClockSpeedAndTheCache) {
    struct Case {
        uint8_t clsr;
        int64_t rom_fetch, line_fill, cached;
    };
    for (const Case c : {Case{0, 6, 96, 2}, Case{1, 5, 80, 1}}) {
        gsu_reset(*gsu, 0);
        gsu_write(*gsu, 0x3039, c.clsr, 0);
        start(0x8000);  // outside the cache window at CBR 0
        EXPECT_EQ(step_cost(), c.rom_fetch) << int(c.clsr);
        gsu_reset(*gsu, 0);
        gsu_write(*gsu, 0x3039, c.clsr, 0);
        start(0x0000);  // inside the window: the first fetch fills the line
        EXPECT_EQ(step_cost(), c.line_fill) << int(c.clsr);
        EXPECT_EQ(step_cost(), c.cached) << int(c.clsr);
    }
}

TEST_F(GsuTest, ACacheLineWrittenByTheCpuIsValidOnceItsLastByteLands) {
    for (uint16_t i = 0; i < 15; i++) gsu_write(*gsu, uint16_t(0x3100 + i), 0x01, 0);
    EXPECT_EQ(gsu->cache_valid, 0u);
    gsu_write(*gsu, 0x310F, 0x00, 0);  // STOP
    EXPECT_EQ(gsu->cache_valid, 1u);
    EXPECT_EQ(gsu_read(*gsu, 0x310F), 0x00);
    start(0x0000);
    EXPECT_EQ(step_cost(), 2);  // a cached opcode at CLSR 0
}

TEST_F(GsuTest, TheCpuSeesRamAndRomOnlyWhileTheGsuDoesNotOwnThem) {
    ram[0] = 0x5A;
    rom[0x7FEE] = 0x34;
    gsu_write(*gsu, 0x303A, kGsuScmrRan | kGsuScmrRon, 0);
    EXPECT_EQ(gsu_cpu_ram_read(*gsu, 0, 0xC3), 0x5A);
    EXPECT_EQ(gsu_cpu_rom_read(*gsu, 0x7FEE), 0x34);
    start(0x8000);
    EXPECT_EQ(gsu_cpu_ram_read(*gsu, 0, 0xC3), 0xC3);        // the bus value
    EXPECT_EQ(gsu_cpu_rom_read(*gsu, 0x7FEE), 12);          // IRQ vector low byte of the pattern
    EXPECT_EQ(gsu_cpu_rom_read(*gsu, 0x7FEF), 1);
    gsu_write(*gsu, 0x303A, 0, 0);
    EXPECT_EQ(gsu_cpu_ram_read(*gsu, 0, 0xC3), 0x5A);
}

TEST_F(GsuTest, StopRaisesTheIrqUnlessMaskedAndReadingSfrHighClearsIt) {
    rom[0] = 0x00;  // STOP at $8000
    start(0x8000);
    gsu_sync(*gsu, 1000);
    EXPECT_FALSE(gsu->go);
    EXPECT_TRUE(gsu_irq(*gsu));
    EXPECT_EQ(gsu_read(*gsu, 0x3031), 0x80);
    EXPECT_FALSE(gsu_irq(*gsu));
    EXPECT_EQ(gsu_read(*gsu, 0x3031), 0x00);
    gsu_write(*gsu, 0x3037, 0x80, 1000);  // IRQ masked
    start(0x8000, 1000);
    gsu_sync(*gsu, 2000);
    EXPECT_FALSE(gsu->go);
    EXPECT_FALSE(gsu_irq(*gsu));
}

TEST_F(GsuTest, TheRunLogKeepsAnOpenRunWhenTheCpuStartsAnother) {
    start(0x8000, 100);  // NOPs: never stops
    start(0x8010, 200);
    rom[0x20] = 0x00;
    start(0x8020, 300);
    gsu_sync(*gsu, 400);
    GsuRunLogEntry entries[4];
    ASSERT_EQ(gsu_run_log(entries, 4), 3);
    EXPECT_EQ(entries[0].start, 100u);
    EXPECT_EQ(entries[0].stop, 0u);
    EXPECT_EQ(entries[1].stop, 0u);
    EXPECT_EQ(entries[2].start, 300u);
    EXPECT_EQ(entries[2].pc, 0x8020u);
    EXPECT_GT(entries[2].stop, 300u);
    EXPECT_LE(entries[2].stop, 400u);
}

TEST_F(GsuTest, SyncingBanksNoCreditWhileStoppedAndEachCatchUpIsBounded) {
    gsu_sync(*gsu, 1000000);
    start(0x8000, 1000000);
    gsu_sync(*gsu, 1000006);
    EXPECT_EQ(gsu->steps, 1u);  // one 6-cycle ROM fetch, not a million cycles of catch-up
    gsu_sync(*gsu, 500);        // a clock that went backwards clears the credit
    EXPECT_EQ(gsu->credit, 0);
    gsu_sync(*gsu, 500 + 60ull * 357368);  // a minute of NOPs
    EXPECT_EQ(gsu->steps, 1u + 2000000u);
    gsu_resync(*gsu, 7);
    gsu_sync(*gsu, 13);
    EXPECT_EQ(gsu->steps, 2u + 2000000u);
}

TEST_F(GsuTest, WithoutRamLoadsReadZeroAndStoresAreDropped) {
    Gsu* bare = gsu_create(rom.data(), uint32_t(rom.size()), nullptr, 0);
    // IBT R1,#$12 / STW (R1) / LDB (R1) via ALT1 into R2 / STOP
    const uint8_t program[] = {0xA1, 0x12, 0x31, 0xB1, 0x12, 0x3D, 0x41, 0x00, 0x01};
    std::memcpy(rom.data(), program, sizeof program);
    bare->r[0] = 0x7777;
    gsu_write(*bare, 0x301E, 0x00, 0);
    gsu_write(*bare, 0x301F, 0x80, 0);
    gsu_sync(*bare, 10000);
    EXPECT_FALSE(bare->go);
    EXPECT_EQ(bare->r[2], 0);
    EXPECT_EQ(gsu_cpu_ram_read(*bare, 0x12, 0xEE), 0);
    gsu_destroy(bare);
}

TEST_F(GsuTest, TheStateBlockIs696BytesAndRoundTripsWithIndexesMasked) {
    start(0x8000, 50);
    gsu_sync(*gsu, 90);
    gsu->cache[5] = 0xAB;
    gsu->scbr = 0x12;
    StateStream counter = StateStream::memory_writer(nullptr, 0);
    gsu_state(*gsu, counter);
    ASSERT_EQ(counter.position(), kGsuStateBytes);

    std::vector<uint8_t> block(kGsuStateBytes);
    StateStream writer = StateStream::memory_writer(block.data(), block.size());
    gsu_state(*gsu, writer);
    ASSERT_TRUE(writer.ok());

    Gsu* copy = gsu_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()));
    StateStream reader = StateStream::memory_reader(block.data(), block.size());
    gsu_state(*copy, reader);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(std::memcmp(copy->r, gsu->r, sizeof gsu->r), 0);
    EXPECT_EQ(copy->cache[5], 0xAB);
    EXPECT_EQ(copy->scbr, 0x12);
    EXPECT_EQ(copy->go, 1);
    std::vector<uint8_t> again(kGsuStateBytes);
    StateStream rewriter = StateStream::memory_writer(again.data(), again.size());
    gsu_state(*copy, rewriter);
    EXPECT_EQ(again, block);

    // Out-of-range bytes in a state come back masked.
    std::vector<uint8_t> hostile(kGsuStateBytes, 0xFF);
    StateStream hostile_reader = StateStream::memory_reader(hostile.data(), hostile.size());
    gsu_state(*copy, hostile_reader);
    EXPECT_EQ(copy->pbr, 0x7F);
    EXPECT_EQ(copy->rambr, 1);
    EXPECT_LT(copy->sreg, 16);
    EXPECT_LT(copy->dreg, 16);
    EXPECT_EQ(copy->cbr & 15, 0);
    copy->credit = 0;
    copy->last_sync = 0;
    gsu_sync(*copy, 1000);  // runs without touching memory outside its buffers
    gsu_destroy(copy);
}

}  // namespace
