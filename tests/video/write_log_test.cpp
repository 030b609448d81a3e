// The frame write log and the PPU write ring.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "machine/machine.h"
#include "video/ppu.h"

namespace {

// Lets unique_ptr release a Ppu through ppu_destroy, so each test's PPU is destroyed even when an
// ASSERT returns early.
struct PpuDeleter {
    void operator()(Ppu* ppu) const { ppu_destroy(ppu); }
};
using PpuPtr = std::unique_ptr<Ppu, PpuDeleter>;

// frame_write_log and ppu_write_ring are globals shared by every test, so the fixture builds a
// fresh Machine and PPU and resets both by hand.
class WriteLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine_ = std::make_unique<Machine>();
        ppu_.reset(ppu_create(machine_.get()));
        // ppu_create binds the log to the new PPU; later tests count on this for their writes to
        // be recorded.
        ASSERT_EQ(frame_write_log.ppu, ppu_.get());
        // Every flag and counter is cleared so that a started log, a flipped buffer or a full ring
        // left by an earlier test cannot leak in.
        frame_write_log.on = false;
        frame_write_log.paused = false;
        frame_write_log.completed = false;
        frame_write_log.current = 0;
        frame_write_log.last_hdmaen = 0;
        for (FrameLogBuffer& buffer : frame_write_log.buffers)
            buffer.count = buffer.overflow = buffer.memory_count = buffer.memory_overflow = 0;
        ppu_write_ring.count = 0;
        ppu_write_ring.frame = 0;
    }
    // v_pos is set first because the log stamps each entry with the scanline current at the write.
    void write_at(int scanline, uint8_t reg, uint8_t value, WriteSource source = kSourceCpu) {
        machine_->v_pos = static_cast<uint16_t>(scanline);
        ppu_write_register(*ppu_, reg, value, source);
    }
    // The buffer being filled; ppu_active_area_ended switches it to the other one.
    const FrameLogBuffer& current() const { return frame_write_log.buffers[frame_write_log.current]; }

    std::unique_ptr<Machine> machine_;
    PpuPtr ppu_;
};

TEST_F(WriteLogTest, LogLinesStartAtVerticalBlank) {
    EXPECT_EQ(log_line_of(225), 0);
    EXPECT_EQ(log_line_of(261), 36);
    EXPECT_EQ(log_line_of(0), 37);
    EXPECT_EQ(log_line_of(224), 261);
}

// A register's low byte is logged as a $21xx address and HDMAEN as $420C. Data ports, replayed
// writes and read-only addresses are left out.
TEST_F(WriteLogTest, RecordsRegisterWritesWithLineAndSource) {
    write_at(230, 0x05, 0x01);  // log still off
    EXPECT_EQ(current().count, 0u);

    log_start();
    write_at(230, 0x05, 0x07);
    write_at(10, 0x00, 0x0F, kSourceDma);
    write_at(11, 0x2C, 0x13, kSourceHdma);
    write_at(12, 0x0D, 0x99, kSourceReplay);  // replayed writes are never logged again
    for (uint8_t port : {0x04, 0x15, 0x16, 0x17, 0x18, 0x19, 0x21, 0x22}) write_at(13, port, 0x01);
    write_at(14, 0x3A, 0x01);  // read-only address
    ppu_log_hdmaen(*ppu_, 100, 0x06);

    struct Expected { uint16_t line, address; uint8_t value; };
    // Lines follow log_line_of: 230 gives 5, 10 gives 47, 11 gives 48, and the HDMAEN scanline 100
    // gives 137; the other ten writes add nothing.
    const Expected expected[] = {{5, 0x2105, 0x07}, {47, 0x2100, 0x0F}, {48, 0x212C, 0x13}, {137, 0x420C, 0x06}};
    ASSERT_EQ(current().count, std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(current().entries[i].line, expected[i].line) << i;
        EXPECT_EQ(current().entries[i].address, expected[i].address) << i;
        EXPECT_EQ(current().entries[i].value, expected[i].value) << i;
    }

    // Paused while the renderer replays; the next frame start resumes.
    frame_write_log.paused = true;
    write_at(20, 0x01, 0x02);
    ppu_log_hdmaen(*ppu_, 20, 0x01);
    // While paused, neither the register write nor the HDMAEN write is logged.
    EXPECT_EQ(current().count, std::size(expected));
    // With the log already started, log_start only clears paused and does not flip, so the next
    // write lands in the same buffer.
    log_start();
    write_at(20, 0x01, 0x02);
    EXPECT_EQ(current().count, std::size(expected) + 1);

    // Another machine's PPU does not feed the log.
    Machine other_machine{};
    PpuPtr other(ppu_create(&other_machine));
    // ppu_create binds the log to the PPU it makes, so the binding is set back before checking
    // that the other PPU's write is ignored.
    frame_write_log.ppu = ppu_.get();
    ppu_write_register(*other, 0x01, 0x03, kSourceCpu);
    EXPECT_EQ(current().count, std::size(expected) + 1);
}

TEST_F(WriteLogTest, MemoryWritesDuringTheVisibleLinesKeepTheWordTheyReplace) {
    log_start();
    ppu_->cgram[5] = 0x1111;
    ppu_->vram[0x0102] = 0x2222;
    write_at(230, 0x21, 0x05);   // vertical blank: nothing to place
    write_at(230, 0x22, 0x01);
    write_at(230, 0x22, 0x02);
    write_at(10, 0x22, 0x03);
    write_at(10, 0x22, 0x04);    // CGRAM 6
    write_at(20, 0x15, 0x80);
    write_at(20, 0x16, 0x02);
    write_at(20, 0x17, 0x01);
    write_at(20, 0x18, 0xAA);    // VRAM $0102, low then high: one entry
    write_at(20, 0x19, 0xBB);
    write_at(30, 0x02, 0x03);
    write_at(30, 0x04, 0x10);
    write_at(30, 0x04, 0x20);    // OAM word 3
    write_at(40, 0x03, 0x01);
    write_at(40, 0x04, 0x30);    // high table from word 3 (the address low byte)
    write_at(224, 0x22, 0x05);   // CGRAM 7 during the last visible line
    write_at(224, 0x22, 0x06);
    write_at(225, 0x22, 0x07);   // vertical blank again
    write_at(225, 0x22, 0x08);
    struct Expected { uint16_t line, word, value; };
    const Expected expected[] = {{47, kMemoryWordCgram + 6, 0},
                                 {57, kMemoryWordVram + 0x0102, 0x2222},
                                 {67, kMemoryWordOam + 3, 0},
                                 {77, kMemoryWordOamHigh + 3, 0},
                                 {261, kMemoryWordCgram + 7, 0}};
    ASSERT_EQ(current().memory_count, std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(current().memory[i].line, expected[i].line) << i;
        EXPECT_EQ(current().memory[i].word, expected[i].word) << i;
        EXPECT_EQ(current().memory[i].value, expected[i].value) << i;
    }
    EXPECT_EQ(ppu_->cgram[5], 0x0201);
    EXPECT_EQ(ppu_->vram[0x0102], 0xBBAA);

    // Past the capacity writes are counted, not logged.
    for (uint32_t i = 0; i <= kMemoryLogCapacity; ++i) {
        machine_->v_pos = static_cast<uint16_t>(i % 225);
        ppu_->vmadd = static_cast<uint16_t>(i);
        ppu_write_vram_word(*ppu_, 1);
    }
    EXPECT_EQ(current().memory_count, kMemoryLogCapacity);
    EXPECT_EQ(current().memory_overflow, std::size(expected) + 1);
}

TEST_F(WriteLogTest, FlipStartsANewBufferFromTheLiveImage) {
    // These are set before log_start, so they reach the buffer only through its snapshot; the
    // $210D write loads both scroll latch 1 and the mode 7 latch with 0x12.
    write_at(0, 0x0D, 0x12);
    ppu_log_hdmaen(*ppu_, 0, 0x81);
    log_start();
    const FrameLogBuffer& first = frame_write_log.buffers[0];
    EXPECT_EQ(first.regs.hscroll[0], ppu_->regs.hscroll[0]);
    EXPECT_EQ(first.scroll_latch1, 0x12);
    EXPECT_EQ(first.m7_latch, 0x12);
    EXPECT_EQ(first.hdmaen, 0x81);

    // 4097 writes into a 4096-entry buffer: the first 4096 are stored and the last is only counted
    // as overflow.
    for (int i = 0; i < 4097; ++i) write_at(100, 0x05, static_cast<uint8_t>(i));
    EXPECT_EQ(first.count, kFrameLogCapacity);
    EXPECT_EQ(first.overflow, 1u);
    EXPECT_EQ(first.entries[4095].value, static_cast<uint8_t>(4095));

    // Pausing first shows that the flip also resumes logging.
    frame_write_log.paused = true;
    ppu_active_area_ended(*ppu_);
    EXPECT_EQ(frame_write_log.current, 1);
    EXPECT_TRUE(frame_write_log.completed);
    EXPECT_FALSE(frame_write_log.paused);
    const FrameLogBuffer& second = frame_write_log.buffers[1];
    EXPECT_EQ(second.count, 0u);
    EXPECT_EQ(second.overflow, 0u);
    // 4096 cast to uint8_t is 0, the value of the refused write, which still reached the live
    // registers that seed the new buffer.
    EXPECT_EQ(second.regs.bgmode, static_cast<uint8_t>(4096));  // the last write, though it was not logged
    EXPECT_EQ(first.count, kFrameLogCapacity);  // the finished frame stays for the renderer

    // log_start after the first call only resumes.
    log_start();
    EXPECT_EQ(frame_write_log.current, 1);
}

// After a clean boundary, a whole frame of writes from scanline 225 through 224 of the next frame
// is logged. Replaying that buffer onto a second PPU, seeded with the buffer's snapshot, must
// rebuild the register image at frame end byte for byte.
TEST_F(WriteLogTest, ReplayReproducesTheFrameEndImage) {
    // A fixed seed gives the same writes on every run.
    std::mt19937 random(1234);
    auto random_write = [&](int scanline) {
        write_at(scanline, static_cast<uint8_t>(random() % 0x40), static_cast<uint8_t>(random()),
                 static_cast<WriteSource>(random() % 3));
    };
    // The writes before log_start leave the registers and latches in an arbitrary state, so the
    // replay only matches if the snapshot holds that state.
    for (int i = 0; i < 300; ++i) random_write(static_cast<int>(random() % 262));
    log_start();
    ppu_active_area_ended(*ppu_);  // a clean frame boundary
    for (int line = 225; line < 262 + 225; ++line) {
        for (int i = 0; i < 6; ++i) random_write(line % 262);
    }
    const PpuRegisters frame_end = ppu_->regs;
    ppu_active_area_ended(*ppu_);
    const FrameLogBuffer& frame = frame_write_log.buffers[1];
    ASSERT_EQ(frame.overflow, 0u);
    ASSERT_GT(frame.count, 500u);

    Machine replay_machine{};
    PpuPtr replay(ppu_create(&replay_machine));
    // The binding is set back after ppu_create of the replay PPU, so that the replay PPU's writes
    // do not feed the log.
    frame_write_log.ppu = ppu_.get();
    replay->regs = frame.regs;
    replay->scroll_latch1 = frame.scroll_latch1;
    replay->scroll_latch2 = frame.scroll_latch2;
    replay->m7_latch = frame.m7_latch;
    uint16_t previous_line = 0;
    for (uint32_t i = 0; i < frame.count; ++i) {
        // The writes were issued in log-line order, so the stored lines must never decrease.
        EXPECT_GE(frame.entries[i].line, previous_line);
        previous_line = frame.entries[i].line;
        ppu_write_register(*replay, static_cast<uint8_t>(frame.entries[i].address), frame.entries[i].value,
                           kSourceReplay);
    }
    EXPECT_EQ(std::memcmp(&replay->regs, &frame_end, sizeof(PpuRegisters)), 0);
}

// The ring records even though the log was never started. It takes replayed writes and HDMAEN but
// not the data ports, and stamps each entry with ppu_write_ring.frame.
TEST_F(WriteLogTest, RingKeepsFrameLineAndSource) {
    ppu_write_ring.frame = 77;
    write_at(50, 0x2C, 0x11);
    write_at(50, 0x04, 0x22);  // data ports are not in the ring
    write_at(50, 0x18, 0x22);
    write_at(50, 0x19, 0x22);
    write_at(50, 0x22, 0x22);
    write_at(50, 0x16, 0x33, kSourceDma);
    ppu_->drawing = true;
    ppu_->drawing_line = 5;
    // While drawing, a write's ring line is drawing_line + 1 (5 gives 6); otherwise the line is 0,
    // even for the HDMAEN write made on scanline 9.
    write_at(50, 0x21, 0x44, kSourceReplay);
    ppu_->drawing = false;
    ppu_log_hdmaen(*ppu_, 9, 0x0F);

    struct Expected { int16_t line; uint16_t address; uint8_t value; uint8_t source; };
    const Expected expected[] = {
        {0, 0x212C, 0x11, kSourceCpu}, {0, 0x2116, 0x33, kSourceDma}, {6, 0x2121, 0x44, kSourceReplay},
        {0, 0x420C, 0x0F, kSourceCpu}};
    ASSERT_EQ(ppu_write_ring.count, std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const PpuWriteEntry& e = ppu_write_ring.entries[i];
        EXPECT_EQ(e.frame, 77u);
        EXPECT_EQ(e.line, expected[i].line) << i;
        EXPECT_EQ(e.address, expected[i].address) << i;
        EXPECT_EQ(e.value, expected[i].value) << i;
        EXPECT_EQ(e.source, expected[i].source) << i;
    }

    // Round robin past the end.
    ppu_write_ring.count = kPpuWriteRingSize - 1;
    write_at(0, 0x01, 0xA1);
    write_at(0, 0x01, 0xA2);
    EXPECT_EQ(ppu_write_ring.entries[kPpuWriteRingSize - 1].value, 0xA1);
    EXPECT_EQ(ppu_write_ring.entries[0].value, 0xA2);
}

}  // namespace
