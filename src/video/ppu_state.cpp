// The PPU's saved state: the snapshot block (tag, version, register image,
// memories) and the access state that exact resumption adds to it.
#include "persist/state_stream.h"
#include "video/ppu.h"

#include <memory>

namespace {

// Serves both directions of the stream with one fixed field order. Padding out to
// sizeof(PpuRegisters) keeps the block one size. It is shared with the frame log buffer's register
// image.
void register_image(StateStream& s, PpuRegisters& r) {
    const size_t start = s.position();
    s.u8(r.inidisp);
    s.u8(r.obsel);
    s.u8(r.oam_addr_low);
    s.u8(r.oam_addr_high);
    s.u8(r.bgmode);
    s.u8(r.mosaic);
    s.transfer(r.bgsc, sizeof r.bgsc);
    s.u16(r.bg_tile_adr);
    s.u8(r.m7sel);
    s.u8(r.setini);
    s.u16_array(r.hscroll, 4);
    s.u16_array(r.vscroll, 4);
    s.u16_array(reinterpret_cast<uint16_t*>(r.m7matrix), 8);
    s.u16(r.fixed_color);
    s.transfer(r.windowsel, sizeof r.windowsel);
    s.transfer(r.window, sizeof r.window);
    s.u16(r.wbgobjlog);
    s.u8(r.tm);
    s.u8(r.ts);
    s.u8(r.tmw);
    s.u8(r.tsw);
    s.u8(r.cgadsub);
    s.u8(r.cgwsel);
    s.pad(sizeof(PpuRegisters) - (s.position() - start));
}

}  // namespace

void ppu_state(StateStream& s, Ppu& ppu) {
    s.tag("PPU0");
    uint32_t version = kPpuStateVersion;
    s.u32(version);
    // A stream holding another version fails here, before any registers are touched.
    if (version != kPpuStateVersion) s.fail();
    register_image(s, ppu.regs);
    s.u16_array(ppu.vram, 32768);
    s.u16_array(ppu.cgram, 256);
    s.u16_array(ppu.oam, 256);
    s.transfer(ppu.oam_high, sizeof ppu.oam_high);
}

// Addresses, byte latches and counter latches that the snapshot block leaves out, with no tag or
// version of their own.
void ppu_access_state(StateStream& s, Ppu& ppu) {
    s.u16(ppu.vmadd);
    s.u16(ppu.vram_step);
    s.flag(ppu.vram_step_on_high);
    s.u8(ppu.vram_remap);
    s.u16(ppu.vram_prefetch);
    s.u8(ppu.cgram_addr);
    s.flag(ppu.cgram_latch);
    s.u8(ppu.cgram_buffer);
    s.u8(ppu.oam_addr);
    s.flag(ppu.oam_high_table);
    s.flag(ppu.oam_latch);
    s.u8(ppu.oam_buffer);
    s.u8(ppu.scroll_latch1);
    s.u8(ppu.scroll_latch2);
    s.u8(ppu.m7_latch);
    s.u16(ppu.mosaic_start_line);
    s.flag(ppu.time_over);
    s.flag(ppu.range_over);
    s.flag(ppu.odd_field);
    s.u16(ppu.h_latch);
    s.u16(ppu.v_latch);
    s.flag(ppu.h_toggle);
    s.flag(ppu.v_toggle);
    s.flag(ppu.counters_latched);
    // Keeps a loaded remap within the two bits $2115 writes.
    if (s.loading()) ppu.vram_remap &= 3;
}

void frame_write_log_state(StateStream& s, Ppu& ppu) {
    FrameWriteLog& log = frame_write_log;
    // Only the log that follows this PPU is the machine's; any other keeps its place.
    std::unique_ptr<FrameWriteLog> scratch;
    // When the log follows another PPU, saving writes a default log and loading fills a discarded
    // copy.
    if (log.ppu != &ppu) scratch = std::make_unique<FrameWriteLog>();
    FrameWriteLog& target = scratch ? *scratch : log;
    s.flag(target.on);
    s.u8(target.current);
    s.flag(target.completed);
    s.u8(target.last_hdmaen);
    // Only the current buffer is stored. Masking with 1 keeps a loaded index inside the two
    // buffers.
    FrameLogBuffer& buffer = target.buffers[target.current & 1];
    register_image(s, buffer.regs);
    s.u8(buffer.scroll_latch1);
    s.u8(buffer.scroll_latch2);
    s.u8(buffer.m7_latch);
    s.u8(buffer.hdmaen);
    s.u32(buffer.overflow);
    uint32_t count = buffer.count;
    s.u32(count);
    // An oversized count fails before any entry is read. The ok check keeps a failed stream from
    // committing count.
    if (s.loading() && count > kFrameLogCapacity) s.fail();
    if (!s.ok()) return;
    buffer.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        FrameLogEntry& entry = buffer.entries[i];
        s.u16(entry.line);
        s.u16(entry.address);
        s.u8(entry.value);
    }
    if (s.loading()) {
        // A loaded log resumes unpaused, and current is normalised the same way the buffer index
        // was.
        target.current &= 1;
        target.paused = false;
        // Video-memory writes are logged on visible lines only, so a buffer
        // taken between frames has none.
        buffer.memory_count = 0;
        buffer.memory_overflow = 0;
    }
}
