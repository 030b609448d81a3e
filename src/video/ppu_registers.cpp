// $2100-$213F: the register write path, the video-memory ports and the read latches.
#include "video/ppu.h"

#include "machine/cartridge.h"
#include "machine/machine.h"

// Source tag that ppu_log_hdmaen records in the write ring for $420C writes; starts as kSourceCpu.
WriteSource ppu_write_source = kSourceCpu;

namespace {

// A PPU with no machine reports scanline 0, so its log entries fall on log_line_of(0) and its
// memory writes always pass the visible-line test in note_memory_write.
int current_scanline(const Ppu& ppu) { return ppu.machine ? ppu.machine->v_pos : 0; }

// Which registers the frame write log replays: everything but the memory ports
// and their address registers, whose effect lives in the memories themselves.
constexpr bool frame_logged(uint8_t reg) {
    // Excludes $2104, $2115-$2119 and $2121-$2122; $2134 and up are read-only and never reach the
    // lookup. Example: reg 0x16 fails the 0x15-0x19 test, while 0x20 passes every test.
    return reg <= 0x33 && reg != 0x04 && !(reg >= 0x15 && reg <= 0x19) && reg != 0x21 && reg != 0x22;
}
constexpr bool ring_logged(uint8_t reg) {
    // The ring keeps the address and control registers $2115-$2117 and $2121 and drops only the
    // data ports $2104, $2118, $2119 and $2122.
    return reg <= 0x33 && reg != 0x04 && reg != 0x18 && reg != 0x19 && reg != 0x22;
}

// Built at compile time so each register write costs one array lookup. ppu_write_register looks
// entries up only after its switch matched a register at or below 0x33.
struct LogTables {
    bool frame[64];
    bool ring[64];
    // Both arrays are value-initialised in the member list so the constructor can run in a
    // constant expression.
    constexpr LogTables() : frame(), ring() {
        for (int r = 0; r < 64; ++r) {
            frame[r] = frame_logged(static_cast<uint8_t>(r));
            ring[r] = ring_logged(static_cast<uint8_t>(r));
        }
    }
};
constexpr LogTables kLogTables;

// Memory writes are logged up to the end of the last visible line: even one
// that no drawn line shows decides what the replay of an earlier write to the
// same word leaves behind.
constexpr int kLastMemoryLoggedScanline = 224;

// Stores the word's value from before the write, so render_frame can swap it back to rebuild the
// memories at frame start and then reapply the write on its line. Nothing is stored unless the log
// is on, not paused and following this PPU.
void log_memory_write(const Ppu& ppu, uint16_t word, uint16_t old_value) {
    FrameWriteLog& log = frame_write_log;
    if (!log.on || log.paused || log.ppu != &ppu) return;
    FrameLogBuffer& buffer = log.buffers[log.current];
    const uint16_t line = log_line_of(current_scanline(ppu));
    // A further write to the same word on the same line changes nothing the replay needs.
    if (buffer.memory_count) {
        const MemoryLogEntry& last = buffer.memory[buffer.memory_count - 1];
        // Only the previous entry is compared, so writes that alternate between two words on one
        // line each get an entry.
        if (last.word == word && last.line == line) return;
    }
    // A full buffer drops the write and counts it in memory_overflow instead.
    if (buffer.memory_count >= kMemoryLogCapacity) {
        ++buffer.memory_overflow;
        return;
    }
    buffer.memory[buffer.memory_count++] = MemoryLogEntry{line, word, old_value};
}

// Video-memory writes in vertical blank (the bulk of them) need no log entry.
inline void note_memory_write(const Ppu& ppu, uint16_t word, uint16_t old_value) {
    if (current_scanline(ppu) <= kLastMemoryLoggedScanline) log_memory_write(ppu, word, old_value);
}

// The 15-bit mask keeps the index inside the 32768-word VRAM. Example: vmadd 0x8005 with no remap
// gives index 0x0005.
inline uint16_t vram_index(const Ppu& ppu) {
    return vram_remap_address(ppu.vmadd, ppu.vram_remap) & 0x7FFF;
}

// Reads through the same remap as the write port, so a read and a write at one vmadd touch the
// same word.
inline void load_prefetch(Ppu& ppu) { ppu.vram_prefetch = ppu.vram[vram_index(ppu)]; }

// Logs the word's old value before changing one byte of it, then calls the ppu_vram_written hook
// if one is set. vmadd advances only on the half selected by bit 7 of $2115, and it advances the
// unremapped address. Example: with step_on_high set, a low then a high write fill one word and
// advance once.
void write_vram_byte(Ppu& ppu, bool high, uint8_t value) {
    uint16_t index = vram_index(ppu);
    uint16_t& word = ppu.vram[index];
    note_memory_write(ppu, static_cast<uint16_t>(kMemoryWordVram + index), word);
    word = high ? static_cast<uint16_t>((word & 0x00FF) | value << 8)
                : static_cast<uint16_t>((word & 0xFF00) | value);
    if (ppu_vram_written) ppu_vram_written(index);
    if (high == ppu.vram_step_on_high) ppu.vmadd = static_cast<uint16_t>(ppu.vmadd + ppu.vram_step);
}

// The wrap from 255 to 0 toggles between the 256-word table and the high table.
void advance_oam_address(Ppu& ppu) {
    ppu.oam_addr = static_cast<uint8_t>(ppu.oam_addr + 1);
    if (ppu.oam_addr == 0) ppu.oam_high_table = !ppu.oam_high_table;
}

void write_oam(Ppu& ppu, uint8_t value) {
    if (ppu.oam_high_table) {
        // Example: oam_addr 0x13 gives pair 6, so bytes 6 and 7 of oam_high, logged as high word
        // 3.
        const int pair = (ppu.oam_addr & 15) * 2;
        note_memory_write(ppu, static_cast<uint16_t>(kMemoryWordOamHigh + pair / 2),
                          static_cast<uint16_t>(ppu.oam_high[pair] | ppu.oam_high[pair + 1] << 8));
        // High-table bytes are stored as they arrive. The low table instead buffers the first byte
        // and stores the whole word on the second.
        ppu.oam_high[pair + ppu.oam_latch] = value;
        if (!ppu.oam_latch) {
            ppu.oam_latch = true;
            return;
        }
        advance_oam_address(ppu);
    } else {
        if (!ppu.oam_latch) {
            ppu.oam_buffer = value;
            ppu.oam_latch = true;
            return;
        }
        note_memory_write(ppu, static_cast<uint16_t>(kMemoryWordOam + ppu.oam_addr), ppu.oam[ppu.oam_addr]);
        ppu.oam[ppu.oam_addr] = static_cast<uint16_t>(ppu.oam_buffer | value << 8);
        advance_oam_address(ppu);
    }
    // Clears the latch once a byte pair is complete, ready for the next first byte.
    ppu.oam_latch = false;
}

// Uses the same addressing and latch as write_oam. The first read returns the low byte and sets
// the latch; the second returns the high byte and advances the address.
uint8_t read_oam(Ppu& ppu) {
    uint8_t value;
    if (ppu.oam_high_table) {
        value = ppu.oam_high[(ppu.oam_addr & 15) * 2 + ppu.oam_latch];
    } else {
        uint16_t word = ppu.oam[ppu.oam_addr];
        value = static_cast<uint8_t>(ppu.oam_latch ? word >> 8 : word);
    }
    if (!ppu.oam_latch) {
        ppu.oam_latch = true;
    } else {
        advance_oam_address(ppu);
        ppu.oam_latch = false;
    }
    return value;
}

// Mode 7 registers take the new byte as the high half and the previous one as the low.
inline uint16_t m7_word(Ppu& ppu, uint8_t value) {
    // The latch is shared by $210D, $210E and $211B-$2120. Example: writing 0x34 then 0x12 to one
    // register gives 0x1234.
    uint16_t word = static_cast<uint16_t>(value << 8 | ppu.m7_latch);
    ppu.m7_latch = value;
    return word;
}

void write_hscroll(Ppu& ppu, int bg, uint8_t value) {
    // New bits 0-1 become bits 8-9. Bits 3-7 come from the previous write to any scroll register
    // and bits 0-2 from the previous horizontal-scroll write. Example: latch1 0xAB, latch2 0x05,
    // value 0x01 gives 0x1AD.
    ppu.regs.hscroll[bg] = static_cast<uint16_t>((value << 8 & 0x300) | (ppu.scroll_latch1 & 0xF8) |
                                                 (ppu.scroll_latch2 & 7));
    ppu.scroll_latch1 = value;
    ppu.scroll_latch2 = value;
}

void write_vscroll(Ppu& ppu, int bg, uint8_t value) {
    // The whole previous scroll byte becomes the low byte. Only latch1 is updated, so latch2 keeps
    // the last horizontal-scroll value.
    ppu.regs.vscroll[bg] = static_cast<uint16_t>((value << 8 & 0x300) | ppu.scroll_latch1);
    ppu.scroll_latch1 = value;
}

void record_in_ring(const Ppu& ppu, uint16_t address, uint8_t value, WriteSource source) {
    // count grows without bound and the modulo wraps the slot, so the oldest entry is overwritten.
    // The line is drawing_line + 1 while render_frame draws and 0 at any other time.
    PpuWriteEntry& entry = ppu_write_ring.entries[ppu_write_ring.count % kPpuWriteRingSize];
    entry.frame = ppu_write_ring.frame;
    entry.line = static_cast<int16_t>(ppu.drawing ? ppu.drawing_line + 1 : 0);
    entry.address = address;
    entry.value = value;
    entry.source = source;
    ++ppu_write_ring.count;
}

void record_in_frame_log(const Ppu& ppu, uint16_t address, uint8_t value, WriteSource source) {
    FrameWriteLog& log = frame_write_log;
    // Replayed writes are skipped, so render_frame's replay does not log itself again.
    if (!log.on || log.paused || source == kSourceReplay || log.ppu != &ppu) return;
    FrameLogBuffer& buffer = log.buffers[log.current];
    if (buffer.count >= kFrameLogCapacity) {
        ++buffer.overflow;
        return;
    }
    buffer.entries[buffer.count++] = FrameLogEntry{log_line_of(current_scanline(ppu)), address, value};
}

}  // namespace

uint16_t vram_remap_address(uint16_t a, uint8_t remap) {
    switch (remap & 3) {
    // Modes 1-3 rotate the low 8, 9 or 10 bits left by 3 and leave the higher bits unchanged.
    // Example, mode 1: 0x0021 becomes 0x08 | 0x01 = 0x0009.
    case 1: return static_cast<uint16_t>((a << 3 & 0xFF) | (a >> 5 & 7) | (a & 0xFF00));
    case 2: return static_cast<uint16_t>((a << 3 & 0x1FF) | (a >> 6 & 7) | (a & 0xFE00));
    case 3: return static_cast<uint16_t>((a << 3 & 0x3FF) | (a >> 7 & 7) | (a & 0xFC00));
    default: return a;
    }
}

// Applies one write to $2100 | reg, then logs it to the ring and the frame log as kLogTables
// allow. Read-only registers return before any logging.
void ppu_write_register(Ppu& ppu, uint8_t reg, uint8_t value, WriteSource source) {
    PpuRegisters& r = ppu.regs;
    switch (reg) {
    case 0x00: r.inidisp = value; break;
    case 0x01: r.obsel = value; break;
    case 0x02:
        r.oam_addr_low = value;
        // Keeps the table bit from the last $2103 and resets the byte latch, so the next $2104
        // starts a new pair.
        ppu.oam_high_table = r.oam_addr_high & 1;
        ppu.oam_addr = value;
        ppu.oam_latch = false;
        break;
    case 0x03:
        r.oam_addr_high = value;
        ppu.oam_high_table = value & 1;
        ppu.oam_addr = r.oam_addr_low;
        ppu.oam_latch = false;
        break;
    case 0x04: write_oam(ppu, value); break;
    case 0x05: r.bgmode = value; break;
    case 0x06:
        r.mosaic = value;
        // Set back to 1 by draw_line's frame-start step.
        ppu.mosaic_start_line = 0;
        break;
    case 0x07: case 0x08: case 0x09: case 0x0A: r.bgsc[reg - 0x07] = value; break;
    case 0x0B: r.bg_tile_adr = static_cast<uint16_t>((r.bg_tile_adr & 0xFF00) | value); break;
    case 0x0C: r.bg_tile_adr = static_cast<uint16_t>((r.bg_tile_adr & 0x00FF) | value << 8); break;
    case 0x0D:
        // One write feeds both the 13-bit mode 7 offset (through the shared mode 7 latch) and
        // BG1's scroll latches.
        r.m7matrix[kM7Hofs] = static_cast<int16_t>(m7_word(ppu, value) & 0x1FFF);
        write_hscroll(ppu, 0, value);
        break;
    case 0x0E:
        r.m7matrix[kM7Vofs] = static_cast<int16_t>(m7_word(ppu, value) & 0x1FFF);
        write_vscroll(ppu, 0, value);
        break;
    // Maps 0x0F, 0x11 and 0x13 to BG 1, 2 and 3; the next line does the same for 0x10, 0x12 and
    // 0x14.
    case 0x0F: case 0x11: case 0x13: write_hscroll(ppu, (reg - 0x0D) / 2, value); break;
    case 0x10: case 0x12: case 0x14: write_vscroll(ppu, (reg - 0x0E) / 2, value); break;
    case 0x15:
        // Step code 0 gives 1, code 1 gives 32, codes 2 and 3 give 128.
        ppu.vram_step = (value & 3) == 0 ? 1 : (value & 3) == 1 ? 32 : 128;
        ppu.vram_step_on_high = value & 0x80;
        ppu.vram_remap = (value >> 2) & 3;
        break;
    case 0x16:
        ppu.vmadd = static_cast<uint16_t>((ppu.vmadd & 0xFF00) | value);
        // Reloading the prefetch means the next $2139/$213A read returns the word at the new
        // address.
        load_prefetch(ppu);
        break;
    case 0x17:
        ppu.vmadd = static_cast<uint16_t>((ppu.vmadd & 0x00FF) | value << 8);
        load_prefetch(ppu);
        break;
    case 0x18: write_vram_byte(ppu, false, value); break;
    case 0x19: write_vram_byte(ppu, true, value); break;
    case 0x1A: r.m7sel = value; break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
        // reg - 0x1B picks matrix slots 0-3, which keep all 16 bits of the word.
        r.m7matrix[reg - 0x1B] = static_cast<int16_t>(m7_word(ppu, value));
        break;
    case 0x1F: r.m7matrix[kM7X] = static_cast<int16_t>(m7_word(ppu, value) & 0x1FFF); break;
    case 0x20: r.m7matrix[kM7Y] = static_cast<int16_t>(m7_word(ppu, value) & 0x1FFF); break;
    case 0x21:
        ppu.cgram_addr = value;
        ppu.cgram_latch = false;
        break;
    case 0x22:
        // Buffers the first byte, then stores the 16-bit colour on the second. The old word is
        // logged before the store and the 8-bit address wraps from 255 to 0.
        if (!ppu.cgram_latch) {
            ppu.cgram_buffer = value;
            ppu.cgram_latch = true;
        } else {
            note_memory_write(ppu, static_cast<uint16_t>(kMemoryWordCgram + ppu.cgram_addr), ppu.cgram[ppu.cgram_addr]);
            ppu.cgram[ppu.cgram_addr] = static_cast<uint16_t>(value << 8 | ppu.cgram_buffer);
            ppu.cgram_addr = static_cast<uint8_t>(ppu.cgram_addr + 1);
            ppu.cgram_latch = false;
        }
        break;
    case 0x23: case 0x24: case 0x25: r.windowsel[reg - 0x23] = value; break;
    case 0x26: case 0x27: case 0x28: case 0x29: r.window[reg - 0x26] = value; break;
    case 0x2A: r.wbgobjlog = static_cast<uint16_t>((r.wbgobjlog & 0xFF00) | value); break;
    case 0x2B: r.wbgobjlog = static_cast<uint16_t>((r.wbgobjlog & 0x00FF) | value << 8); break;
    case 0x2C: r.tm = value; break;
    case 0x2D: r.ts = value; break;
    case 0x2E: r.tmw = value; break;
    case 0x2F: r.tsw = value; break;
    case 0x30: r.cgwsel = value; break;
    case 0x31: r.cgadsub = value; break;
    case 0x32: {
        // Bit 7 sets bits 10-14, bit 6 bits 5-9 and bit 5 bits 0-4, each to the same 5-bit value.
        // Example: 0xFF gives 0x7FFF. With none of them set the colour is unchanged but the write
        // is still logged.
        uint16_t c = value & 31;
        uint16_t color = r.fixed_color;
        if (value & 0x80) color = static_cast<uint16_t>((color & ~(31 << 10)) | c << 10);
        if (value & 0x40) color = static_cast<uint16_t>((color & ~(31 << 5)) | c << 5);
        if (value & 0x20) color = static_cast<uint16_t>((color & ~31) | c);
        r.fixed_color = color;
        break;
    }
    case 0x33: r.setini = value; break;
    default: return;  // $2134-$213F are read-only
    }
    if (kLogTables.ring[reg]) record_in_ring(ppu, static_cast<uint16_t>(0x2100 | reg), value, source);
    if (kLogTables.frame[reg]) record_in_frame_log(ppu, static_cast<uint16_t>(0x2100 | reg), value, source);
}

// Unlike the $2118/$2119 path, the word goes to vmadd & 0x7FFF with no remap and vmadd always
// advances.
void ppu_write_vram_word(Ppu& ppu, uint16_t value) {
    uint16_t index = ppu.vmadd & 0x7FFF;
    note_memory_write(ppu, static_cast<uint16_t>(kMemoryWordVram + index), ppu.vram[index]);
    ppu.vram[index] = value;
    if (ppu_vram_written) ppu_vram_written(index);
    ppu.vmadd = static_cast<uint16_t>(ppu.vmadd + ppu.vram_step);
}

// The ring always records. last_hdmaen updates for the followed PPU even while logging is off or
// paused, and the frame log takes the caller's line with no source filter.
void ppu_log_hdmaen(Ppu& ppu, uint16_t line, uint8_t value) {
    FrameWriteLog& log = frame_write_log;
    record_in_ring(ppu, 0x420C, value, ppu_write_source);
    if (log.ppu != &ppu) return;
    log.last_hdmaen = value;
    if (!log.on || log.paused) return;
    FrameLogBuffer& buffer = log.buffers[log.current];
    if (buffer.count >= kFrameLogCapacity) {
        ++buffer.overflow;
        return;
    }
    buffer.entries[buffer.count++] = FrameLogEntry{log_line_of(line), 0x420C, value};
}

uint8_t ppu_read_register(Ppu& ppu, uint8_t reg, uint8_t open_bus) {
    switch (reg) {
    case 0x34: case 0x35: case 0x36: {
        // Signed 16-bit slot kM7A times the signed high byte of kM7B, read out low to high by
        // $2134-$2136. Example: 0x0100 times 0xFF (-1) gives 0x00, 0xFF, 0xFF.
        int32_t product = ppu.regs.m7matrix[kM7A] * static_cast<int8_t>(ppu.regs.m7matrix[kM7B] >> 8);
        return static_cast<uint8_t>(static_cast<uint32_t>(product) >> ((reg - 0x34) * 8));
    }
    case 0x37:
        ppu_latch_counters(ppu);
        return 0;
    case 0x38: return read_oam(ppu);
    case 0x39:
    case 0x3A: {
        bool high = reg == 0x3A;
        // Returns the prefetched word, then on the stepping half reloads it from the current
        // address before advancing. Right after an address write to X, two stepping reads both
        // return X's word and the third returns X+step's.
        uint8_t value = static_cast<uint8_t>(high ? ppu.vram_prefetch >> 8 : ppu.vram_prefetch);
        if (high == ppu.vram_step_on_high) {
            load_prefetch(ppu);
            ppu.vmadd = static_cast<uint16_t>(ppu.vmadd + ppu.vram_step);
        }
        return value;
    }
    case 0x3B: {
        // The low byte comes first. The high byte is masked to 7 bits and then the address
        // advances.
        uint16_t color = ppu.cgram[ppu.cgram_addr];
        if (!ppu.cgram_latch) {
            ppu.cgram_latch = true;
            return static_cast<uint8_t>(color);
        }
        ppu.cgram_addr = static_cast<uint8_t>(ppu.cgram_addr + 1);
        ppu.cgram_latch = false;
        return static_cast<uint8_t>(color >> 8 & 0x7F);
    }
    case 0x3C: {
        // Alternates between the low 8 bits and bit 8 of the latched count; $213F resets the
        // toggle.
        uint8_t value = static_cast<uint8_t>(ppu.h_toggle ? ppu.h_latch >> 8 & 1 : ppu.h_latch);
        ppu.h_toggle = !ppu.h_toggle;
        return value;
    }
    case 0x3D: {
        uint8_t value = static_cast<uint8_t>(ppu.v_toggle ? ppu.v_latch >> 8 & 1 : ppu.v_latch);
        ppu.v_toggle = !ppu.v_toggle;
        return value;
    }
    // Bit 7 is time_over, bit 6 range_over, and bit 0 is always set.
    case 0x3E: return static_cast<uint8_t>(ppu.time_over << 7 | ppu.range_over << 6 | 1);
    case 0x3F: {
        bool pal = ppu.pal || (ppu.machine && ppu.machine->cart && ppu.machine->cart->pal);
        // Reading $213F resets both counter toggles and clears the latched flag.
        uint8_t value = static_cast<uint8_t>(ppu.odd_field << 7 | ppu.counters_latched << 6 | (pal ? 0x13 : 0x03));
        ppu.h_toggle = false;
        ppu.v_toggle = false;
        ppu.counters_latched = false;
        return value;
    }
    default:
        // Write-only registers read as 0; every other address returns the caller's open-bus value.
        return reg < 0x34 ? 0 : open_bus;
    }
}
