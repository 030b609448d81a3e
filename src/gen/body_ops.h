/*
 * Inline pieces that generated 65816 code is built from: bus reads and writes, stack pushes and
 * pulls, addressing modes with their extra cycles, flag updates, and arithmetic. Addressing
 * helpers return a Pair of low and high byte addresses, which load, store and modify_memory pass
 * to rd8/rd16 and wr8/wr16, so each mode's wrapping is decided once, where the address is formed.
 * The width arguments m8, x8 and w8 select 8- or 16-bit behaviour, and status_widths follows every
 * status write so that X, Y and S stay within the limits E and X set.
 */
#pragma once
// The instruction steps generated bodies are made of. Each one does what the
// interpreter floor does for the same instruction on the guest CPU state:
// the same bus accesses in the same order, the same flags, the same wraps.
// Operands are constants of the generated code; the width flags are constant
// arguments, so every helper folds into straight-line code.
#include <cstdint>

#include "guest/body_runtime.h"
#include "guest/bridge.h"
#include "guest/guest_cpu.h"
#include "machine/bus.h"
#include "machine/cartridge.h"

namespace body_ops {

// Forces inlining with the GNU attribute; it is undefined at the end so the name stays inside this
// header.
#define BODY_INLINE [[gnu::always_inline]] inline

// The addresses of an operand's low and high bytes. Each addressing helper decides here how the
// high address wraps.
struct Pair {
    uint32_t lo;
    uint32_t hi;
};

// A cycle the block's static count could not know (direct page not aligned,
// an index that crosses a page, a branch taken), charged at the block's rate.
BODY_INLINE void extra_cycle(GuestCpu& cpu) {
    // Counts one CPU cycle and moves the master clock by the amount body_cycle_rate returns.
    cpu.cpu_cycles += 1;
    cpu.master += body_cycle_rate(cpu);
}

// Low work RAM and plain ROM are read here as the interpreter's bus reads
// them, without a call; everything else takes the bus's read.
BODY_INLINE uint8_t rd8(GuestCpu& cpu, uint32_t address) {
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t offset = uint16_t(address);
    Cartridge& cart = *cpu.machine->cart;
    const uint8_t* plain = nullptr;
    // The mask covers bank bit 6 and offset bits 13-15, so this path takes offsets below $2000 in
    // banks $00-$3F and $80-$BF; $80:1234 reads wram[$1234].
    if ((address & 0x40E000) == 0) {
        const uint8_t value = cpu.wram[offset];
        cart.last_cpu_address = address;
        cpu.open_bus = value;
        bridge_note_watched_read(address, value);
        return value;
    }
    // ROM is looked up for offsets from $8000 in banks without bit 6, and for any offset in banks
    // with bit 6 except $7E and $7F, unless the board is SDD1. When bus_rom_byte gives null, read8
    // handles the access.
    if (!(bank & 0x40) ? offset >= 0x8000 : (bank & 0xFE) != 0x7E && cart.board_type != kBoardSdd1)
        plain = bus_rom_byte(cart, address);
    if (plain) {
        cart.last_cpu_address = address;
        cpu.open_bus = *plain;
        return *plain;
    }
    const uint8_t value = read8(cpu, bank, offset);
    if (!(bank & 0x40)) bridge_note_body_read(bank, offset, value);
    return value;
}

BODY_INLINE void wr8(GuestCpu& cpu, uint32_t address, uint8_t value) {
    // Every write is counted before it reaches the bus.
    bridge.write_count++;
    write8(cpu, uint8_t(address >> 16), uint16_t(address), value);
}

// I/O register pairs go through the bus's 16-bit access, as on the interpreter floor.
BODY_INLINE bool io_pair(uint32_t lo, uint32_t hi) {
    const uint16_t offset = uint16_t(lo);
    // Only pairs whose high address directly follows the low one qualify, in banks without bit 6
    // and at offsets $2000-$5FFE; a pair split by a wrap falls back to two byte accesses.
    return !(lo & 0x400000) && hi == lo + 1 && offset >= 0x2000 && offset <= 0x5FFE;
}

BODY_INLINE uint16_t rd16(GuestCpu& cpu, uint32_t lo, uint32_t hi) {
    if (io_pair(lo, hi)) return bridge_body_read16(cpu, lo);
    const uint8_t low = rd8(cpu, lo);
    return uint16_t(low | rd8(cpu, hi) << 8);
}

BODY_INLINE void wr16(GuestCpu& cpu, uint32_t lo, uint32_t hi, uint16_t value) {
    if (io_pair(lo, hi)) {
        bridge_body_write16(cpu, lo, value);
        return;
    }
    wr8(cpu, lo, uint8_t(value));
    wr8(cpu, hi, uint8_t(value >> 8));
}

// Read-modify-write results are written high byte first, then low, as the 65816 does.
BODY_INLINE void wr16_rmw(GuestCpu& cpu, uint32_t lo, uint32_t hi, uint16_t value) {
    wr8(cpu, hi, uint8_t(value >> 8));
    wr8(cpu, lo, uint8_t(value));
}

BODY_INLINE uint32_t next24(uint32_t a) { return (a + 1) & 0xFFFFFF; }
BODY_INLINE uint32_t next16(uint32_t a) { return (a + 1) & 0xFFFF; }
// Data addresses are 24-bit and the high byte follows linearly, so a word at $7E:FFFF has its high
// byte at $7F:0000.
BODY_INLINE Pair data(uint32_t a) {
    a &= 0xFFFFFF;
    return {a, next24(a)};
}

// Stack: the 6502 pushes wrap in page 1 in emulation mode; the 65816's own
// stack instructions move S linearly and put the high byte back at the end.
BODY_INLINE void push8(GuestCpu& cpu, uint8_t v) {
    wr8(cpu, cpu.s, v);
    // In emulation mode S stays in page 1, so a push at $0100 leaves S at $01FF.
    cpu.s = cpu.flag_e ? uint16_t(0x0100 | uint8_t(cpu.s - 1)) : uint16_t(cpu.s - 1);
}
BODY_INLINE uint8_t pull8(GuestCpu& cpu) {
    cpu.s = cpu.flag_e ? uint16_t(0x0100 | uint8_t(cpu.s + 1)) : uint16_t(cpu.s + 1);
    return rd8(cpu, cpu.s);
}
BODY_INLINE void push16(GuestCpu& cpu, uint16_t v) {
    push8(cpu, uint8_t(v >> 8));
    push8(cpu, uint8_t(v));
}
BODY_INLINE uint16_t pull16(GuestCpu& cpu) {
    const uint8_t low = pull8(cpu);
    return uint16_t(low | pull8(cpu) << 8);
}
// The linear forms let S leave page 1 partway through an instruction, and stack_end puts it back.
// PEA at $0100 writes $0100 and $00FF, and S ends at $01FE.
BODY_INLINE void push8_linear(GuestCpu& cpu, uint8_t v) {
    wr8(cpu, cpu.s, v);
    cpu.s--;
}
BODY_INLINE uint8_t pull8_linear(GuestCpu& cpu) {
    cpu.s++;
    return rd8(cpu, cpu.s);
}
BODY_INLINE void push16_linear(GuestCpu& cpu, uint16_t v) {
    push8_linear(cpu, uint8_t(v >> 8));
    push8_linear(cpu, uint8_t(v));
}
BODY_INLINE uint16_t pull16_linear(GuestCpu& cpu) {
    const uint8_t low = pull8_linear(cpu);
    return uint16_t(low | pull8_linear(cpu) << 8);
}
BODY_INLINE void stack_end(GuestCpu& cpu) {
    if (cpu.flag_e) cpu.s = uint16_t(0x0100 | (cpu.s & 0xFF));
}

// Addressing modes.
BODY_INLINE void dp_penalty(GuestCpu& cpu) {
    // Direct-page modes cost one more cycle when the low byte of D is nonzero.
    if (cpu.d & 0xFF) extra_cycle(cpu);
}
BODY_INLINE Pair direct(GuestCpu& cpu, uint16_t offset) {
    // In emulation mode with DL zero, both bytes stay in the direct page: D $0100 and offset $FF
    // give $01FF and $0100. Otherwise the sum wraps only at 16 bits, in bank 0.
    if (cpu.flag_e && !(cpu.d & 0xFF)) return {uint32_t(cpu.d | (offset & 0xFF)), uint32_t(cpu.d | ((offset + 1) & 0xFF))};
    const uint32_t lo = uint16_t(cpu.d + offset);
    return {lo, next16(lo)};
}
BODY_INLINE Pair am_dp(GuestCpu& cpu, uint8_t offset) {
    dp_penalty(cpu);
    return direct(cpu, offset);
}
BODY_INLINE Pair am_dp_indexed(GuestCpu& cpu, uint8_t offset, uint16_t index) {
    dp_penalty(cpu);
    return direct(cpu, uint16_t(offset + index));
}
BODY_INLINE uint16_t direct_pointer(GuestCpu& cpu, uint16_t offset) {
    const Pair p = direct(cpu, offset);
    return rd16(cpu, p.lo, p.hi);
}
BODY_INLINE Pair am_dp_indirect(GuestCpu& cpu, uint8_t offset) {
    dp_penalty(cpu);
    return data(uint32_t(cpu.db) << 16 | direct_pointer(cpu, offset));
}
BODY_INLINE Pair am_dp_indexed_indirect(GuestCpu& cpu, uint8_t offset) {
    dp_penalty(cpu);
    uint16_t pointer;
    // In emulation mode the indexed address wraps within the page only when DL is zero, and the
    // pointer's high byte is always read from the same page as its low byte.
    if (cpu.flag_e) {
        const uint16_t lo =
            (cpu.d & 0xFF) ? uint16_t(cpu.d + offset + cpu.x) : uint16_t(cpu.d | ((offset + cpu.x) & 0xFF));
        pointer = rd16(cpu, lo, uint16_t((lo & 0xFF00) | ((lo + 1) & 0xFF)));
    } else {
        const uint16_t lo = uint16_t(cpu.d + offset + cpu.x);
        pointer = rd16(cpu, lo, next16(lo));
    }
    return data(uint32_t(cpu.db) << 16 | pointer);
}
BODY_INLINE void index_penalty(GuestCpu& cpu, uint32_t base, uint16_t index, bool x8) {
    // A 16-bit index always costs the extra cycle; an 8-bit index costs it only when base plus
    // index crosses a page, as $12F0 + $20 = $1310 does.
    if (!x8 || (((base + index) ^ base) & 0xFFFF00)) extra_cycle(cpu);
}
BODY_INLINE Pair am_dp_indirect_y(GuestCpu& cpu, uint8_t offset, bool is_read, bool x8) {
    dp_penalty(cpu);
    const uint16_t pointer = direct_pointer(cpu, offset);
    if (is_read) index_penalty(cpu, pointer, cpu.y, x8);
    // Y is added to the full 24-bit DB:pointer, so the result can carry into the next bank.
    return data((uint32_t(cpu.db) << 16 | pointer) + cpu.y);
}
BODY_INLINE uint32_t long_pointer(GuestCpu& cpu, uint32_t address) {
    const uint16_t low = rd16(cpu, address, next16(address));
    // The pointer's bank byte is read from bank 0 at address + 2, wrapping at 16 bits.
    return uint32_t(low | rd8(cpu, uint16_t(address + 2)) << 16);
}
BODY_INLINE Pair am_dp_indirect_long(GuestCpu& cpu, uint8_t offset, uint16_t index) {
    dp_penalty(cpu);
    return data(long_pointer(cpu, uint16_t(cpu.d + offset)) + index);
}
BODY_INLINE Pair am_abs(GuestCpu& cpu, uint16_t address) { return data(uint32_t(cpu.db) << 16 | address); }
BODY_INLINE Pair am_abs_indexed(GuestCpu& cpu, uint16_t address, uint16_t index, bool is_read, bool x8) {
    if (is_read) index_penalty(cpu, address, index, x8);
    return data((uint32_t(cpu.db) << 16 | address) + index);
}
BODY_INLINE Pair am_long(uint32_t address, uint16_t index) { return data(address + index); }
BODY_INLINE Pair am_stack_relative(GuestCpu& cpu, uint8_t offset) {
    const uint16_t lo = uint16_t(cpu.s + offset);
    return {lo, next16(lo)};
}
BODY_INLINE Pair am_stack_relative_indirect_y(GuestCpu& cpu, uint8_t offset) {
    const uint16_t lo = uint16_t(cpu.s + offset);
    const uint16_t pointer = rd16(cpu, lo, next16(lo));
    return data((uint32_t(cpu.db) << 16 | pointer) + cpu.y);
}

// Flags and registers.
BODY_INLINE void nz8(GuestCpu& cpu, uint8_t v) {
    cpu.flag_n = v >> 7;
    cpu.flag_z = v == 0;
}
BODY_INLINE void nz16(GuestCpu& cpu, uint16_t v) {
    cpu.flag_n = v >> 15;
    cpu.flag_z = v == 0;
}
BODY_INLINE void nz(GuestCpu& cpu, uint16_t v, bool w8) {
    if (w8) nz8(cpu, uint8_t(v));
    else nz16(cpu, v);
}
BODY_INLINE void set_a(GuestCpu& cpu, uint16_t v, bool m8) {
    if (m8) cpu.a = uint16_t((cpu.a & 0xFF00) | (v & 0xFF));
    else cpu.a = v;
    nz(cpu, v, m8);
}
BODY_INLINE void set_index(GuestCpu& cpu, uint16_t& reg, uint16_t v, bool x8) {
    // With 8-bit index registers, the high byte is cleared.
    reg = x8 ? uint8_t(v) : v;
    nz(cpu, v, x8);
}
BODY_INLINE uint16_t load(GuestCpu& cpu, Pair p, bool w8) {
    if (w8) return rd8(cpu, p.lo);
    return rd16(cpu, p.lo, p.hi);
}
BODY_INLINE void store(GuestCpu& cpu, Pair p, uint16_t v, bool w8) {
    if (w8) wr8(cpu, p.lo, uint8_t(v));
    else wr16(cpu, p.lo, p.hi, v);
}

BODY_INLINE uint8_t status_byte(const GuestCpu& cpu) { return guest_cpu_pack_p(cpu); }
// The width side effects of a status write.
BODY_INLINE void status_widths(GuestCpu& cpu) {
    // With E set, M and X are forced on and S goes into page 1. With X set, the high bytes of X
    // and Y are cleared. P is then repacked from the flags.
    if (cpu.flag_e) {
        cpu.flag_m = cpu.flag_x = 1;
        cpu.s = uint16_t(0x0100 | (cpu.s & 0xFF));
    }
    if (cpu.flag_x) {
        cpu.x &= 0xFF;
        cpu.y &= 0xFF;
    }
    cpu.p = guest_cpu_pack_p(cpu);
}
// The status write rules of PLP and XCE.
BODY_INLINE void set_status(GuestCpu& cpu, uint8_t p) {
    guest_cpu_unpack_p(cpu, p);
    status_widths(cpu);
}
// REP (value 0) and SEP (value 1) with a constant operand: only the flags it
// names change, then the same rules.
BODY_INLINE void rep_sep(GuestCpu& cpu, uint8_t bits, uint8_t value) {
    if (bits & 0x80) cpu.flag_n = value;
    if (bits & 0x40) cpu.flag_v = value;
    if (bits & 0x20) cpu.flag_m = value;
    if (bits & 0x10) cpu.flag_x = value;
    if (bits & 0x08) cpu.flag_d = value;
    if (bits & 0x04) cpu.flag_i = value;
    if (bits & 0x02) cpu.flag_z = value;
    if (bits & 0x01) cpu.flag_c = value;
    status_widths(cpu);
}

// Decimal add over `digits` nibbles; `operand` is already complemented for SBC.
inline uint16_t decimal_add(GuestCpu& cpu, int32_t a, int32_t operand, int digits, bool subtract) {
    int32_t result = 0;
    int32_t carry = cpu.flag_c;
    int shift = 0;
    // Digits are added from the lowest. Each digit below the top is corrected by 6 when it exceeds
    // 9 (adding) or produced no carry (subtracting). $19 + $01 with C clear: the low digit $A
    // becomes $10 with a carry, the top digit gives $20, and C ends clear.
    for (int digit = 0;; digit++) {
        shift = digit * 4;
        const int32_t lower = (1 << shift) - 1;
        const int32_t mask = 0xF << shift;
        result = (a & mask) + (operand & mask) + (carry << shift) + (result & lower);
        if (digit == digits - 1) break;
        if (subtract) {
            if (result <= (mask | lower)) result -= 6 << shift;
        } else if (result > ((9 << shift) | lower)) {
            result += 6 << shift;
        }
        carry = result > (mask | lower);
    }
    const int32_t full = (0x10 << shift) - 1;
    const int32_t sign = 8 << shift;
    // V is taken before the top digit's correction.
    cpu.flag_v = (~(a ^ operand) & (a ^ result) & sign) != 0;
    if (subtract) {
        if (result <= full) result -= 6 << shift;
    } else if (result > ((9 << shift) | ((1 << shift) - 1))) {
        result += 6 << shift;
    }
    cpu.flag_c = result > full;
    return uint16_t(result & full);
}

BODY_INLINE void adc(GuestCpu& cpu, uint16_t operand, bool subtract, bool m8) {
    const uint32_t mask = m8 ? 0xFF : 0xFFFF;
    const uint32_t a = cpu.a & mask;
    // SBC adds the complement: A $05 minus $03 with C set is $05 + $FC + 1 = $102, which gives $02
    // with C set.
    const uint32_t m = (subtract ? ~operand : operand) & mask;
    uint32_t result;
    if (cpu.flag_d) {
        result = decimal_add(cpu, int32_t(a), int32_t(m), m8 ? 2 : 4, subtract);
    } else {
        result = a + m + cpu.flag_c;
        cpu.flag_v = (~(a ^ m) & (a ^ result) & (m8 ? 0x80 : 0x8000)) != 0;
        cpu.flag_c = result > mask;
    }
    set_a(cpu, uint16_t(result & mask), m8);
}

BODY_INLINE void compare(GuestCpu& cpu, uint16_t reg, uint16_t operand, bool w8) {
    if (w8) {
        const uint8_t r = uint8_t(reg), m = uint8_t(operand);
        // C means no borrow (register >= operand, unsigned); N and Z come from the difference.
        cpu.flag_c = r >= m;
        nz8(cpu, uint8_t(r - m));
    } else {
        cpu.flag_c = reg >= operand;
        nz16(cpu, uint16_t(reg - operand));
    }
}

BODY_INLINE void bit(GuestCpu& cpu, uint16_t value, bool m8) {
    if (m8) {
        // N and V copy the operand's top two bits, and Z tests the operand against A; the
        // immediate form below changes only Z.
        cpu.flag_n = value >> 7 & 1;
        cpu.flag_v = value >> 6 & 1;
        cpu.flag_z = (cpu.a & value & 0xFF) == 0;
    } else {
        cpu.flag_n = value >> 15;
        cpu.flag_v = value >> 14 & 1;
        cpu.flag_z = (cpu.a & value) == 0;
    }
}
BODY_INLINE void bit_immediate(GuestCpu& cpu, uint16_t value, bool m8) {
    cpu.flag_z = (m8 ? (cpu.a & value & 0xFF) : (cpu.a & value)) == 0;
}

enum class Rmw { asl, lsr, rol, ror, inc, dec, tsb, trb };

template <Rmw kind>
BODY_INLINE uint16_t modify(GuestCpu& cpu, uint16_t value, bool w8) {
    const uint16_t sign = w8 ? 0x80 : 0x8000;
    const uint16_t mask = w8 ? 0xFF : 0xFFFF;
    uint16_t result = 0;
    switch (kind) {
    case Rmw::asl:
        cpu.flag_c = (value & sign) != 0;
        result = uint16_t(value << 1);
        break;
    case Rmw::lsr:
        cpu.flag_c = value & 1;
        result = uint16_t(value >> 1);
        break;
    case Rmw::rol:
        result = uint16_t(value << 1 | cpu.flag_c);
        cpu.flag_c = (value & sign) != 0;
        break;
    case Rmw::ror:
        result = uint16_t(value >> 1 | (cpu.flag_c ? sign : 0));
        cpu.flag_c = value & 1;
        break;
    case Rmw::inc:
        result = uint16_t(value + 1);
        break;
    case Rmw::dec:
        result = uint16_t(value - 1);
        break;
    case Rmw::tsb:
        // TSB and TRB return early, and only Z changes, from value AND A.
        cpu.flag_z = (value & cpu.a & mask) == 0;
        return uint16_t((value | cpu.a) & mask);
    case Rmw::trb:
        cpu.flag_z = (value & cpu.a & mask) == 0;
        return uint16_t(value & ~cpu.a & mask);
    }
    result &= mask;
    nz(cpu, result, w8);
    return result;
}

template <Rmw kind>
BODY_INLINE void modify_memory(GuestCpu& cpu, Pair p, bool m8) {
    if (m8) {
        wr8(cpu, p.lo, uint8_t(modify<kind>(cpu, rd8(cpu, p.lo), true)));
        return;
    }
    // The 16-bit form reads low then high and writes high then low.
    const uint16_t value = rd16(cpu, p.lo, p.hi);
    wr16_rmw(cpu, p.lo, p.hi, modify<kind>(cpu, value, false));
}

template <Rmw kind>
BODY_INLINE void modify_a(GuestCpu& cpu, bool m8) {
    if (m8) cpu.a = uint16_t((cpu.a & 0xFF00) | modify<kind>(cpu, cpu.a & 0xFF, true));
    else cpu.a = modify<kind>(cpu, cpu.a, false);
}

BODY_INLINE void push_register(GuestCpu& cpu, uint16_t v, bool w8) {
    if (w8) push8(cpu, uint8_t(v));
    else push16(cpu, v);
}
BODY_INLINE uint16_t pull_register(GuestCpu& cpu, bool w8) { return w8 ? pull8(cpu) : pull16(cpu); }

// In emulation mode S takes only the low byte of the source and stays in page 1.
BODY_INLINE void tcs(GuestCpu& cpu) { cpu.s = cpu.flag_e ? uint16_t(0x0100 | (cpu.a & 0xFF)) : cpu.a; }
BODY_INLINE void txs(GuestCpu& cpu) { cpu.s = cpu.flag_e ? uint16_t(0x0100 | (cpu.x & 0xFF)) : cpu.x; }

BODY_INLINE void pea(GuestCpu& cpu, uint16_t value) {
    if (value == 0xC2AE) cpu.y = 0;
    // The high byte is pushed first with S moving linearly; stack_end then returns S to page 1 in
    // emulation mode.
    push16_linear(cpu, value);
    stack_end(cpu);
}
BODY_INLINE void pei(GuestCpu& cpu, uint8_t offset) {
    dp_penalty(cpu);
    const uint16_t lo = uint16_t(cpu.d + offset);
    push16_linear(cpu, rd16(cpu, lo, next16(lo)));
    stack_end(cpu);
}
BODY_INLINE void phd(GuestCpu& cpu) {
    push16_linear(cpu, cpu.d);
    stack_end(cpu);
}
BODY_INLINE void plb(GuestCpu& cpu) {
    // PLB and PLD set N and Z from the pulled value.
    cpu.db = pull8_linear(cpu);
    stack_end(cpu);
    nz8(cpu, cpu.db);
}
BODY_INLINE void pld(GuestCpu& cpu) {
    cpu.d = pull16_linear(cpu);
    stack_end(cpu);
    nz16(cpu, cpu.d);
}

// One byte of MVN (step 1) or MVP (step -1); true while the move repeats.
BODY_INLINE bool block_move_step(GuestCpu& cpu, uint8_t destination, uint8_t source, int step) {
    // Each step sets DB to the destination bank, copies one byte from source:X to destination:Y,
    // and moves both indexes, cutting them to 8 bits when X is set.
    cpu.db = destination;
    wr8(cpu, uint32_t(destination) << 16 | cpu.y, rd8(cpu, uint32_t(source) << 16 | cpu.x));
    cpu.x = uint16_t(cpu.x + step);
    cpu.y = uint16_t(cpu.y + step);
    if (cpu.flag_x) {
        cpu.x &= 0xFF;
        cpu.y &= 0xFF;
    }
    // A holds the number of bytes left minus one. The step that finds A at zero is the last one,
    // and it leaves A at $FFFF.
    return cpu.a-- != 0;
}

#undef BODY_INLINE

}  // namespace body_ops
