// PPU register writes, the video-memory ports and the read-side latches.
#include <gtest/gtest.h>

#include <memory>

#include "machine/cartridge.h"
#include "machine/machine.h"
#include "video/ppu.h"

namespace {

// Lets unique_ptr free the Ppu through ppu_destroy.
struct PpuDeleter {
    void operator()(Ppu* ppu) const { ppu_destroy(ppu); }
};

class PpuTest : public ::testing::Test {
protected:
    // The Machine is made first and passed to ppu_create, which keeps the pointer; ppu_ is
    // declared after machine_, so ppu_ is destroyed first.
    void SetUp() override {
        machine_ = std::make_unique<Machine>();
        ppu_.reset(ppu_create(machine_.get()));
        ASSERT_NE(ppu_, nullptr);
    }
    void write(uint8_t reg, uint8_t value) { ppu_write_register(*ppu_, reg, value, kSourceCpu); }
    uint8_t read(uint8_t reg) { return ppu_read_register(*ppu_, reg, 0xEE); }
    void set_vmadd(uint16_t address) {
        write(0x16, static_cast<uint8_t>(address));
        write(0x17, static_cast<uint8_t>(address >> 8));
    }

    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Ppu, PpuDeleter> ppu_;
};

// After 0x12 then 0x34, bits 8-9 come from 0x34 & 3 = 0 and the low byte from the earlier 0x12,
// giving 0x012, while the mode 7 offset takes both bytes: 0x3412 masked to 13 bits is 0x1412.
TEST_F(PpuTest, ScrollRegistersShareTheirLatches) {
    write(0x0D, 0x12);
    write(0x0D, 0x34);
    EXPECT_EQ(ppu_->regs.hscroll[0], (0x34 << 8 & 0x300) | (0x12 & 0xF8) | (0x12 & 7));
    EXPECT_EQ(ppu_->regs.m7matrix[kM7Hofs], 0x3412 & 0x1FFF);

    // BG2 horizontal takes its fine bits from the latch BG1 left behind.
    write(0x0F, 0xFD);
    // 0xFD & 3 = 1 gives 0x100, and the held 0x34 supplies the rest: 0x134.
    EXPECT_EQ(ppu_->regs.hscroll[1], (0xFD << 8 & 0x300) | (0x34 & 0xF8) | (0x34 & 7));

    write(0x10, 0x56);
    write(0x10, 0x01);
    // The previous byte becomes the whole low byte: 0x56 then 0x01 gives 0x156.
    EXPECT_EQ(ppu_->regs.vscroll[1], 0x156);
    write(0x0E, 0x03);
    EXPECT_EQ(ppu_->regs.vscroll[0], 0x301);
    // BG1 vertical takes 0x01, the last byte the BG2 writes left, but the mode 7 offset still sees
    // 0x34, so the BG2 writes did not change the mode 7 latch.
    EXPECT_EQ(ppu_->regs.m7matrix[kM7Vofs], 0x0334);  // high 0x03, low from the shared mode 7 latch
}

TEST_F(PpuTest, Mode7RegistersAndProduct) {
    write(0x1B, 0xFF);
    write(0x1B, 0xFF);  // M7A = -1
    write(0x1C, 0x00);
    write(0x1C, 0x02);  // M7B high byte 2
    EXPECT_EQ(ppu_->regs.m7matrix[kM7A], -1);
    // The product is M7A times the last byte written to $211C, read as 24 bits: -1 × 2 = -2 =
    // 0xFFFFFE.
    EXPECT_EQ(read(0x34), 0xFE);
    EXPECT_EQ(read(0x35), 0xFF);
    EXPECT_EQ(read(0x36), 0xFF);

    write(0x1B, 0x00);
    write(0x1B, 0x40);  // M7A = $4000
    write(0x1C, 0x7F);  // M7B high byte $7F
    EXPECT_EQ(read(0x34) | read(0x35) << 8 | read(0x36) << 16, 0x4000 * 0x7F);

    write(0x1F, 0xFF);
    write(0x1F, 0xFF);
    EXPECT_EQ(ppu_->regs.m7matrix[kM7X], 0x1FFF);  // 13 bits
}

TEST_F(PpuTest, ColdataSetsTheSelectedChannels) {
    // Bits 5, 6 and 7 choose which 5-bit field takes the value: 0x20 sets bits 0-4, 0x40 bits 5-9
    // and 0x80 bits 10-14; 0xE0 clears all three.
    write(0x32, 0x20 | 7);
    write(0x32, 0x40 | 9);
    write(0x32, 0x80 | 31);
    EXPECT_EQ(ppu_->regs.fixed_color, 7 | 9 << 5 | 31 << 10);
    write(0x32, 0xE0);
    EXPECT_EQ(ppu_->regs.fixed_color, 0);
}

TEST_F(PpuTest, RegisterImageBytes) {
    struct Case { uint8_t reg; uint8_t value; const void* field; };
    const PpuRegisters& r = ppu_->regs;
    const Case cases[] = {
        {0x00, 0x8F, &r.inidisp}, {0x01, 0x63, &r.obsel}, {0x05, 0x09, &r.bgmode}, {0x09, 0x44, &r.bgsc[2]},
        {0x1A, 0xC1, &r.m7sel}, {0x25, 0x33, &r.windowsel[2]}, {0x28, 0x77, &r.window[2]}, {0x2C, 0x13, &r.tm},
        {0x2D, 0x02, &r.ts}, {0x2E, 0x04, &r.tmw}, {0x2F, 0x08, &r.tsw}, {0x30, 0x22, &r.cgwsel},
        {0x31, 0x81, &r.cgadsub}, {0x33, 0x05, &r.setini},
    };
    for (const Case& c : cases) {
        write(c.reg, c.value);
        EXPECT_EQ(*static_cast<const uint8_t*>(c.field), c.value) << "reg $21" << std::hex << int(c.reg);
    }
    write(0x0B, 0x21);
    write(0x0C, 0x43);
    EXPECT_EQ(r.bg_tile_adr, 0x4321);
    write(0x2A, 0x34);
    write(0x2B, 0x0C);
    EXPECT_EQ(r.wbgobjlog, 0x0C34);
    // A $2106 write also zeroes mosaic_start_line.
    ppu_->mosaic_start_line = 9;
    write(0x06, 0xF1);
    EXPECT_EQ(r.mosaic, 0xF1);
    EXPECT_EQ(ppu_->mosaic_start_line, 0);
}

TEST_F(PpuTest, VramIncrementOnLowOrHigh) {
    struct Case { uint8_t vmain; int step; bool on_high; };
    // VMAIN bits 0-1 pick the step (1, 32, 128, 128), and bit 7 moves the increment from the
    // low-byte write ($2118) to the high-byte write ($2119).
    const Case cases[] = {{0x00, 1, false}, {0x01, 32, false}, {0x02, 128, false}, {0x03, 128, false},
                          {0x80, 1, true}, {0x81, 32, true}};
    for (const Case& c : cases) {
        write(0x15, c.vmain);
        set_vmadd(0x1000);
        write(0x18, 0x11);
        EXPECT_EQ(ppu_->vmadd, c.on_high ? 0x1000 : 0x1000 + c.step) << int(c.vmain);
        // When bit 7 is clear the high-byte write does not advance and lands on the word already
        // advanced to; with step 32, 0x22 goes into 0x1020.
        write(0x19, 0x22);
        EXPECT_EQ(ppu_->vmadd, 0x1000 + c.step) << int(c.vmain);
        EXPECT_EQ(ppu_->vram[c.on_high ? 0x1000 : 0x1000 + c.step] >> 8, 0x22);
    }
    // Word address wraps into the 32K-word memory.
    write(0x15, 0x80);
    // Address 0xFFFF stores at word 0x7FFF, and the step after it wraps to 0.
    set_vmadd(0xFFFF);
    write(0x18, 0xCD);
    write(0x19, 0xAB);
    EXPECT_EQ(ppu_->vram[0x7FFF], 0xABCD);
    EXPECT_EQ(ppu_->vmadd, 0);
}

TEST_F(PpuTest, VramRemap) {
    EXPECT_EQ(vram_remap_address(0x0001, 1), 0x0008);
    EXPECT_EQ(vram_remap_address(0x0020, 1), 0x0001);
    // Remap 1 rotates the low 8 bits left by 3 (0x21 = 001 00001 becomes 00001 001 = 0x09) and
    // keeps the upper byte; remaps 2 and 3 do the same to the low 9 and 10 bits (0x041 becomes
    // 0x208).
    EXPECT_EQ(vram_remap_address(0xAB21, 1), 0xAB09);
    EXPECT_EQ(vram_remap_address(0x0040, 2), 0x0001);
    EXPECT_EQ(vram_remap_address(0x0001, 2), 0x0008);
    EXPECT_EQ(vram_remap_address(0x0080, 3), 0x0001);
    EXPECT_EQ(vram_remap_address(0x0041, 3), 0x0208);
    EXPECT_EQ(vram_remap_address(0x1234, 0), 0x1234);

    // The ports remap; the 16-bit store does not.
    write(0x15, 0x84);  // remap 1, step after high
    set_vmadd(0x0020);
    write(0x18, 0x34);
    write(0x19, 0x12);
    // The port write at 0x0020 lands at the remapped 0x0001, while vmadd itself counts without
    // remapping and reaches 0x0021.
    EXPECT_EQ(ppu_->vram[0x0001], 0x1234);
    EXPECT_EQ(ppu_->vmadd, 0x0021);
    ppu_write_vram_word(*ppu_, 0xBEEF);
    EXPECT_EQ(ppu_->vram[0x0021], 0xBEEF);
    EXPECT_EQ(ppu_->vmadd, 0x0022);
}

TEST_F(PpuTest, VramReadPrefetch) {
    ppu_->vram[0x100] = 0x1234;
    ppu_->vram[0x101] = 0x5678;
    ppu_->vram[0x102] = 0x9ABC;
    write(0x15, 0x00);  // advance on low
    set_vmadd(0x100);
    EXPECT_EQ(ppu_->vram_prefetch, 0x1234);
    EXPECT_EQ(read(0x39), 0x34);
    EXPECT_EQ(ppu_->vmadd, 0x101);
    EXPECT_EQ(read(0x3A), 0x12);  // high byte of the reloaded prefetch, no advance
    EXPECT_EQ(ppu_->vmadd, 0x101);

    write(0x15, 0x80);
    set_vmadd(0x102);
    ppu_->vram[0x102] = 0x0000;  // the prefetch, not memory, answers the next reads
    EXPECT_EQ(read(0x39), 0xBC);
    EXPECT_EQ(read(0x3A), 0x9A);
    EXPECT_EQ(ppu_->vmadd, 0x103);
    EXPECT_EQ(ppu_->vram_prefetch, 0x0000);
}

TEST_F(PpuTest, CgramByteLatch) {
    write(0x21, 0x05);
    write(0x22, 0xFF);
    EXPECT_EQ(ppu_->cgram[5], 0);  // the low byte waits for the high byte
    write(0x22, 0xFF);
    // All 16 bits are stored; the read of the high byte below returns 0x7F because bit 15 is
    // masked off.
    EXPECT_EQ(ppu_->cgram[5], 0xFFFF);
    write(0x22, 0x1F);
    write(0x22, 0x7C);
    EXPECT_EQ(ppu_->cgram[6], 0x7C1F);

    write(0x21, 0x05);
    EXPECT_EQ(read(0x3B), 0xFF);
    EXPECT_EQ(read(0x3B), 0x7F);
    EXPECT_EQ(read(0x3B), 0x1F);
    EXPECT_EQ(read(0x3B), 0x7C);
    EXPECT_EQ(ppu_->cgram_addr, 7);

    // Writing $2121 drops a held low byte; the address wraps at 256.
    write(0x21, 0xFF);
    write(0x22, 0xAA);
    write(0x21, 0xFF);
    write(0x22, 0x01);
    write(0x22, 0x02);
    EXPECT_EQ(ppu_->cgram[0xFF], 0x0201);
    EXPECT_EQ(ppu_->cgram_addr, 0);
}

TEST_F(PpuTest, OamWritesRunIntoTheHighTable) {
    write(0x02, 0x00);
    write(0x03, 0x00);
    for (int word = 0; word < 256; ++word) {
        write(0x04, static_cast<uint8_t>(word));
        write(0x04, static_cast<uint8_t>(~word));
    }
    // Word w gets low byte w and high byte ~w, so word 0 is 0xFF00 and word 0x7F is 0x807F; after
    // 256 words the address is in the high table.
    EXPECT_EQ(ppu_->oam[0x00], 0xFF00);
    EXPECT_EQ(ppu_->oam[0x7F], 0x807F);
    EXPECT_TRUE(ppu_->oam_high_table);
    for (int i = 0; i < 32; ++i) write(0x04, static_cast<uint8_t>(0xA0 + i));
    // High-table bytes are stored one at a time, without the latch, and 32 bytes advance the word
    // address to 16.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(ppu_->oam_high[i], 0xA0 + i);
    EXPECT_EQ(ppu_->oam_addr, 16);
    // The address keeps counting within the high table until it wraps from 255.
    for (int i = 0; i < 2 * (256 - 16); ++i) write(0x04, 0x55);
    EXPECT_FALSE(ppu_->oam_high_table);
    EXPECT_EQ(ppu_->oam_addr, 0);
    EXPECT_EQ(ppu_->oam[0], 0xFF00);

    // $2103 bit 0 selects the high table directly; reads mirror the write order.
    write(0x02, 0x03);
    write(0x03, 0x01);
    EXPECT_EQ(read(0x38), ppu_->oam_high[6]);
    EXPECT_EQ(read(0x38), ppu_->oam_high[7]);
    EXPECT_EQ(ppu_->oam_addr, 4);
    write(0x03, 0x00);
    write(0x02, 0xFF);
    // Low-table word 0xFF was written as 0xFF then 0x00; after both its bytes are read, the
    // address moves into the high table at 0.
    EXPECT_EQ(read(0x38), 0xFF);
    EXPECT_EQ(read(0x38), 0x00);
    EXPECT_TRUE(ppu_->oam_high_table);
    EXPECT_EQ(ppu_->oam_addr, 0);
}

TEST_F(PpuTest, OamAddressWritesClearTheLatch) {
    write(0x02, 0x10);
    write(0x04, 0x11);  // held low byte
    write(0x02, 0x10);
    write(0x04, 0x22);
    write(0x04, 0x33);
    EXPECT_EQ(ppu_->oam[0x10], 0x3322);

    ppu_->regs.oam_addr_low = 0x20;
    ppu_->regs.oam_addr_high = 0x81;
    ppu_->oam_addr = 0x55;
    ppu_->oam_latch = true;
    // The frame reload copies the address from the registers, with bit 0 of the high byte (0x81)
    // choosing the high table, and drops the held byte.
    oam_frame_reload(*ppu_);
    EXPECT_EQ(ppu_->oam_addr, 0x20);
    EXPECT_TRUE(ppu_->oam_high_table);
    EXPECT_FALSE(ppu_->oam_latch);

    ppu_->oam_addr = 0x55;
    ppu_->regs.inidisp = 0x80;  // forced blank keeps the address
    oam_frame_reload(*ppu_);
    EXPECT_EQ(ppu_->oam_addr, 0x55);
}

TEST_F(PpuTest, CounterLatchAndStatus) {
    // The horizontal latch is h_pos / 4: 4 × 0x123 gives 0x123.
    machine_->h_pos = 4 * 0x123;
    machine_->v_pos = 0x105;
    EXPECT_EQ(read(0x37), 0);
    machine_->h_pos = 0;  // the latch holds the position of the $2137 read
    EXPECT_EQ(read(0x3C), 0x23);
    EXPECT_EQ(read(0x3C), 0x01);
    EXPECT_EQ(read(0x3D), 0x05);
    EXPECT_EQ(read(0x3F) & 0x40, 0x40);
    EXPECT_EQ(read(0x3F) & 0x40, 0x00);  // counters-latched clears on read
    // Reading $213F also resets both byte toggles: $213C starts again with 0x23, and $213D,
    // already read once, gives 0x05 and then 0x01.
    EXPECT_EQ(read(0x3C), 0x23);         // toggles restart with the low byte
    EXPECT_EQ(read(0x3D), 0x05);
    EXPECT_EQ(read(0x3D), 0x01);

    ppu_latch_counters(*ppu_);  // the $4201 path latches the same way
    EXPECT_EQ(ppu_->h_latch, 0);
    EXPECT_TRUE(ppu_->counters_latched);
}

TEST_F(PpuTest, StatusRegisters) {
    EXPECT_EQ(read(0x3E), 0x01);
    ppu_->time_over = true;
    ppu_->range_over = true;
    EXPECT_EQ(read(0x3E), 0xC1);

    EXPECT_EQ(read(0x3F), 0x03);
    ppu_->odd_field = true;
    ppu_set_pal(*ppu_, true);
    // odd_field adds bit 7 and PAL adds bit 4, so 0x03 | 0x80 | 0x10 = 0x93; a cartridge with pal
    // set sets bit 4 in the same way.
    EXPECT_EQ(read(0x3F), 0x93);
    ppu_set_pal(*ppu_, false);
    Cartridge cart{};
    cart.pal = 1;
    machine_->cart = &cart;
    EXPECT_EQ(read(0x3F), 0x93);
    machine_->cart = nullptr;

    for (uint8_t reg : {0x00, 0x18, 0x22, 0x33}) EXPECT_EQ(read(reg), 0) << int(reg);
}

TEST_F(PpuTest, ResetKeepsHostSettings) {
    uint32_t frame[4];
    ppu_->output = frame;
    ppu_->pitch = 3200;
    ppu_->render_flags = kRenderNewRenderer;
    ppu_->extraLeft = ppu_->extraRight = ppu_->extraMax = 64;
    ppu_set_pal(*ppu_, true);
    write(0x00, 0x0F);
    write(0x15, 0x81);
    ppu_->vram[7] = 1;
    // Reset clears the registers, the memories, extraMax and the VRAM step, but keeps the output
    // buffer, pitch, flags, PAL setting and machine.
    ppu_reset(*ppu_);
    EXPECT_EQ(ppu_->output, frame);
    EXPECT_EQ(ppu_->pitch, 3200);
    EXPECT_EQ(ppu_->render_flags, kRenderNewRenderer);
    EXPECT_TRUE(ppu_->pal);
    EXPECT_EQ(ppu_->machine, machine_.get());
    EXPECT_EQ(ppu_->extraMax, 0);
    EXPECT_EQ(ppu_->regs.inidisp, 0);
    EXPECT_EQ(ppu_->vram[7], 0);
    EXPECT_EQ(ppu_->vram_step, 1);
    EXPECT_FALSE(ppu_->vram_step_on_high);
}

}  // namespace
