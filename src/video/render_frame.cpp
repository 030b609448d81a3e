#include "video/render_frame.h"

#include <cstring>

#include "machine/machine.h"
#include "video/dma.h"
#include "video/render_line.h"

namespace {

constexpr uint16_t kHdmaEnableAddress = 0x420C;

void replay_entry(Ppu& ppu, const FrameLogEntry& entry) {
    // The 6-bit mask turns $21xx into a register number. kSourceReplay keeps record_in_frame_log
    // from re-recording the write, though the ring still records it.
    ppu_write_register(ppu, static_cast<uint8_t>(entry.address & 0x3F), entry.value, kSourceReplay);
}

// Writes entries [from, count) of a buffer back into the PPU, skipping $420C.
void replay_rest(Ppu& ppu, const FrameLogBuffer& buffer, uint32_t from) {
    for (uint32_t i = from; i < buffer.count; ++i) {
        if (buffer.entries[i].address != kHdmaEnableAddress) replay_entry(ppu, buffer.entries[i]);
    }
}

// OAM port state taken before replay and restored after it, since replayed $2102/$2103 writes move
// the address and reset the latch.
struct OamAccess {
    uint8_t address;
    bool high_table;
    bool latch;
    uint8_t buffer;
};

}  // namespace

void begin_output(Ppu& ppu, uint32_t* buffer, int pitch, int render_flags) {
    ppu.output = buffer;
    ppu.pitch = pitch;
    ppu.render_flags = render_flags;
    ppu.layer_mask = layer_mask_setting();
}

void draw_line(Ppu& ppu, int line) {
    if (line == 0) {
        update_mosaic_table(ppu);
        ppu.mosaic_start_line = 1;
        ppu.time_over = false;
        ppu.range_over = false;
        ppu.odd_field = !ppu.odd_field;
        return;
    }
    update_brightness_table(ppu);
    update_mosaic_table(ppu);   // a replayed $2106 may change the size mid-frame
    reset_obj_line(ppu);
    const bool forced_blank = ppu.regs.inidisp & 0x80;
    if (!forced_blank) ppu.line_has_sprites = evaluate_sprites(ppu, line - 1);
    // No output, or rows wider than the host's pitch (margins reserved before the
    // host resized its frame): nothing is drawn rather than rows overlapping.
    if (!ppu.output || ppu.pitch < (256 + 2 * ppu.extraMax) * 4) return;
    if (forced_blank) {
        std::memset(output_row(ppu, line), 0, static_cast<size_t>(256 + 2 * ppu.extraMax) * 4);
        return;
    }
    // The fast path is taken only for modes 0-3 with kRenderNewRenderer; everything else is drawn
    // per pixel.
    if ((ppu.render_flags & kRenderNewRenderer) && (ppu.regs.bgmode & 7) <= 3) {
        draw_line_fast(ppu, line);
    } else {
        draw_line_pixels(ppu, line);
    }
}

void render_frame(Machine& machine) {
    Ppu& ppu = *machine.ppu;
    machine.render_suppressed = 1;
    FrameWriteLog& log = frame_write_log;
    const bool replaying = log.on && log.ppu == &ppu;
    FrameLogBuffer* buffer = nullptr;
    const OamAccess oam = {ppu.oam_addr, ppu.oam_high_table, ppu.oam_latch, ppu.oam_buffer};
    uint32_t next = 0;
    uint32_t next_word = 0;
    if (replaying) {
        // Once a frame has completed, current holds the next frame's writes, so the other buffer
        // is drawn.
        buffer = &log.buffers[log.completed ? log.current ^ 1 : log.current];
        ppu.regs = buffer->regs;
        ppu.scroll_latch1 = buffer->scroll_latch1;
        ppu.scroll_latch2 = buffer->scroll_latch2;
        ppu.m7_latch = buffer->m7_latch;
        log.paused = true;
        // The memories as they were when the first line began.
        for (uint32_t i = buffer->memory_count; i-- > 0;) swap_logged_word(ppu, buffer->memory[i]);
        // Vertical blank comes before the frame's HDMA starts: its writes must
        // not land on top of what HDMA gives the first line.
        for (; next < buffer->count && buffer->entries[next].line < log_line_of(0); ++next) {
            const FrameLogEntry& entry = buffer->entries[next];
            if (entry.address == kHdmaEnableAddress) {
                hdma_set_enable(*machine.dma, entry.value);
            } else {
                replay_entry(ppu, entry);
            }
        }
    }
    hdma_frame_start(machine);
    hdma_first_line_preview(machine);

    int pending_enable = -1;
    ppu.drawing = true;
    for (int line = 0; line <= 224; ++line) {
        ppu.drawing_line = static_cast<uint16_t>(line);
        if (buffer && line > 0) {
            const uint16_t limit = log_line_of(line - 1);
            for (; next < buffer->count && buffer->entries[next].line <= limit; ++next) {
                const FrameLogEntry& entry = buffer->entries[next];
                if (entry.address == kHdmaEnableAddress) {
                    // A $420C entry is held until the line's other writes are in, and only the
                    // last value on a line is applied.
                    pending_enable = entry.value;
                } else {
                    replay_entry(ppu, entry);
                }
            }
            for (; next_word < buffer->memory_count && buffer->memory[next_word].line <= limit; ++next_word)
                swap_logged_word(ppu, buffer->memory[next_word]);
        }
        if (pending_enable >= 0) {
            hdma_set_enable(*machine.dma, static_cast<uint8_t>(pending_enable));
            pending_enable = -1;
        }
        draw_line(ppu, line);
        hdma_line_step(machine);
    }
    ppu.drawing = false;

    if (replaying) {
        // Writes made during scanline 224 belong to the live state too.
        replay_rest(ppu, *buffer, next);
        for (; next_word < buffer->memory_count; ++next_word) swap_logged_word(ppu, buffer->memory[next_word]);
        log.paused = false;
        // Entries already logged for the next frame are replayed from the start so the live
        // registers include them.
        if (log.completed) replay_rest(ppu, log.buffers[log.current], 0);
        ppu.oam_addr = oam.address;
        ppu.oam_high_table = oam.high_table;
        ppu.oam_latch = oam.latch;
        ppu.oam_buffer = oam.buffer;
    }
}

void render_frame() {
    Ppu* ppu = frame_write_log.ppu;
    // Does nothing when the log follows no PPU or that PPU has no machine.
    if (ppu && ppu->machine) render_frame(*ppu->machine);
}
