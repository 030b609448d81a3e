// The frame write log and the PPU write ring: what the deferred renderer
// replays and what the dumps print.
#include "video/ppu.h"

#include <cstddef>
#include <cstring>

PpuWriteRing ppu_write_ring;
FrameWriteLog frame_write_log;

namespace {

// Copies the PPU's registers, latches and the last HDMAEN value as the state the replay begins
// from, then empties the buffer's lists; callers check log.ppu first.
void begin_buffer(FrameWriteLog& log, uint8_t index) {
    FrameLogBuffer& buffer = log.buffers[index];
    const Ppu& ppu = *log.ppu;
    log.current = index;
    buffer.regs = ppu.regs;
    buffer.scroll_latch1 = ppu.scroll_latch1;
    buffer.scroll_latch2 = ppu.scroll_latch2;
    buffer.m7_latch = ppu.m7_latch;
    buffer.hdmaen = log.last_hdmaen;
    buffer.count = 0;
    buffer.overflow = 0;
    buffer.memory_count = 0;
    buffer.memory_overflow = 0;
}

}  // namespace

void log_start() {
    FrameWriteLog& log = frame_write_log;
    if (!log.ppu) return;
    if (!log.on) {
        log.on = true;
        begin_buffer(log, 0);
    }
    log.paused = false;
}

void log_flip() {
    FrameWriteLog& log = frame_write_log;
    if (!log.on || !log.ppu) return;
    // current ^ 1 alternates between buffers 0 and 1, so the buffer just filled stays intact for
    // the renderer.
    begin_buffer(log, static_cast<uint8_t>(log.current ^ 1));
    log.paused = false;
    log.completed = true;
}

void log_restart(Ppu& ppu) {
    FrameWriteLog& log = frame_write_log;
    // Restarts are ignored for any PPU other than the logged one.
    if (!log.on || log.ppu != &ppu) return;
    begin_buffer(log, log.current);
    log.paused = false;
    log.completed = false;
}

void swap_logged_word(Ppu& ppu, MemoryLogEntry& entry) {
    // Word indices count 2-byte units from cgram, so word 528 is the first VRAM word; memcpy
    // avoids alignment and aliasing assumptions.
    uint8_t* at = reinterpret_cast<uint8_t*>(&ppu) + offsetof(Ppu, cgram) + 2u * entry.word;
    uint16_t live;
    std::memcpy(&live, at, 2);
    std::memcpy(at, &entry.value, 2);
    entry.value = live;
}
