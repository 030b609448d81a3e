// The SA-1's registers at $2200-$23FF as the CPU and the SA-1 core each see
// them, with the arithmetic unit and the variable-length bit reader.
#include "coproc/sa1/sa1_internal.h"

namespace {

// The arithmetic result register holds 40 bits.
constexpr uint64_t kResultMask = (uint64_t(1) << 40) - 1;

// set_low and set_high keep the other byte, so a 16-bit register can be written one byte at a time
// in either order.
void set_low(uint16_t& word, uint8_t value) { word = uint16_t((word & 0xFF00) | value); }
void set_high(uint16_t& word, uint8_t value) { word = uint16_t((word & 0x00FF) | value << 8); }
// set_byte replaces one byte of a 24-bit register. For example, byte 1 of $123456 set to $AB gives
// $12AB56.
void set_byte(uint32_t& word, unsigned byte, uint8_t value) {
    word = (word & ~(0xFFu << (byte * 8))) | uint32_t(value) << (byte * 8);
}

// release_reset runs when CCNT bit 5 goes from set to clear. The core restarts at CRV in bank 0.
// CIWP is cleared, so the SA-1 cannot write I-RAM until it enables it again. nmi_level is cleared,
// so an NMI line that is still high counts as a new rising edge.
void release_reset(Sa1& s) {
    cpu_reset(s.core);
    s.core.pc = s.crv;
    s.core.k = 0;
    s.core.dbr = 0;
    s.ciwp = 0;
    s.nmi_level = 0;
}

// Writing the high byte of MB triggers this. MCNT bit 1, the cumulative sum, takes precedence over
// bit 0, division.
void arithmetic(Sa1& s) {
    if (s.mcnt & 2) {
        // Cumulative sum: a signed 40-bit accumulator of products.
        int64_t sum = int64_t(s.result << 24) >> 24;
        sum += int64_t(int32_t(int16_t(s.ma)) * int16_t(s.mb));
        // Overflow is sticky and is cleared only by an MCNT write with bit 1 set.
        if (sum > (int64_t(1) << 39) - 1 || sum < -(int64_t(1) << 39)) s.overflow = 1;
        s.result = uint64_t(sum) & kResultMask;
        s.mb = 0;
    } else if (s.mcnt & 1) {
        // Signed dividend, unsigned divisor: a non-negative remainder.
        if (s.mb == 0) {
            s.result = 0;
        } else {
            // The dividend is signed and the divisor unsigned. For example, -7 / 3 gives remainder
            // -1, which becomes 2. The quotient is then (-7 - 2) / 3 = -3. The result packs the
            // remainder into bits 16-31 and the quotient into bits 0-15.
            const int32_t dividend = int16_t(s.ma), divisor = s.mb;
            int32_t remainder = dividend % divisor;
            if (remainder < 0) remainder += divisor;
            const int32_t quotient = (dividend - remainder) / divisor;
            s.result = uint64_t(uint16_t(remainder)) << 16 | uint16_t(quotient);
        }
        // Division clears both operands, while the two product modes clear only MB.
        s.ma = 0;
        s.mb = 0;
    } else {
        // Only 32 bits are kept. For example, $FFFF times 2 is -2, which gives $FFFFFFFE, and bits
        // 32-39 are zero.
        s.result = uint32_t(int32_t(int16_t(s.ma)) * int16_t(s.mb));
        s.mb = 0;
    }
}

// The variable-length reader's source byte: ROM or BW-RAM through the SA-1's map.
uint8_t stream_byte(const Sa1& s, uint32_t address) {
    // Through the SA-1's map, ROM answers first, then banks $40-$4F as BW-RAM. Any other address
    // reads 0.
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t offset = uint16_t(address);
    const int32_t rom = sa1_rom_offset(s, bank, offset);
    if (rom >= 0) return s.rom[rom];
    if (bank >= 0x40 && bank <= 0x4F) return sa1_bwram_read(s, uint32_t(bank & 0x0F) << 16 | offset);
    return 0;
}

uint16_t stream_bits(const Sa1& s) {
    // Three bytes make 24 bits, so a 16-bit field starting at any bit from 0 to 7 fits. With vbit
    // 3, the result is bits 3-18.
    const uint32_t data = stream_byte(s, s.vda) | stream_byte(s, (s.vda + 1) & 0xFFFFFF) << 8 |
                          uint32_t(stream_byte(s, (s.vda + 2) & 0xFFFFFF)) << 16;
    return uint16_t(data >> s.vbit);
}

void stream_advance(Sa1& s) {
    // The position moves forward by vlen bits. For example, vbit 6 plus vlen 5 is 11, so vda goes
    // up by 1 and vbit becomes 3.
    const unsigned bits = s.vbit + s.vlen;
    s.vda = (s.vda + (bits >> 3)) & 0xFFFFFF;
    s.vbit = uint8_t(bits & 7);
}

// $2231-$2237: written by either side.
void shared_write(Sa1& s, uint16_t offset, uint8_t value) {
    // Both the CPU and the SA-1 can write these registers, and both paths land here.
    switch (offset) {
    case 0x2231:
        s.cdma = value & 0x1F;
        // Writing CDMA with bit 7 set ends conversion 1.
        if (value & 0x80) s.cc1_active = 0;
        break;
    case 0x2232: case 0x2233: case 0x2234: set_byte(s.sda, offset - 0x2232, value); break;
    case 0x2235: set_byte(s.dda, 0, value); break;
    case 0x2236:
        set_byte(s.dda, 1, value);
        // The middle DDA byte starts conversion 1 when DCNT bits 4 and 5 are both set. It also
        // starts a normal DMA to I-RAM (bits 2 and 5 clear). Either case needs DCNT bit 7 set.
        if ((s.dcnt & 0x80) && ((s.dcnt & 0x30) == 0x30 || !(s.dcnt & 0x24))) sa1_dma_start(s);
        break;
    case 0x2237:
        set_byte(s.dda, 2, value);
        // The top DDA byte starts a normal DMA to BW-RAM: bit 7 set, bit 5 clear, bit 2 set.
        if ((s.dcnt & 0xA4) == 0x84) sa1_dma_start(s);
        break;
    default: break;
    }
}

}  // namespace

uint8_t sa1_cpu_register_read(Sa1& s, uint16_t offset, uint8_t bus_value) {
    // SFR combines the pending CPU interrupts, the vector-override bits and the message in bits
    // 0-3. Every other CPU read returns `bus_value`.
    if (offset == 0x2300)
        return uint8_t((s.snes_pending & (kSnesIrqFromSa1 | kSnesIrqCharConversion)) | (s.scnt & 0x50) | (s.scnt & 0x0F));
    return bus_value;
}

void sa1_cpu_register_write(Sa1& s, uint16_t offset, uint8_t value) {
    switch (offset) {
    case 0x2200: {
        const uint8_t old = s.ccnt;
        s.ccnt = value;
        // CCNT bits 7 and 4 raise the SA-1's IRQ and NMI as pending bits. Writing 0 to them does
        // not clear anything.
        if (value & 0x80) s.sa1_pending |= kSa1IrqFromSnes;
        if (value & 0x10) s.sa1_pending |= kSa1Nmi;
        // Reset is released only on the falling edge of bit 5. Rewriting it as 0 while it is
        // already 0 does nothing.
        if ((old & 0x20) && !(value & 0x20)) release_reset(s);
        break;
    }
    case 0x2201: s.sie = value & (kSnesIrqFromSa1 | kSnesIrqCharConversion); break;
    // Only the bits written as 1 are acknowledged.
    case 0x2202: s.snes_pending &= uint8_t(~(value & (kSnesIrqFromSa1 | kSnesIrqCharConversion))); break;
    case 0x2203: set_low(s.crv, value); break;
    case 0x2204: set_high(s.crv, value); break;
    case 0x2205: set_low(s.cnv, value); break;
    case 0x2206: set_high(s.cnv, value); break;
    case 0x2207: set_low(s.civ, value); break;
    case 0x2208: set_high(s.civ, value); break;
    // Each MMC register keeps bit 7 and bits 0-2.
    case 0x2220: case 0x2221: case 0x2222: case 0x2223: s.mmc[offset - 0x2220] = value & 0x87; break;
    case 0x2224: s.bmaps = value & 0x1F; break;
    case 0x2226: s.sbwe = value & 0x80; break;
    case 0x2228: s.bwpa = value & 0x0F; break;
    case 0x2229: s.siwp = value; break;
    default:
        if (offset >= 0x2231 && offset <= 0x2237) shared_write(s, offset, value);
        break;
    }
}

uint8_t sa1_core_register_read(Sa1& s, uint16_t offset) {
    switch (offset) {
    // CFR holds the pending SA-1 interrupts above the CPU's message in bits 0-3.
    case 0x2301: return uint8_t((s.sa1_pending & 0xF0) | (s.ccnt & 0x0F));
    case 0x2302:
        // Reading $2302 latches both counters, so it must come before $2303-$2305. H is reported
        // in quarters of a master cycle count: h 1000 reads as 250.
        s.h_latch = uint16_t(s.h / 4);
        s.v_latch = s.v;
        return uint8_t(s.h_latch);
    case 0x2303: return uint8_t(s.h_latch >> 8);
    case 0x2304: return uint8_t(s.v_latch);
    case 0x2305: return uint8_t(s.v_latch >> 8);
    case 0x2306: case 0x2307: case 0x2308: case 0x2309: case 0x230A:
        // $2306-$230A return the result's five bytes, lowest first.
        return uint8_t(s.result >> ((offset - 0x2306) * 8));
    case 0x230B: return uint8_t(s.overflow << 7);
    case 0x230C: return uint8_t(stream_bits(s));
    // In auto mode, reading the high byte advances the reader, so $230C must be read before $230D.
    case 0x230D: {
        const uint8_t high = uint8_t(stream_bits(s) >> 8);
        if (s.vauto) stream_advance(s);
        return high;
    }
    // Unhandled registers read as $FF.
    default: return 0xFF;
    }
}

void sa1_core_register_write(Sa1& s, uint16_t offset, uint8_t value) {
    switch (offset) {
    case 0x2209:
        s.scnt = value;
        // SCNT bit 7 raises the CPU's IRQ from the SA-1.
        if (value & 0x80) s.snes_pending |= kSnesIrqFromSa1;
        break;
    case 0x220A: s.cie = value & 0xF0; break;
    case 0x220B: s.sa1_pending &= uint8_t(~(value & 0xF0)); break;
    case 0x220C: set_low(s.snv, value); break;
    case 0x220D: set_high(s.snv, value); break;
    case 0x220E: set_low(s.siv, value); break;
    case 0x220F: set_high(s.siv, value); break;
    case 0x2210: s.tmc = value & 0x83; break;
    case 0x2211:
        s.h = 0;
        s.v = 0;
        break;
    case 0x2212: set_low(s.hcnt, value); break;
    // Both compare values are 9 bits wide.
    case 0x2213: set_high(s.hcnt, value & 1); break;
    case 0x2214: set_low(s.vcnt, value); break;
    case 0x2215: set_high(s.vcnt, value & 1); break;
    case 0x2225: s.bmap = value; break;
    case 0x2227: s.cbwe = value & 0x80; break;
    case 0x222A: s.ciwp = value; break;
    case 0x2230:
        s.dcnt = value;
        if (!(value & 0x80)) s.cc2_line = 0;
        break;
    case 0x2238: set_low(s.dtc, value); break;
    case 0x2239: set_high(s.dtc, value); break;
    case 0x223F: s.bbf = value & 0x80; break;
    case 0x2250:
        s.mcnt = value & 3;
        // Setting bit 1 begins a fresh cumulative sum.
        if (value & 2) {
            s.result = 0;
            s.overflow = 0;
        }
        break;
    case 0x2251: set_low(s.ma, value); break;
    case 0x2252: set_high(s.ma, value); break;
    case 0x2253: set_low(s.mb, value); break;
    case 0x2254:
        set_high(s.mb, value);
        arithmetic(s);
        break;
    case 0x2258:
        // A length field of 0 means 16 bits.
        s.vlen = (value & 15) ? (value & 15) : 16;
        s.vauto = value >> 7;
        // In manual mode each write to $2258 advances the reader by the new length straight away.
        if (!s.vauto) stream_advance(s);
        break;
    case 0x2259: set_byte(s.vda, 0, value); break;
    case 0x225A: set_byte(s.vda, 1, value); break;
    case 0x225B:
        set_byte(s.vda, 2, value);
        // Writing the top address byte restarts at bit 0.
        s.vbit = 0;
        break;
    default:
        if (offset >= 0x2240 && offset <= 0x224F) {
            // $2247 completes half 0 and $224F completes half 1, and each half feeds the
            // conversion from its own 8 bytes.
            s.brf[offset - 0x2240] = value;
            // Type 2 conversion: a full row of eight pixels becomes bitplanes.
            if ((offset & 7) == 7 && (s.dcnt & 0xB0) == 0xA0) sa1_cc2_row(s, (offset >> 3) & 1);
        } else if (offset >= 0x2231 && offset <= 0x2237) {
            shared_write(s, offset, value);
        }
        break;
    }
}
