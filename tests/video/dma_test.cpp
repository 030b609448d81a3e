// General DMA and HDMA against a real machine: patterns, directions, stepping,
// cost, tables, and the channel registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest/guest_cpu.h"
#include "guest/scheduler.h"
#include "machine/bus.h"
#include "machine/cartridge.h"
#include "machine/machine.h"
#include "persist/state_stream.h"
#include "video/dma.h"
#include "video/ppu.h"
#include "video/render_frame.h"

namespace {

// One PPU write-ring entry, reduced to the fields under test. The defaulted == lets whole vectors
// be compared with EXPECT_EQ.
struct BWrite {
    uint16_t address;
    uint8_t value;
    uint8_t source;
    bool operator==(const BWrite&) const = default;
};

class DmaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Work RAM is a zeroed buffer the test owns, which lets tests seed it directly through
        // wram().
        wram_.assign(kWramSize, 0);
        machine_ = machine_create(wram_.data(), nullptr);
        ASSERT_NE(machine_, nullptr);
        dma_ = machine_->dma;
        ppu_ = machine_->ppu;
    }
    void TearDown() override { machine_destroy(machine_); }

    // Channel set-up through the registers, as guest code does it.
    void setup_channel(int n, uint8_t control, uint8_t b_address, uint32_t a_address, uint16_t size) {
        // Channel n's registers sit at offsets $n0-$n6 of the $43xx block. They are written in
        // register order: control, B address, A address low, high and bank, then size low and
        // high.
        uint8_t base = static_cast<uint8_t>(n << 4);
        dma_write_register(*dma_, base | 0x0, control);
        dma_write_register(*dma_, base | 0x1, b_address);
        dma_write_register(*dma_, base | 0x2, static_cast<uint8_t>(a_address));
        dma_write_register(*dma_, base | 0x3, static_cast<uint8_t>(a_address >> 8));
        dma_write_register(*dma_, base | 0x4, static_cast<uint8_t>(a_address >> 16));
        dma_write_register(*dma_, base | 0x5, static_cast<uint8_t>(size));
        dma_write_register(*dma_, base | 0x6, static_cast<uint8_t>(size >> 8));
    }
    // Masking to 17 bits maps full bus addresses in banks $7E/$7F onto the buffer. For example,
    // $7E1000 becomes 0x1000 and $7F0000 becomes 0x10000.
    uint8_t& wram(uint32_t address) { return wram_[address & 0x1FFFF]; }
    void fill_wram(uint32_t address, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) wram(address++) = b;
    }
    // PPU writes seen in the write ring since `start`.
    static std::vector<BWrite> ring_since(uint32_t start) {
        std::vector<BWrite> writes;
        // The ring counter only grows, and entries are indexed modulo the ring size. The loop
        // assumes fewer than kPpuWriteRingSize writes happened since `start`.
        for (uint32_t i = start; i != ppu_write_ring.count; ++i) {
            const PpuWriteEntry& e = ppu_write_ring.entries[i % kPpuWriteRingSize];
            writes.push_back({e.address, e.value, e.source});
        }
        return writes;
    }
    std::vector<BWrite> line_step() {
        // Runs one HDMA scanline step and returns only the PPU writes that step made.
        uint32_t start = ppu_write_ring.count;
        hdma_line_step(*machine_);
        return ring_since(start);
    }

    std::vector<uint8_t> wram_;
    Machine* machine_ = nullptr;
    Dma* dma_ = nullptr;
    Ppu* ppu_ = nullptr;
};

TEST_F(DmaTest, TransferPatterns) {
    for (int mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(mode);
        for (int i = 0; i < 10; ++i) wram(0x1000 + i) = static_cast<uint8_t>(0x40 + i);
        // The control byte equals the mode, so all other bits are clear: A to B, with the A
        // address incrementing.
        setup_channel(2, static_cast<uint8_t>(mode), 0x05, 0x7E1000, 10);
        uint32_t start = ppu_write_ring.count;
        // The enable mask has one bit per channel, and 0x04 starts channel 2.
        dma_start_general(*machine_, 0x04);
        std::vector<BWrite> expected;
        for (int i = 0; i < 10; ++i) {
            // Byte i goes to $2100 + B address + pattern[mode][i % 4]. In mode 1, for example,
            // byte 3 goes to $2106.
            expected.push_back({static_cast<uint16_t>(0x2105 + kDmaPattern[mode][i % 4]),
                                static_cast<uint8_t>(0x40 + i), kSourceDma});
        }
        EXPECT_EQ(ring_since(start), expected);
        const DmaChannel& c = dma_->channels[2];
        // After the transfer, the count is 0, the A address has advanced by 10 to $100A, and the
        // channel is idle.
        EXPECT_EQ(c.size, 0);
        EXPECT_EQ(c.aAdr, 0x100A);
        EXPECT_EQ(c.unitPos, 0);
        EXPECT_FALSE(c.dmaArmed);
        EXPECT_FALSE(dma_->dmaBusy);
    }
    // Modes 5, 6 and 7 repeat the patterns of modes 1, 2 and 3.
    const uint8_t expected_pattern[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                            {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};
    EXPECT_EQ(std::memcmp(kDmaPattern, expected_pattern, sizeof expected_pattern), 0);
    // The write-source tag returns to the CPU afterwards, so later CPU writes are not logged as
    // DMA.
    EXPECT_EQ(ppu_write_source, kSourceCpu);
}

TEST_F(DmaTest, BAddressWrapsWithinTheBBus) {
    fill_wram(0x0100, {0x11, 0x22, 0x33, 0x44});
    // Mode 1 alternates B addresses $FF and $FF+1, and the second wraps to $2100 instead of
    // reaching $2200.
    setup_channel(0, 0x01, 0xFF, 0x7E0100, 4);  // $21FF, $2100, $21FF, $2100
    uint32_t start = ppu_write_ring.count;
    dma_start_general(*machine_, 0x01);
    // Only the two writes that land on $2100 appear in the ring.
    std::vector<BWrite> expected = {{0x2100, 0x22, kSourceDma}, {0x2100, 0x44, kSourceDma}};
    EXPECT_EQ(ring_since(start), expected);
}

TEST_F(DmaTest, ASideStepping) {
    // Each case lists a control byte, the starting A address, the expected order of A-side reads
    // and the final A address.
    struct Case { uint8_t control; uint16_t start; std::vector<uint16_t> reads; uint16_t end; };
    const Case cases[] = {
        {0x00, 0x0010, {0x0010, 0x0011, 0x0012}, 0x0013},  // increment
        {0x08, 0x0010, {0x0010, 0x0010, 0x0010}, 0x0010},  // fixed
        {0x18, 0x0010, {0x0010, 0x0010, 0x0010}, 0x0010},  // fixed wins over decrement
        {0x10, 0x0001, {0x0001, 0x0000, 0xFFFF}, 0xFFFE},  // decrement wraps within the bank
        {0x00, 0xFFFF, {0xFFFF, 0x0000, 0x0001}, 0x0002},  // increment wraps within the bank
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        for (uint32_t i = 0; i < 0x10000; i += 0x1000) wram(0x10000 + i) = 0;
        // Each probed address gets a distinct value a*7+1, so the bytes copied out reveal the
        // order in which addresses were read.
        for (uint16_t a : {0x0000, 0x0001, 0x0010, 0x0011, 0x0012, 0xFFFF}) wram(0x10000 + a) = static_cast<uint8_t>(a * 7 + 1);
        // B address $80 is the WRAM data port. Each byte is stored at machine_->wram_port, which
        // then advances.
        setup_channel(5, c.control, 0x80, 0x7F0000 | c.start, 3);  // to the WRAM port
        // With the port at $0200, the three bytes read land at wram(0x0200..0x0202).
        machine_->wram_port = 0x0200;
        dma_start_general(*machine_, 0x20);
        for (size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(wram(0x0200 + i), static_cast<uint8_t>(c.reads[i] * 7 + 1)) << i;
        EXPECT_EQ(dma_->channels[5].aAdr, c.end);
        // The bank stays $7F: stepping the address wraps within the bank, so $FFFF+1 goes to $0000
        // without a carry into the bank.
        EXPECT_EQ(dma_->channels[5].aBank, 0x7F);
    }
}

TEST_F(DmaTest, BToAReadsTheBBus) {
    for (int i = 0; i < 8; ++i) wram(0x3000 + i) = static_cast<uint8_t>(0xA0 + i);
    machine_->wram_port = 0x3000;
    // Control $80 reverses the direction. Reads come from the WRAM port (B address $80) and are
    // stored at $7E:0500.
    setup_channel(1, 0x80, 0x80, 0x7E0500, 8);
    dma_start_general(*machine_, 0x02);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(wram(0x0500 + i), 0xA0 + i);
    // Eight reads advanced the port from $3000 to $3008.
    EXPECT_EQ(machine_->wram_port, 0x3008u);

    // CGRAM read back through $213B into work RAM.
    ppu_->cgram[0] = 0x7FFF;
    ppu_->cgram[1] = 0x1234;
    // Writing 0 to $2121 puts the CGRAM address at colour 0.
    ppu_write_register(*ppu_, 0x21, 0, kSourceCpu);
    // Four reads of $213B return two colours, low byte then high: $7FFF gives FF, 7F and $1234
    // gives 34, 12.
    setup_channel(1, 0x80, 0x3B, 0x7E0600, 4);
    dma_start_general(*machine_, 0x02);
    EXPECT_EQ(wram(0x0600), 0xFF);
    EXPECT_EQ(wram(0x0601), 0x7F);
    EXPECT_EQ(wram(0x0602), 0x34);
    EXPECT_EQ(wram(0x0603), 0x12);
}

TEST_F(DmaTest, ChannelsRunLowestFirst) {
    fill_wram(0x0000, {0x01, 0x02});
    fill_wram(0x0100, {0x03, 0x04});
    setup_channel(6, 0x00, 0x01, 0x7E0000, 2);
    setup_channel(3, 0x00, 0x05, 0x7E0100, 2);
    uint32_t start = ppu_write_ring.count;
    // The mask $48 enables channels 3 and 6. Channel 3 runs first even though channel 6 was set up
    // first.
    dma_start_general(*machine_, 0x48);
    std::vector<BWrite> expected = {{0x2105, 0x03, kSourceDma}, {0x2105, 0x04, kSourceDma},
                                    {0x2101, 0x01, kSourceDma}, {0x2101, 0x02, kSourceDma}};
    EXPECT_EQ(ring_since(start), expected);
}

TEST_F(DmaTest, Cost) {
    // A count of 0 stands for 65536 bytes.
    setup_channel(0, 0x01, 0x18, 0x7E0000, 0);
    setup_channel(1, 0x00, 0x22, 0x7E0000, 32);
    setup_channel(7, 0x00, 0x22, 0x7E0000, 1);
    // The cost is 12 cycles of overhead, plus 8 per enabled channel, plus 8 per byte. An empty
    // mask still costs 12.
    EXPECT_EQ(dma_general_cost(*dma_, 0x00), 12u);
    EXPECT_EQ(dma_general_cost(*dma_, 0x01), 12u + 8 + 8 * 65536);
    // Mask $82 runs channels 1 and 7: 12 + (8 + 256) + (8 + 8).
    EXPECT_EQ(dma_general_cost(*dma_, 0x82), 12u + (8 + 8 * 32) + (8 + 8 * 1));
}

// HDMA takes its channel back at its next transfer: a general DMA on a channel
// whose table runs ends at the line's end, one whose table ended at the
// frame's restart, and one with no time left does not run.
TEST_F(DmaTest, GeneralDmaOnAnHdmaChannelEndsWhereHdmaTakesItBack) {
    machine_->h_pos = 100;
    machine_->v_pos = 200;
    setup_channel(0, 0x00, 0x22, 0x7E0000, 16);
    setup_channel(1, 0x00, 0x00, 0x7E0000, 0);
    setup_channel(2, 0x00, 0x00, 0x7E0000, 0);
    // HDMA is enabled on channels 1 and 2. Channel 1's table is still running and channel 2's has
    // ended.
    hdma_set_enable(*dma_, 0x06);
    dma_->channels[1].hdmaEnded = false;
    dma_->channels[2].hdmaEnded = true;
    // Every channel still gets some time, so the mask comes back unchanged and only the counts are
    // cut.
    EXPECT_EQ(dma_cut_for_hdma(*dma_, 0x07), 0x07);
    EXPECT_EQ(dma_->channels[0].size, 16);
    // Channel 1 has until the end of the line. Dots 100 to 1364 leave 1264, minus overhead 12,
    // channel 0's 8+128 and channel 1's own 8, which gives 1108. At 8 per byte that allows 138
    // bytes.
    const uint64_t line_left = 1364 - 100 - (12 + 8 + 8 * 16 + 8);
    EXPECT_EQ(dma_->channels[1].size, line_left / 8);
    // Channel 2 starts after channel 1's 138 bytes and its own 8 of overhead: 156 + 1104 + 8 =
    // 1268.
    const uint64_t elapsed = 12 + 8 + 8 * 16 + 8 + 8 * (line_left / 8) + 8;
    EXPECT_EQ(dma_->channels[2].size, (uint64_t(62) * 1364 - 100 - elapsed) / 8);  // to line 0 of the next frame

    setup_channel(1, 0x00, 0x00, 0x7E0000, 0);
    // 65536 bytes cost far more than the rest of the line, so channel 1 is dropped from the mask.
    setup_channel(0, 0x00, 0x22, 0x7E0000, 0);  // 64 KiB first: nothing left for channel 1
    EXPECT_EQ(dma_cut_for_hdma(*dma_, 0x03), 0x01);
    EXPECT_EQ(dma_cut_for_hdma(*dma_, 0x01), 0x01);  // channels without HDMA keep their size
    // Channel 0 has no HDMA, so its count stays 0, meaning a full 64 KiB.
    EXPECT_EQ(dma_->channels[0].size, 0);
}

TEST_F(DmaTest, SizeZeroMovesAWholeBankIntoVram) {
    // Mixing in the high byte makes pages differ, so a repeated or shifted page would show as a
    // mismatch.
    for (uint32_t i = 0; i < 0x10000; ++i) wram(0x10000 + i) = static_cast<uint8_t>(i * 13 + (i >> 8));
    // With $2115 = $80 the VRAM address steps after the high byte. Together with address 0 this
    // lets mode 1 fill consecutive words through $2118/$2119.
    ppu_write_register(*ppu_, 0x15, 0x80, kSourceCpu);
    ppu_write_register(*ppu_, 0x16, 0x00, kSourceCpu);
    ppu_write_register(*ppu_, 0x17, 0x00, kSourceCpu);
    setup_channel(0, 0x01, 0x18, 0x7F0000, 0);
    dma_start_general(*machine_, 0x01);
    for (uint32_t word = 0; word < 0x8000; ++word) {
        uint16_t expected = static_cast<uint16_t>(wram(0x10000 + 2 * word) | wram(0x10000 + 2 * word + 1) << 8);
        // Stops at the first wrong word instead of reporting up to 32768 failures.
        if (ppu_->vram[word] != expected) {
            ADD_FAILURE() << "VRAM word " << word;
            break;
        }
    }
    // 65536 bytes are 32768 words, so the VRAM address ends one past the last word and the A
    // address wraps back to $0000.
    EXPECT_EQ(ppu_->vmadd, 0x8000);
    EXPECT_EQ(dma_->channels[0].aAdr, 0x0000);
}

TEST_F(DmaTest, PortsLandInCgramAndOam) {
    for (int i = 0; i < 544; ++i) wram(0x2000 + i) = static_cast<uint8_t>(i ^ 0x5A);
    // CGRAM starts at colour $10. Channel 0 writes eight bytes to $2122, which makes four colours
    // and leaves the address at $14.
    ppu_write_register(*ppu_, 0x21, 0x10, kSourceCpu);
    setup_channel(0, 0x00, 0x22, 0x7E2000, 8);
    ppu_write_register(*ppu_, 0x02, 0x00, kSourceCpu);
    ppu_write_register(*ppu_, 0x03, 0x00, kSourceCpu);
    // OAM starts at 0. The 544 bytes fill the 256 low words and then the 32 high-table bytes.
    setup_channel(1, 0x00, 0x04, 0x7E2000, 544);
    dma_start_general(*machine_, 0x03);
    // word(i) joins bytes 2i and 2i+1 little-endian. Both channels read from $7E:2000, so they see
    // the same data.
    auto word = [this](int i) { return static_cast<uint16_t>(wram(0x2000 + 2 * i) | wram(0x2001 + 2 * i) << 8); };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ppu_->cgram[0x10 + i], word(i));
    EXPECT_EQ(ppu_->cgram_addr, 0x14);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(ppu_->oam[i], word(i)) << i;
    // The high table gets bytes 512 to 543 of the source.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(ppu_->oam_high[i], static_cast<uint8_t>((512 + i) ^ 0x5A)) << i;
}

TEST_F(DmaTest, CpuPathKeepsTheOpenBus) {
    GuestCpu cpu{};
    cpu.wram = wram_.data();
    cpu.machine = machine_;
    machine_->cpu = &cpu;
    fill_wram(0x0040, {0x12, 0x34, 0x56});
    setup_channel(0, 0x00, 0x80, 0x7E0040, 3);
    machine_->wram_port = 0x0800;
    dma_start_general(*machine_, 0x01);
    // With a CPU attached, the data bus keeps the last byte read from the A side, $56, which is
    // also the last byte stored through the port.
    EXPECT_EQ(cpu.open_bus, 0x56);
    EXPECT_EQ(wram(0x0802), 0x56);
    // The CPU object is local to this test, so the machine's pointer to it is cleared before it
    // goes out of scope.
    machine_->cpu = nullptr;
}

// The A-bus does not reach the B-bus or the CPU and DMA registers: a B-to-A
// transfer aimed at $420B must not restart DMA from inside itself, one aimed
// at its own channel registers must not rewrite its count, and A-to-B reads
// there neither advance the WRAM port nor acknowledge a flag.
TEST_F(DmaTest, ABusSkipsTheBBusAndTheRegisters) {
    GuestCpu cpu{};
    cpu.wram = wram_.data();
    cpu.machine = machine_;
    machine_->cpu = &cpu;
    // `fill` is both what the WRAM port returns and what the open bus must hold afterwards.
    struct Case {
        const char* name;
        uint8_t control;
        uint32_t a_address;
        uint16_t size;
        uint8_t fill;  // work RAM behind the WRAM port
    };
    // Control $88 reads B into a fixed A address. Control $80 instead steps the A address across
    // all sixteen of channel 0's own registers.
    const Case cases[] = {
        {"B to A into $420B", 0x88, 0x00420B, 2, 0x01},
        {"B to A into its own $4305", 0x88, 0x004305, 2, 0x05},
        {"B to A across its own registers", 0x80, 0x804300, 16, 0x01},
        {"B to A into $2100", 0x88, 0x002100, 2, 0x0F},
        {"B to A into $2180", 0x88, 0x3F2180, 2, 0x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filling all of work RAM makes every port read return `fill`, whatever the port address
        // is.
        std::fill(wram_.begin(), wram_.end(), c.fill);
        machine_->wram_port = 0x1000;
        // The $2100 case must not change this register.
        const uint8_t brightness = ppu_->regs.inidisp;
        // Set up and started through the CPU bus, as guest code does it.
        const uint8_t regs[] = {c.control, 0x80, static_cast<uint8_t>(c.a_address), static_cast<uint8_t>(c.a_address >> 8),
                                static_cast<uint8_t>(c.a_address >> 16), static_cast<uint8_t>(c.size),
                                static_cast<uint8_t>(c.size >> 8)};
        // The channel is programmed and started through CPU bus writes to $4300-$4306 and $420B,
        // the same path guest code takes.
        for (int r = 0; r < 7; ++r) write8(cpu, 0x00, static_cast<uint16_t>(0x4300 + r), regs[r]);
        write8(cpu, 0x00, 0x420B, 0x01);
        const DmaChannel& ch = dma_->channels[0];
        // The count still ran down to 0. Writes aimed at $4305/$4306 did not reload it, and the
        // write to $420B did not re-arm the channel.
        EXPECT_EQ(ch.size, 0);
        EXPECT_FALSE(ch.dmaArmed);
        EXPECT_FALSE(dma_->dmaBusy);
        // The B address is still $80, so none of the writes across $4300-$430F reached the
        // registers.
        EXPECT_EQ(ch.bAdr, 0x80);
        EXPECT_EQ(ch.aBank, c.a_address >> 16);
        // The port advanced once per byte, so the B side was read even though every A-side write
        // was dropped.
        EXPECT_EQ(machine_->wram_port, 0x1000u + c.size);  // the B side was read
        EXPECT_EQ(cpu.open_bus, c.fill);
        EXPECT_EQ(ppu_->regs.inidisp, brightness);
    }

    // A to B from $4210 and the WRAM port: the data bus keeps the last byte.
    machine_->nmi_flag = 1;
    machine_->wram_port = 0x2000;
    // Both channels read one byte from a fixed A address, first $00:4210 and then $80:2180, and
    // send it to $2104.
    setup_channel(1, 0x08, 0x04, 0x004210, 1);  // to $2104 (OAM data)
    setup_channel(2, 0x08, 0x04, 0x802180, 1);
    // A known open-bus value: reads that do not reach those addresses leave it unchanged.
    cpu.open_bus = 0x5A;
    dma_start_general(*machine_, 0x06);
    // The flag is still set, so the $4210 read never reached the register.
    EXPECT_EQ(machine_->nmi_flag, 1);
    EXPECT_EQ(machine_->wram_port, 0x2000u);
    EXPECT_EQ(cpu.open_bus, 0x5A);

    // Without a CPU the machine bus reads 0 there.
    machine_->cpu = nullptr;
    // Two fixed reads from $4211 are stored through the WRAM port at $3000.
    setup_channel(3, 0x08, 0x80, 0x004211, 2);
    machine_->irq_flag = 1;
    machine_->wram_port = 0x3000;
    dma_start_general(*machine_, 0x08);
    EXPECT_EQ(machine_->irq_flag, 1);
    // With no CPU, the skipped reads yield 0, and zeros are what reach work RAM.
    EXPECT_EQ(wram(0x3000), 0);
    EXPECT_EQ(wram(0x3001), 0);
}

TEST_F(DmaTest, LoromGuardReportsOnce) {
    // The board type decides which A addresses count as ROM for the check below.
    machine_->cart->board_type = kBoardLoRom;
    // B to A from a non-ROM address is fine.
    setup_channel(2, 0x80, 0x80, 0x801000, 1);
    // A B-to-A transfer writes its A address rather than reading it, so it produces no report.
    testing::internal::CaptureStderr();
    dma_start_general(*machine_, 0x04);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setup_channel(2, 0x00, 0x18, 0x801000, 1);
    // Channel 4's source is also reported as not ROM, but only channel 2's line is printed, and a
    // later start of channel 2 prints nothing. The report is made once.
    setup_channel(4, 0x00, 0x19, 0x902000, 1);
    testing::internal::CaptureStderr();
    dma_start_general(*machine_, 0x14);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[dma] channel 2 armed from $80:1000, which is not ROM on this cartridge (1 bytes to $2118)\n");
    setup_channel(2, 0x00, 0x18, 0x801000, 1);
    testing::internal::CaptureStderr();
    dma_start_general(*machine_, 0x04);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DmaTest, ChannelRegisters) {
    for (int n = 0; n < 8; ++n) {
        uint8_t base = static_cast<uint8_t>(n << 4);
        // Freshly reset channels read $FF at offsets 0 and $A, and 0 at offset $C.
        EXPECT_EQ(dma_read_register(*dma_, base | 0x0), 0xFF);
        EXPECT_EQ(dma_read_register(*dma_, base | 0xA), 0xFF);
        EXPECT_EQ(dma_read_register(*dma_, base | 0xC), 0x00);
    }
    // Writes $10+r to each of channel 3's sixteen registers.
    for (uint8_t reg = 0; reg < 16; ++reg) dma_write_register(*dma_, 0x30 | reg, static_cast<uint8_t>(0x10 + reg));
    // Offsets $B and $F read back the same value, $1F, which is the last byte written to either of
    // them. Offsets $C-$E always read 0.
    const uint8_t expected[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                  0x18, 0x19, 0x1A, 0x1F, 0x00, 0x00, 0x00, 0x1F};
    for (uint8_t reg = 0; reg < 16; ++reg) EXPECT_EQ(dma_read_register(*dma_, 0x30 | reg), expected[reg]) << int(reg);
    const DmaChannel& c = dma_->channels[3];
    // The A address comes from registers 2 and 3, and the count from registers 5 and 6.
    EXPECT_EQ(c.aAdr, 0x1312);
    EXPECT_EQ(c.size, 0x1615);
    // The value $10 written to the control register sets only the decrement bit.
    EXPECT_TRUE(c.dec);
    EXPECT_FALSE(c.fixed);
    // $E9 is 1110 1001 in binary: direction (bit 7), indirect (bit 6), the spare bit (bit 5),
    // fixed (bit 3) with decrement clear, and mode 1. The register reads back the whole byte.
    dma_write_register(*dma_, 0x30, 0xE9);
    EXPECT_TRUE(c.fromB && c.indirect && c.spareBit && c.fixed && !c.dec);
    EXPECT_EQ(c.mode, 1);
    EXPECT_EQ(dma_read_register(*dma_, 0x30), 0xE9);
}

TEST_F(DmaTest, StateBlockRoundTrip) {
    setup_channel(4, 0x5A, 0x18, 0x7E1234, 0x0456);
    dma_->channels[4].hdmaActive = true;
    dma_->channels[4].unitPos = 3;
    dma_->channels[4].lineCount = 0x85;
    dma_->residual = 42;
    dma_->hdmaInitPending = 0x10;
    uint8_t block[kDmaStateSize];
    StateStream writer = StateStream::memory_writer(block, sizeof block);
    // The same dma_state call writes or reads depending on the stream. The written block fills
    // exactly kDmaStateSize bytes.
    dma_state(writer, *dma_, kDmaStateSize);
    ASSERT_TRUE(writer.ok());
    ASSERT_EQ(writer.position(), kDmaStateSize);

    Dma copy{};
    // A non-zero pending mask on the target shows whether loading the full block touches it.
    copy.hdmaInitPending = 0x03;
    StateStream reader = StateStream::memory_reader(block, sizeof block);
    dma_state(reader, copy, kDmaStateSize);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(std::memcmp(copy.channels, dma_->channels, sizeof copy.channels), 0);
    EXPECT_EQ(copy.residual, 42u);
    EXPECT_EQ(copy.hdmaInitPending, 0x03);  // not in the block
    // The shorter legacy block is consumed completely, and loading it resets the pending mask to
    // 0.
    StateStream legacy = StateStream::memory_reader(block, kDmaLegacyStateSize);
    dma_state(legacy, copy, kDmaLegacyStateSize);
    ASSERT_TRUE(legacy.ok());
    EXPECT_EQ(legacy.remaining(), 0u);
    EXPECT_EQ(copy.hdmaInitPending, 0);
    // The setter and getter round-trip a mask that has both the top and bottom channels set.
    hdma_set_init_pending(copy, 0x81);
    EXPECT_EQ(hdma_init_pending(copy), 0x81);
}

// The diagnostics read CORVANE_DMA_DEBUG once per process, so they run in a fresh one.
TEST_F(DmaTest, DebugDiagnostics) {
    // The threadsafe style re-runs the test binary for the child. The child reads the variable
    // fresh, and the parent's state stays untouched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child configures channel 1 through its registers and runs a two-byte transfer to $2122.
    // It exits 0 only if stderr matches exactly. The expected text shows the reset A address:
    // after the low byte is written it reads $FF34. The bank line reports its previous value, $FF.
    EXPECT_EXIT(
        {
            setenv("CORVANE_DMA_DEBUG", "", 1);
            fill_wram(0x1234, {0x1F, 0x7C});
            testing::internal::CaptureStderr();
            dma_write_register(*dma_, 0x10, 0x00);
            dma_write_register(*dma_, 0x11, 0x22);
            dma_write_register(*dma_, 0x12, 0x34);
            dma_write_register(*dma_, 0x13, 0x12);
            dma_write_register(*dma_, 0x14, 0x7E);
            dma_write_register(*dma_, 0x15, 0x02);
            dma_write_register(*dma_, 0x16, 0x00);
            dma_start_general(*machine_, 0x02);
            const std::string expected =
                "[DMA_CFG] ch1 $432(aAdr_lo)=$34 -> aAdr=$FF34\n"
                "[DMA_CFG] ch1 $433(aAdr_hi)=$12 -> aAdr=$1234\n"
                "[DMA_CFG] ch1 $434(bank)=$7E (was $FF) src=$7E:1234\n"
                "[DMA_CH1] mode=0 bAdr=$22 src=7E:1234 size=$0002 vmadd=$0000 fixed=0 dec=0 fromB=0\n"
                "[DMA_CGRAM] ch1 bAdr=$22 val=$1F src=7E:1234 fullAddr=7E1234\n"
                "[DMA_CGRAM] ch1 bAdr=$22 val=$7C src=7E:1235 fullAddr=7E1235\n";
            std::string printed = testing::internal::GetCapturedStderr();
            std::fputs(printed.c_str(), stdout);
            std::exit(printed == expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// HDMA.

TEST_F(DmaTest, HdmaDirectTable) {
    // Table entries: $02 means two lines with one transfer; $81 one line; $83 three lines with a
    // transfer on each; $03 three lines with one transfer; $00 ends the table. The trailing $99
    // must never be read.
    fill_wram(0x4000, {0x02, 0x11, 0x81, 0x22, 0x83, 0x31, 0x32, 0x33, 0x03, 0x44, 0x00, 0x99});
    setup_channel(0, 0x00, 0x05, 0x7E4000, 0);
    hdma_set_enable(*dma_, 0x01);
    hdma_frame_start(*machine_);
    auto w = [](uint8_t v) { return std::vector<BWrite>{{0x2105, v, kSourceHdma}}; };
    const std::vector<BWrite> none;
    const std::vector<std::vector<BWrite>> expected = {
        w(0x11), none,                 // 2 lines, one transfer
        w(0x22),                       // $81: one line with transfer
        w(0x31), w(0x32), w(0x33),     // $83: a transfer on each of 3 lines
        w(0x44), none, none,           // 3 lines, one transfer
        none, none,                    // $00 ended the table
    };
    // One step per line, checked against the expected writes for that line, including lines with
    // none.
    for (size_t line = 0; line < expected.size(); ++line) EXPECT_EQ(line_step(), expected[line]) << line;
    EXPECT_TRUE(dma_->channels[0].hdmaEnded);
    // The table address stops just past the $00 at $400A.
    EXPECT_EQ(dma_->channels[0].hdmaAdr, 0x400B);
    // The last value written to $2105 stays in the register.
    EXPECT_EQ(ppu_->regs.bgmode, 0x44);

    // The next frame starts the table again.
    hdma_frame_start(*machine_);
    EXPECT_EQ(line_step(), w(0x11));
}

TEST_F(DmaTest, HdmaLineCountAbove127) {
    // The count byte $80 has a zero low part, which makes it last 128 lines.
    fill_wram(0x4000, {0x80, 0x01, 0x00});
    setup_channel(0, 0x00, 0x05, 0x7E4000, 0);
    hdma_set_enable(*dma_, 0x01);
    hdma_frame_start(*machine_);
    int transfers = 0;
    int lines = 0;
    // The 300-line cap ends the loop even if the table never ends.
    while (!dma_->channels[0].hdmaEnded && lines < 300) {
        transfers += static_cast<int>(line_step().size());
        ++lines;
    }
    EXPECT_EQ(lines, 128);
    EXPECT_EQ(transfers, 1);  // repeat bit only applies while bit 7 stays set after the count
}

TEST_F(DmaTest, HdmaIndirectTable) {
    // Indirect table: $82 (two lines) with pointer $6000, then $01 (one line) with pointer $6010,
    // then $00. The $EE bytes lie beyond the end.
    fill_wram(0x5000, {0x82, 0x00, 0x60, 0x01, 0x10, 0x60, 0x00, 0xEE, 0xEE});
    fill_wram(0x6000, {0xA1, 0xA2, 0xA3, 0xA4});
    fill_wram(0x6010, {0xB1, 0xB2});
    setup_channel(3, 0x41, 0x05, 0x7E5000, 0);  // indirect, mode 1: $2105, $2106
    // Register $37 holds channel 3's indirect bank.
    dma_write_register(*dma_, 0x37, 0x7E);
    hdma_set_enable(*dma_, 0x08);
    hdma_frame_start(*machine_);
    // After frame start, the channel's count field holds the indirect data pointer that was read
    // from the table.
    EXPECT_EQ(dma_->channels[3].size, 0x6000);
    const std::vector<std::vector<BWrite>> expected = {
        {{0x2105, 0xA1, kSourceHdma}, {0x2106, 0xA2, kSourceHdma}},
        {{0x2105, 0xA3, kSourceHdma}, {0x2106, 0xA4, kSourceHdma}},
        {{0x2105, 0xB1, kSourceHdma}, {0x2106, 0xB2, kSourceHdma}},
        {},
    };
    for (size_t line = 0; line < expected.size(); ++line) EXPECT_EQ(line_step(), expected[line]) << line;
    const DmaChannel& c = dma_->channels[3];
    EXPECT_TRUE(c.hdmaEnded);
    EXPECT_EQ(c.hdmaAdr, 0x5007);  // no pointer read after the zero count
    // The pointer has advanced past the two bytes read at $6010.
    EXPECT_EQ(c.size, 0x6012);
}

TEST_F(DmaTest, HdmaEnableMidFrame) {
    // Four one-line entries with values 1 to 4, then the end marker.
    fill_wram(0x4000, {0x81, 0x01, 0x81, 0x02, 0x81, 0x03, 0x81, 0x04, 0x00});
    setup_channel(1, 0x00, 0x05, 0x7E4000, 0);
    hdma_set_enable(*dma_, 0x02);
    hdma_frame_start(*machine_);
    EXPECT_EQ(line_step().at(0).value, 0x01);
    hdma_set_enable(*dma_, 0x02);  // already on: no restart
    EXPECT_EQ(line_step().at(0).value, 0x02);
    hdma_set_enable(*dma_, 0x00);
    EXPECT_TRUE(line_step().empty());
    hdma_set_enable(*dma_, 0x02);  // restarts the table at the next step, without a transfer on it
    EXPECT_TRUE(line_step().empty());
    // The restart re-reads the first count byte, so the table address is $4001. That line's data
    // has not been sent yet.
    EXPECT_EQ(dma_->channels[1].hdmaAdr, 0x4001);
    EXPECT_EQ(line_step().at(0).value, 0x01);

    // Switched on and off again before a step: nothing pending.
    hdma_set_enable(*dma_, 0x00);
    hdma_set_enable(*dma_, 0x02);
    hdma_set_enable(*dma_, 0x00);
    // Enabling and disabling again before any step leaves nothing pending.
    EXPECT_EQ(dma_->hdmaInitPending, 0);
}

// HDMA tables and data cannot sit in the B-bus or register windows either: they read 0.
TEST_F(DmaTest, HdmaSkipsTheBBusAndTheRegisters) {
    machine_->nmi_flag = 1;
    setup_channel(0, 0x00, 0x05, 0x004210, 0);  // a table "at" $4210 ends at once
    // An indirect entry of one line whose data pointer is $2180 on bank $00, followed by the end
    // marker.
    fill_wram(0x4000, {0x81, 0x80, 0x21, 0x00});
    setup_channel(1, 0x40, 0x06, 0x7E4000, 0);  // indirect data at $00:2180
    dma_write_register(*dma_, 0x17, 0x00);
    // A port value that a read reaching $2180 would return and advance.
    machine_->wram_port = 0x5000;
    wram(0x5000) = 0x77;
    hdma_set_enable(*dma_, 0x03);
    hdma_frame_start(*machine_);
    EXPECT_TRUE(dma_->channels[0].hdmaEnded);
    EXPECT_EQ(machine_->nmi_flag, 1);
    // The data read comes back as 0, and that 0 is written to $2106.
    EXPECT_EQ(line_step(), (std::vector<BWrite>{{0x2106, 0x00, kSourceHdma}}));
    EXPECT_EQ(machine_->wram_port, 0x5000u);
}

TEST_F(DmaTest, HdmaFirstLinePreviewRestoresTheChannel) {
    fill_wram(0x4000, {0x02, 0x07, 0x00});
    fill_wram(0x4100, {0x81, 0x00, 0x70, 0x00});
    fill_wram(0x7000, {0x21, 0x22, 0x23, 0x24});
    setup_channel(0, 0x00, 0x05, 0x7E4000, 0);
    // Indirect pointer $7000. Mode 3 sends four bytes per line.
    setup_channel(2, 0x43, 0x0D, 0x7E4100, 0);  // indirect, mode 3: $210D, $210D, $210E, $210E
    dma_write_register(*dma_, 0x27, 0x7E);
    hdma_set_enable(*dma_, 0x05);
    hdma_frame_start(*machine_);
    // Snapshot of the channels to confirm the preview leaves no trace on them.
    Dma before = *dma_;
    uint32_t start = ppu_write_ring.count;
    hdma_first_line_preview(*machine_);
    std::vector<BWrite> preview = ring_since(start);
    EXPECT_EQ(std::memcmp(before.channels, dma_->channels, sizeof before.channels), 0);
    // The preview's writes equal those of the real first line step that follows.
    EXPECT_EQ(line_step(), preview);
    // One byte from channel 0 plus four from channel 2's mode 3.
    EXPECT_EQ(preview.size(), 5u);
}

TEST_F(DmaTest, GeneralDmaOnAnHdmaChannel) {
    fill_wram(0x4000, {0x81, 0x01, 0x81, 0x02, 0x81, 0x03, 0x00});
    setup_channel(0, 0x00, 0x05, 0x7E4000, 0);
    hdma_set_enable(*dma_, 0x01);
    hdma_frame_start(*machine_);
    EXPECT_EQ(line_step().at(0).value, 0x01);

    // Guest code reuses the channel for a two-byte general DMA to $2101.
    dma_write_register(*dma_, 0x01, 0x01);
    dma_write_register(*dma_, 0x05, 0x02);
    dma_write_register(*dma_, 0x06, 0x00);
    dma_start_general(*machine_, 0x01);
    // The two table bytes $81, $01 went to $2101, and the last one stays in the register. The A
    // address has moved on to $4002.
    EXPECT_EQ(ppu_->regs.obsel, 0x01);
    EXPECT_EQ(dma_->channels[0].aAdr, 0x4002);
    EXPECT_TRUE(dma_->channels[0].hdmaActive);

    // HDMA carries on from its own table position, to the new B address.
    EXPECT_EQ(line_step(), (std::vector<BWrite>{{0x2101, 0x02, kSourceHdma}}));
    // The next frame starts where general DMA left the table start.
    hdma_frame_start(*machine_);
    // The new table start, $4002, begins with the entry $81, $02.
    EXPECT_EQ(line_step(), (std::vector<BWrite>{{0x2101, 0x02, kSourceHdma}}));
}

TEST_F(DmaTest, HdmaRunsOnTheBeam) {
    // Live beam: frame start at the wrap to line 0, one line step at dot 1024 of lines 0-224.
    std::vector<uint8_t> table;
    // 120 one-line entries, whose values equal their line numbers.
    for (int i = 0; i < 120; ++i) {
        table.push_back(0x81);
        table.push_back(static_cast<uint8_t>(i));
    }
    table.push_back(0x00);
    for (size_t i = 0; i < table.size(); ++i) wram(0x4000 + static_cast<uint32_t>(i)) = table[i];
    setup_channel(0, 0x00, 0x01, 0x7E4000, 0);
    hdma_set_enable(*dma_, 0x01);
    machine_->v_pos = 261;
    machine_->h_pos = 0;
    catch_up(*machine_, machine_->master_clock + kMasterCyclesPerLine);  // wrap: frame start
    EXPECT_EQ(dma_->channels[0].hdmaAdr, 0x4001);
    catch_up(*machine_, machine_->master_clock + 50 * kMasterCyclesPerLine);
    EXPECT_EQ(ppu_->regs.obsel, 49);
}

// The program tests/asm/dma_frame.s drives both through guest code: $420B
// moves ROM data into the three memories, $420C from the NMI handler feeds
// the deferred renderer's HDMA.
TEST(DmaProgram, RomTransfersAndHdmaThroughGuestCode) {
    std::ifstream in(std::string(CORVANE_ASM_DIR) + "/dma_frame.sfc", std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The assembled program is a 32 KiB image.
    ASSERT_EQ(rom.size(), 32768u);
    ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
    for (int frame = 0; frame < 3; ++frame) run_guest_frame(0);
    const Ppu& ppu = *main_machine->ppu;

    // Colour i is built from bytes 2i and 2i+1 of the source sequence (k*7+3) & $FF.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ppu.cgram[i], ((2 * i * 7 + 3) & 0xFF) | ((((2 * i + 1) * 7 + 3) & 0xFF) << 8)) << i;
    auto tile_byte = [](int i) { return (i * 13 + i / 256) & 0xFF; };
    for (int i = 0; i < 2048; ++i) {
        // 2048 words of tile data land from VRAM word $1000 onward.
        ASSERT_EQ(ppu.vram[0x1000 + i], tile_byte(2 * i) | tile_byte(2 * i + 1) << 8) << i;
    }
    auto sprite_byte = [](int i) { return (i * 37 + 11) & 0xFF; };
    for (int i = 0; i < 256; ++i) ASSERT_EQ(ppu.oam[i], sprite_byte(2 * i) | sprite_byte(2 * i + 1) << 8) << i;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(ppu.oam_high[i], sprite_byte(512 + i)) << i;

    // The transfer's cost passed on the beam between the two counter latches.
    auto beam = [](uint32_t at) {
        // A latched counter pair is stored as horizontal then vertical, two bytes each. Lines
        // convert to master cycles at kMasterCyclesPerLine, and horizontal counts at 4 cycles
        // each.
        return (main_wram[at + 2] | main_wram[at + 3] << 8) * kMasterCyclesPerLine + 4 * (main_wram[at] | main_wram[at + 1] << 8);
    };
    // Overhead plus three channels of 32, 4096 and 544 bytes.
    const int cost = 12 + (8 + 8 * 32) + (8 + 8 * 4096) + (8 + 8 * 544);
    const int elapsed = beam(0x0104) - beam(0x0100);
    EXPECT_GE(elapsed, cost);
    EXPECT_LT(elapsed, cost + 2500) << "only a few instructions and the DRAM refresh besides the transfer";

    // Rendering replays the frame: HDMA previews the first line, then steps each line.
    const uint32_t start = ppu_write_ring.count;
    render_frame(*main_machine);
    std::vector<uint8_t> coldata;
    for (uint32_t i = start; i != ppu_write_ring.count; ++i) {
        const PpuWriteEntry& e = ppu_write_ring.entries[i % kPpuWriteRingSize];
        // Collects only the HDMA writes to $2132 made while the frame is rendered.
        if (e.source == kSourceHdma && e.address == 0x2132) coldata.push_back(e.value);
    }
    EXPECT_EQ(coldata, (std::vector<uint8_t>{0xE1, 0xE1, 0xE2, 0xE3}));
}

}  // namespace
