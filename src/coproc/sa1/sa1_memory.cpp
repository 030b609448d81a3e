// The SA-1 board's memory maps: what the CPU and the SA-1 core each see at
// a bank:offset, with the bitmap view of BW-RAM and the write protections.
#include "coproc/sa1/sa1_internal.h"

namespace {

// Bit 6 clear means banks $00-$3F and $80-$BF. In these banks the registers, I-RAM, the $6000
// window and ROM at $8000 share one map.
bool low_bank(uint8_t bank) { return !(bank & 0x40); }

// BMAPS picks one of 32 blocks of 8 KiB. For example, BMAPS 3 and offset $6010 give 3 << 13 |
// $0010 = $6010.
uint32_t cpu_window_index(const Sa1& s, uint16_t offset) { return uint32_t(s.bmaps & 0x1F) << 13 | (offset & 0x1FFF); }
// Seven bits of BMAP give 128 blocks, and bit 7 is left out because callers test it to choose the
// bitmap view. In that view the index counts pixels rather than bytes.
uint32_t core_window_index(const Sa1& s, uint16_t offset) { return uint32_t(s.bmap & 0x7F) << 13 | (offset & 0x1FFF); }

// Bitmap view: pixels of 2 or 4 bits packed into BW-RAM bytes, low bits first.
uint8_t bitmap_read(const Sa1& s, uint32_t pixel) {
    // Two bits a pixel packs four pixels into each byte. Pixel 6 reads byte 1 and shifts by (6 &
    // 3) * 2 = 4, returning bits 4-5.
    if (s.bbf & 0x80) return uint8_t(sa1_bwram_read(s, pixel >> 2) >> ((pixel & 3) * 2) & 3);
    // Four bits a pixel packs two pixels into each byte, so an odd pixel comes from the high
    // nibble.
    return uint8_t(sa1_bwram_read(s, pixel >> 1) >> ((pixel & 1) * 4) & 15);
}

// This is a read-modify-write of one byte, so the other pixels in that byte keep their values. It
// goes through sa1_bwram_write, so the protected area applies. For example, at 4 bits, pixel 3
// with value 9 gives index 1, shift 4 and mask $F0, so a byte of $21 becomes $91.
void bitmap_write(Sa1& s, uint32_t pixel, uint8_t value) {
    const bool two_bits = s.bbf & 0x80;
    const uint32_t index = two_bits ? pixel >> 2 : pixel >> 1;
    const unsigned shift = two_bits ? (pixel & 3) * 2 : (pixel & 1) * 4;
    const uint8_t mask = uint8_t((two_bits ? 3 : 15) << shift);
    const uint8_t old = sa1_bwram_read(s, index);
    sa1_bwram_write(s, index, uint8_t((old & ~mask) | ((value << shift) & mask)));
}

// Each 256-byte page of the 2 KiB has one enable bit. Index $523 lies in page 5, so it is written
// only when bit 5 of `enables` is set. The CPU passes SIWP and the SA-1 passes CIWP.
void iram_write(Sa1& s, uint16_t offset, uint8_t value, uint8_t enables) {
    const unsigned index = offset & 0x7FF;
    if (enables >> (index >> 8) & 1) s.iram[index] = value;
}

// While conversion 1 is active, every CPU read of BW-RAM returns converted tile bytes instead of
// the raw ones. This covers both the $6000 window and banks $40-$4F.
uint8_t cpu_bwram_read(Sa1& s, uint32_t index) { return s.cc1_active ? sa1_cc1_read(s, index) : sa1_bwram_read(s, index); }

// The CPU's vectors at $00:FFEA/$FFEE when the SA-1 overrides them.
bool cpu_vector(const Sa1& s, uint8_t bank, uint16_t offset, uint8_t& value) {
    // Only $00:FFEA-$FFEF can be overridden. Bit 0 of the offset picks the byte, with the low byte
    // at the even address.
    if (bank != 0x00 || offset < 0xFFEA || offset > 0xFFEF) return false;
    // SCNT bit 4 puts SNV in place of the NMI vector.
    if ((offset & ~1) == 0xFFEA && (s.scnt & 0x10)) {
        value = uint8_t(offset & 1 ? s.snv >> 8 : s.snv);
        return true;
    }
    // SCNT bit 6 puts SIV in place of the IRQ vector. The pair at $FFEC is never replaced.
    if ((offset & ~1) == 0xFFEE && (s.scnt & 0x40)) {
        value = uint8_t(offset & 1 ? s.siv >> 8 : s.siv);
        return true;
    }
    return false;
}

// The SA-1's own NMI and IRQ vectors while it takes one (native or emulation).
bool core_vector(const Sa1& s, uint16_t offset, uint8_t& value) {
    // Both the native ($FFEA/$FFEE) and emulation ($FFFA/$FFFE) vector addresses match. They match
    // only while `taking` names the interrupt being entered, so ordinary reads of these addresses
    // still return ROM.
    const unsigned pair = offset & ~1u;
    uint16_t vector;
    if (s.taking == kSa1TakingNmi && (pair == 0xFFEA || pair == 0xFFFA)) {
        vector = s.cnv;
    } else if (s.taking == kSa1TakingIrq && (pair == 0xFFEE || pair == 0xFFFE)) {
        vector = s.civ;
    } else {
        return false;
    }
    value = uint8_t(offset & 1 ? vector >> 8 : vector);
    return true;
}

}  // namespace

// Low banks are decoded in this order: registers, I-RAM at $3000-$37FF, the BW-RAM window, then
// ROM. Any other low offset returns `bus_value` unchanged.
uint8_t sa1_cpu_read(Sa1& s, uint8_t bank, uint16_t offset, uint8_t bus_value) {
    if (low_bank(bank)) {
        if (offset >= 0x2200 && offset < 0x2400) return sa1_cpu_register_read(s, offset, bus_value);
        if (offset >= 0x3000 && offset < 0x3800) return s.iram[offset & 0x7FF];
        if (offset >= 0x6000 && offset < 0x8000) return cpu_bwram_read(s, cpu_window_index(s, offset));
        if (offset >= 0x8000) {
            uint8_t vector = 0;
            if (cpu_vector(s, bank, offset, vector)) return vector;
            // sa1_lorom_offset already reduces the offset with rom_mask.
            return s.rom[sa1_lorom_offset(s, bank, offset)];
        }
        return bus_value;
    }
    // Banks $40-$4F map BW-RAM linearly at 64 KiB a bank. For example, $41:0010 becomes index
    // $10010, which sa1_bwram_read then masks by bwram_mask.
    if (bank <= 0x4F) return cpu_bwram_read(s, uint32_t(bank & 0x0F) << 16 | offset);
    if (bank >= 0xC0) return s.rom[sa1_hirom_offset(s, bank, offset)];
    return bus_value;
}

// Writes reach the registers, I-RAM under SIWP and the window under BW-RAM protection. ROM and
// other low offsets ignore the write.
void sa1_cpu_write(Sa1& s, uint8_t bank, uint16_t offset, uint8_t value) {
    if (low_bank(bank)) {
        if (offset >= 0x2200 && offset < 0x2400) sa1_cpu_register_write(s, offset, value);
        else if (offset >= 0x3000 && offset < 0x3800) iram_write(s, offset, value, s.siwp);
        else if (offset >= 0x6000 && offset < 0x8000) sa1_bwram_write(s, cpu_window_index(s, offset), value);
        return;
    }
    // This write passes through sa1_bwram_write, so the protected-area check applies here too.
    if (bank <= 0x4F) sa1_bwram_write(s, uint32_t(bank & 0x07) << 16 | offset, value);
}

// The overridden vectors return null, so a pointer never shows ROM where the CPU would read SNV or
// SIV.
const uint8_t* sa1_rom_pointer(const Sa1& s, uint8_t bank, uint16_t offset) {
    uint8_t vector = 0;
    if (cpu_vector(s, bank, offset, vector)) return nullptr;
    const int32_t rom = sa1_rom_offset(s, bank, offset);
    return rom >= 0 ? &s.rom[rom] : nullptr;
}

// `value` starts as the last bus value, so an unmapped address returns it, and each read then
// becomes the new open-bus value.
uint8_t sa1_read(Sa1& s, uint32_t address) {
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t offset = uint16_t(address);
    uint8_t value = s.open_bus;
    if (low_bank(bank)) {
        // In low banks the SA-1 sees I-RAM at $0000-$07FF as well as at $3000-$37FF.
        if (offset < 0x0800) {
            value = s.iram[offset];
        } else if (offset >= 0x2200 && offset < 0x2400) {
            value = sa1_core_register_read(s, offset);
        } else if (offset >= 0x3000 && offset < 0x3800) {
            value = s.iram[offset & 0x7FF];
        } else if (offset >= 0x6000 && offset < 0x8000) {
            // Each BW-RAM access is counted in bwram_accesses as a slow access of the current
            // instruction.
            s.bwram_accesses++;
            value = (s.bmap & 0x80) ? bitmap_read(s, core_window_index(s, offset))
                                    : sa1_bwram_read(s, core_window_index(s, offset));
        } else if (offset >= 0x8000) {
            // Vectors are substituted only in bank $00, and only while an interrupt is being
            // taken. Otherwise core_vector is not consulted and ROM answers.
            if (bank != 0x00 || s.taking == kSa1TakingNone || !core_vector(s, offset, value)) {
                // A ROM read is counted as slow while the CPU's last bus address was also ROM.
                if (sa1_rom_address(s.snes_address)) s.bwram_accesses++;
                value = s.rom[sa1_lorom_offset(s, bank, offset)];
            }
        }
    } else if (bank <= 0x5F) {
        // Only the low four bank bits are kept, so banks $50-$5F alias $40-$4F.
        s.bwram_accesses++;
        value = sa1_bwram_read(s, uint32_t(bank & 0x0F) << 16 | offset);
    } else if (bank >= 0x60 && bank <= 0x6F) {
        s.bwram_accesses++;
        value = bitmap_read(s, uint32_t(bank & 0x0F) << 16 | offset);
    } else if (bank >= 0xC0) {
        if (sa1_rom_address(s.snes_address)) s.bwram_accesses++;
        value = s.rom[sa1_hirom_offset(s, bank, offset)];
    }
    // The value read is stored as the new open-bus value before returning.
    s.open_bus = value;
    return value;
}

void sa1_write(Sa1& s, uint32_t address, uint8_t value) {
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t offset = uint16_t(address);
    // Open bus takes the written value even when nothing is mapped at the address.
    s.open_bus = value;
    if (low_bank(bank)) {
        // Both I-RAM ranges are written under CIWP.
        if (offset < 0x0800 || (offset >= 0x3000 && offset < 0x3800)) {
            iram_write(s, offset, value, s.ciwp);
        } else if (offset >= 0x2200 && offset < 0x2400) {
            sa1_core_register_write(s, offset, value);
        } else if (offset >= 0x6000 && offset < 0x8000) {
            s.bwram_accesses++;
            if (s.bmap & 0x80) bitmap_write(s, core_window_index(s, offset), value);
            else sa1_bwram_write(s, core_window_index(s, offset), value);
        }
    } else if (bank <= 0x5F) {
        s.bwram_accesses++;
        sa1_bwram_write(s, uint32_t(bank & 0x0F) << 16 | offset, value);
    } else if (bank >= 0x60 && bank <= 0x6F) {
        s.bwram_accesses++;
        bitmap_write(s, uint32_t(bank & 0x0F) << 16 | offset, value);
    }
}
