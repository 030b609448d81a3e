// Frame render: the write log replayed line by line with HDMA between lines.
#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"
#include "video/dma.h"
#include "video/ppu.h"
#include "video/render_frame.h"

namespace {

class RenderFrame : public ::testing::Test {
protected:
    std::vector<uint8_t> wram = std::vector<uint8_t>(kWramSize);
    std::vector<uint32_t> frame = std::vector<uint32_t>(224 * 256);
    Machine* machine = nullptr;
    Ppu* ppu = nullptr;

    void SetUp() override {
        machine = machine_create(wram.data(), nullptr);
        ppu = machine->ppu;
        begin_output(*ppu, frame.data(), 256 * 4, 0);
        ppu->cgram[0] = 0x7FFF;
        // A fresh log for this machine.
        frame_write_log.on = false;
        frame_write_log.completed = false;
        frame_write_log.ppu = ppu;
        frame_write_log.last_hdmaen = 0;
    }
    void TearDown() override {
        // Leave the process-wide log as a fresh process has it.
        frame_write_log.on = false;
        frame_write_log.completed = false;
        frame_write_log.current = 0;
        for (FrameLogBuffer& buffer : frame_write_log.buffers) buffer.count = buffer.memory_count = 0;
        machine_destroy(machine);
    }
    // A CPU write to a PPU register during scanline `line`.
    void write_at(int line, uint8_t address, uint8_t value) {
        machine->v_pos = static_cast<uint16_t>(line);
        ppu_write_register(*ppu, address, value, kSourceCpu);
    }
    void end_of_frame() {
        machine->v_pos = 224;
        log_flip();
    }
    // Brightness of scanline `line` read back from the white backdrop.
    int brightness_of(int line) const {
        const int red = (frame[(line - 1) * 256 + 17] >> 16) & 0xFF;
        for (int b = 0; b < 16; ++b) {
            if (255 * b / 15 == red) return b;
        }
        return -1;
    }
};

TEST_F(RenderFrame, LoggedWritesTakeEffectOnTheNextScanline) {
    write_at(230, 0x00, 0x0F);
    log_start();
    write_at(240, 0x00, 0x0E);    // vertical blank
    write_at(100, 0x00, 0x07);
    write_at(224, 0x00, 0x03);    // during the last visible scanline
    end_of_frame();
    render_frame(*machine);
    EXPECT_EQ(brightness_of(1), 14);
    EXPECT_EQ(brightness_of(100), 14);
    EXPECT_EQ(brightness_of(101), 7);
    EXPECT_EQ(brightness_of(224), 7);
    // The live state afterwards holds every write, the last scanline's included.
    EXPECT_EQ(ppu->regs.inidisp, 0x03);
    EXPECT_FALSE(ppu->drawing);

    write_at(226, 0x00, 0x05);    // next frame's vertical blank
    end_of_frame();
    write_at(227, 0x00, 0x09);    // written after the frame ended: live, not drawn
    render_frame(*machine);
    EXPECT_EQ(brightness_of(1), 5);
    EXPECT_EQ(ppu->regs.inidisp, 0x09);
}

TEST_F(RenderFrame, HdmaTableDrivesEachLineFromTheFirst) {
    // Channel 0: mode 0 to $2100, table at $7E:1000.
    const uint8_t table[] = {0x01, 0x0F, 0x01, 0x05, 0x02, 0x0A, 0x00};
    std::copy(std::begin(table), std::end(table), wram.begin() + 0x1000);
    dma_write_register(*machine->dma, 0x00, 0x00);
    dma_write_register(*machine->dma, 0x01, 0x00);
    dma_write_register(*machine->dma, 0x02, 0x00);
    dma_write_register(*machine->dma, 0x03, 0x10);
    dma_write_register(*machine->dma, 0x04, 0x7E);
    log_start();
    machine->v_pos = 230;
    hdma_set_enable(*machine->dma, 0x01);   // what the live $420C write does
    ppu_log_hdmaen(*ppu, 230, 0x01);
    end_of_frame();
    render_frame(*machine);
    EXPECT_EQ(brightness_of(1), 15);
    EXPECT_EQ(brightness_of(2), 5);
    EXPECT_EQ(brightness_of(3), 10);
    EXPECT_EQ(brightness_of(4), 10);
    EXPECT_EQ(brightness_of(200), 10);
}

TEST_F(RenderFrame, VerticalBlankWritesComeBeforeTheFirstLineOfHdma) {
    const uint8_t table[] = {0x01, 0x0F, 0x01, 0x05, 0x00};
    std::copy(std::begin(table), std::end(table), wram.begin() + 0x1000);
    dma_write_register(*machine->dma, 0x00, 0x00);
    dma_write_register(*machine->dma, 0x01, 0x00);
    dma_write_register(*machine->dma, 0x02, 0x00);
    dma_write_register(*machine->dma, 0x03, 0x10);
    dma_write_register(*machine->dma, 0x04, 0x7E);
    log_start();
    write_at(240, 0x00, 0x03);
    hdma_set_enable(*machine->dma, 0x01);
    ppu_log_hdmaen(*ppu, 240, 0x01);
    end_of_frame();
    render_frame(*machine);
    EXPECT_EQ(brightness_of(1), 15);
    EXPECT_EQ(brightness_of(2), 5);
}

TEST_F(RenderFrame, MidFrameMemoryWritesShowFromTheirLine) {
    auto set_backdrop = [&](int line, uint16_t colour) {
        write_at(line, 0x21, 0x00);
        write_at(line, 0x22, static_cast<uint8_t>(colour));
        write_at(line, 0x22, static_cast<uint8_t>(colour >> 8));
    };
    log_start();
    write_at(240, 0x00, 0x0F);
    set_backdrop(100, 0x001F);       // red, from an H-IRQ say
    write_at(150, 0x00, 0x80);       // blue under forced blank
    set_backdrop(150, 0x7C00);
    write_at(150, 0x00, 0x0F);
    machine->v_pos = 160;
    ppu->vmadd = 0x1234;
    ppu_write_vram_word(*ppu, 0xBEEF);
    set_backdrop(224, 0x03E0);       // after the last drawn line: live only
    end_of_frame();
    for (int pass = 0; pass < 2; ++pass) {
        render_frame(*machine);
        EXPECT_EQ(frame[(100 - 1) * 256], 0x00FFFFFFu) << pass;
        EXPECT_EQ(frame[(101 - 1) * 256], 0x00FF0000u) << pass;
        EXPECT_EQ(frame[(150 - 1) * 256], 0x00FF0000u) << pass;
        EXPECT_EQ(frame[(151 - 1) * 256], 0x000000FFu) << pass;
        EXPECT_EQ(frame[(224 - 1) * 256], 0x000000FFu) << pass;
        // The memories end as the guest left them.
        EXPECT_EQ(ppu->cgram[0], 0x03E0) << pass;
        EXPECT_EQ(ppu->vram[0x1234], 0xBEEF) << pass;
    }
}

TEST_F(RenderFrame, SavedOamAccessSurvivesTheReplay) {
    log_start();
    write_at(10, 0x02, 0x20);
    ppu->oam_addr = 0x55;
    ppu->oam_latch = true;
    ppu->oam_buffer = 0x66;
    end_of_frame();
    render_frame(*machine);
    EXPECT_EQ(ppu->oam_addr, 0x55);
    EXPECT_TRUE(ppu->oam_latch);
    EXPECT_EQ(ppu->oam_buffer, 0x66);
    EXPECT_EQ(ppu->regs.oam_addr_low, 0x20);
}

}  // namespace
