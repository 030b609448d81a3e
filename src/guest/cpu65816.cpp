/*
 * Interprets 65816 instructions one at a time against a bus reached only through the callbacks
 * stored in Cpu65816: byte read and write, plus optional 16-bit pair hooks that may decline.
 * cpu_step first routes stop, wait and pending interrupts through step_special. Otherwise it
 * fetches the opcode at K:PC, seeds c.cycles from cpu_base_cycles, and runs execute, whose
 * addressing-mode helpers build Operand address pairs and add penalty cycles as they go. After
 * each instruction it updates the global instruction and cycle totals and the per-page profile.
 * Flags live as separate fields, and cpu_set_status is where the emulation-mode and X-flag rules
 * on M, X, S and the index registers are enforced.
 */
#include "guest/cpu65816.h"

#include <cstdio>

#include "guest/guest_cpu.h"

// Set by cpu_step before execute runs, so while an instruction is executing this already holds the
// 24-bit address of its opcode byte.
uint32_t cpu_last_opcode_address;
// Running totals over every instruction cpu_step executes; interrupt entry, waiting and stopped
// steps are not counted, and nothing here resets them.
uint64_t cpu_instructions_executed;
uint64_t cpu_cycles_executed;
// One entry per 256-byte page of the 24-bit address space (address >> 8 leaves 16 bits, hence
// 65536 entries), keyed by the page holding the opcode.
CpuPageProfile cpu_page_profile[1 << 16];

const uint32_t cpu_base_cycles[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // $0x
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // $1x
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // $2x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // $3x
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // $4x
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // $5x
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // $6x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // $7x
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // $8x
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // $9x
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // $Ax
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // $Bx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // $Cx
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // $Dx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // $Ex
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // $Fx
};

namespace {

// The per-mode helpers must fold into the opcode switch; the compiler's own
// heuristics give up on a function this large.
#define CPU_INLINE [[gnu::always_inline]] inline

// Caps the BRK diagnostic lines; the counter is shared by every Cpu65816 in the process and never
// reset here.
constexpr int brk_report_limit = 8;
int brk_reports_printed;

// An operand's two byte addresses (24-bit each); the high one is only used
// for 16-bit accesses.
struct Operand {
    // Address of the low byte; for 8-bit accesses the only one used.
    uint32_t lo;
    // Address of the high byte, computed by each mode with its own wrapping rule (within a page,
    // within bank 0, or across banks).
    uint32_t hi;
};

CPU_INLINE uint8_t read8(Cpu65816& c, uint32_t address) { return c.read(c.bus_context, address); }
CPU_INLINE void write8(Cpu65816& c, uint32_t address, uint8_t value) { c.write(c.bus_context, address, value); }

// Offers the access to the read16 hook first; when no hook is installed or it returns false, falls
// back to two byte reads.
CPU_INLINE uint16_t read_pair(Cpu65816& c, uint32_t lo, uint32_t hi)
{
    if (c.read16) {
        uint16_t value;
        if (c.read16(c.bus_context, lo, hi, &value)) return value;
    }
    // The low byte is read in its own statement because the two operands of | are unsequenced in
    // C++; this fixes the low-then-high bus order.
    uint8_t low = read8(c, lo);
    return uint16_t(low | read8(c, hi) << 8);
}

CPU_INLINE void write_pair(Cpu65816& c, uint32_t lo, uint32_t hi, uint16_t value)
{
    // The final false tells the hook this is a plain store, not a read-modify-write, whose byte
    // order differs.
    if (c.write16 && c.write16(c.bus_context, lo, hi, value, false)) return;
    write8(c, lo, uint8_t(value));
    write8(c, hi, uint8_t(value >> 8));
}

// Read-modify-write stores put the high byte on the bus first, as the chip does.
CPU_INLINE void write_pair_rmw(Cpu65816& c, uint32_t lo, uint32_t hi, uint16_t value)
{
    if (c.write16 && c.write16(c.bus_context, lo, hi, value, true)) return;
    write8(c, hi, uint8_t(value >> 8));
    write8(c, lo, uint8_t(value));
}

// Forms the 24-bit K:PC address the next instruction byte is fetched from.
CPU_INLINE uint32_t code_address(const Cpu65816& c) { return uint32_t(c.k) << 16 | c.pc; }

CPU_INLINE uint8_t fetch8(Cpu65816& c)
{
    uint8_t value = read8(c, code_address(c));
    c.pc++;
    return value;
}

CPU_INLINE uint16_t fetch16(Cpu65816& c)
{
    // Separate statements again fix the fetch order, so PC advances over the low byte before the
    // high one is read.
    uint8_t low = fetch8(c);
    return uint16_t(low | fetch8(c) << 8);
}

CPU_INLINE uint32_t fetch24(Cpu65816& c)
{
    uint16_t low = fetch16(c);
    return uint32_t(low | fetch8(c) << 16);
}

// next24 wraps across banks within the 24-bit space; next16 wraps within 16 bits, keeping the high
// byte in the same bank (bank 0 for direct-page and stack addresses).
CPU_INLINE uint32_t next24(uint32_t address) { return (address + 1) & 0xFFFFFF; }
CPU_INLINE uint32_t next16(uint32_t address) { return (address + 1) & 0xFFFF; }

// The 6502's own pushes and pulls wrap inside page 1 in emulation mode.
CPU_INLINE void push8(Cpu65816& c, uint8_t value)
{
    // Writes at S, then decrements, so S always points at the next free byte; in emulation mode
    // S=$0100 writes $0100 and becomes $01FF.
    write8(c, c.sp, value);
    c.sp = c.e ? uint16_t(0x0100 | ((c.sp - 1) & 0xFF)) : uint16_t(c.sp - 1);
}

CPU_INLINE uint8_t pull8(Cpu65816& c)
{
    // Increments before reading, mirroring push8; in emulation mode S=$01FF pulls from $0100.
    c.sp = c.e ? uint16_t(0x0100 | ((c.sp + 1) & 0xFF)) : uint16_t(c.sp + 1);
    return read8(c, c.sp);
}

CPU_INLINE void push16(Cpu65816& c, uint16_t value)
{
    // High byte first, so the low byte ends at the lower address and pull16 reads it back first.
    push8(c, uint8_t(value >> 8));
    push8(c, uint8_t(value));
}

CPU_INLINE uint16_t pull16(Cpu65816& c)
{
    uint8_t low = pull8(c);
    return uint16_t(low | pull8(c) << 8);
}

// The 65816's own stack instructions (PEA, PEI, PER, PHD, PLD, PLB, JSL, RTL,
// JSR (a,X)) move the full 16-bit stack pointer even in emulation mode, so a
// frame may cross out of page 1; the high byte is forced back to $01 only
// when the instruction ends (stack_end).
CPU_INLINE void push8_linear(Cpu65816& c, uint8_t value)
{
    // No page-1 wrap: in emulation mode with S=$0100, JSL writes $0100, $00FF and $00FE and leaves
    // S=$00FD until stack_end restores $01FD.
    write8(c, c.sp, value);
    c.sp--;
}

CPU_INLINE uint8_t pull8_linear(Cpu65816& c)
{
    c.sp++;
    return read8(c, c.sp);
}

CPU_INLINE void push16_linear(Cpu65816& c, uint16_t value)
{
    push8_linear(c, uint8_t(value >> 8));
    push8_linear(c, uint8_t(value));
}

CPU_INLINE uint16_t pull16_linear(Cpu65816& c)
{
    uint8_t low = pull8_linear(c);
    return uint16_t(low | pull8_linear(c) << 8);
}

CPU_INLINE void stack_end(Cpu65816& c)
{
    // Must run after the last linear push or pull of an instruction; calling it between bytes
    // would fold the frame back into page 1.
    if (c.e) c.sp = uint16_t(0x0100 | (c.sp & 0xFF));
}

CPU_INLINE void direct_page_penalty(Cpu65816& c)
{
    // One extra cycle whenever the low byte of D is non-zero.
    if (c.dp & 0xFF) c.cycles++;
}

// Classic direct-page modes: in emulation mode with DL = 0 the address wraps
// inside the direct page, otherwise within bank 0.
CPU_INLINE Operand direct(Cpu65816& c, uint16_t offset)
{
    // Example: e=1, D=$0000, offset $FF gives lo=$00FF and hi=$0000; in native mode D=$FFFF with
    // offset $02 gives lo=$0001, wrapping in bank 0.
    if (c.e && !(c.dp & 0xFF)) {
        return {uint32_t(c.dp | (offset & 0xFF)), uint32_t(c.dp | ((offset + 1) & 0xFF))};
    }
    uint32_t lo = uint16_t(c.dp + offset);
    return {lo, next16(lo)};
}

// The 65816's own direct-page modes ([d], [d],Y, PEI) never wrap inside the page.
CPU_INLINE uint32_t direct_linear(Cpu65816& c, uint8_t offset) { return uint16_t(c.dp + offset); }

CPU_INLINE Operand am_immediate(Cpu65816& c, bool eight_bit)
{
    // The operand bytes are the instruction bytes themselves; hi stays in the program bank and
    // wraps within 16 bits, and PC then skips one or two bytes by the width.
    Operand op{code_address(c), uint32_t(c.k) << 16 | uint16_t(c.pc + 1)};
    c.pc = uint16_t(c.pc + (eight_bit ? 1 : 2));
    return op;
}

CPU_INLINE Operand am_dp(Cpu65816& c)
{
    uint8_t offset = fetch8(c);
    direct_page_penalty(c);
    return direct(c, offset);
}

CPU_INLINE Operand am_dp_indexed(Cpu65816& c, uint16_t index)
{
    uint8_t offset = fetch8(c);
    direct_page_penalty(c);
    // Offset plus index is summed before direct applies its wrap, so in emulation mode with DL=0,
    // offset $F0 and X=$20 select D|$10.
    return direct(c, uint16_t(offset + index));
}

CPU_INLINE uint16_t direct_pointer(Cpu65816& c, uint16_t offset)
{
    Operand pointer = direct(c, offset);
    // The pointer bytes are read through direct's wrapping rules, so an emulation-mode pointer at
    // the page end takes its high byte from the page start.
    return read_pair(c, pointer.lo, pointer.hi);
}

CPU_INLINE Operand data_operand(uint32_t address)
{
    // Data addresses may cross banks: $7EFFFF gives hi=$7F0000, and $FFFFFF wraps to $000000.
    address &= 0xFFFFFF;
    return {address, next24(address)};
}

CPU_INLINE Operand am_dp_indirect(Cpu65816& c)
{
    uint8_t offset = fetch8(c);
    direct_page_penalty(c);
    // The 16-bit pointer is combined with DBR to form the data address.
    return data_operand(uint32_t(c.dbr) << 16 | direct_pointer(c, offset));
}

// (d,X): in emulation mode the pointer's high byte always comes from the same page.
CPU_INLINE Operand am_dp_indexed_indirect(Cpu65816& c)
{
    uint8_t offset = fetch8(c);
    direct_page_penalty(c);
    uint16_t pointer;
    if (c.e) {
        // With DL non-zero the low pointer address may leave the page, yet the high byte still
        // comes from that same page: lo=$12FF reads its high byte at $1200.
        uint16_t lo = (c.dp & 0xFF) ? uint16_t(c.dp + offset + c.x) : uint16_t(c.dp | ((offset + c.x) & 0xFF));
        pointer = read_pair(c, lo, uint16_t((lo & 0xFF00) | ((lo + 1) & 0xFF)));
    } else {
        uint16_t lo = uint16_t(c.dp + offset + c.x);
        pointer = read_pair(c, lo, next16(lo));
    }
    return data_operand(uint32_t(c.dbr) << 16 | pointer);
}

CPU_INLINE void index_penalty(Cpu65816& c, uint32_t base, uint16_t index)
{
    // Adds a cycle when indexes are 16-bit, or when base+index crosses a page: $10F0+$20=$1110,
    // and $1110^$10F0=$01E0 has bits above the low byte set.
    if (!c.xf || ((base + index) ^ base) & 0xFFFF00) c.cycles++;
}

CPU_INLINE Operand am_dp_indirect_y(Cpu65816& c, bool is_read)
{
    uint8_t offset = fetch8(c);
    direct_page_penalty(c);
    uint16_t pointer = direct_pointer(c, offset);
    // Only reads take the variable penalty; stores pass is_read=false because their cost is
    // already in the table.
    if (is_read) index_penalty(c, pointer, c.y);
    // Y is added to the full 24-bit DBR:pointer, so the sum can carry into the next bank before
    // data_operand masks it.
    return data_operand((uint32_t(c.dbr) << 16 | pointer) + c.y);
}

CPU_INLINE uint32_t long_pointer(Cpu65816& c, uint32_t address)
{
    // The first two bytes go through read_pair; the bank byte's address wraps within 16 bits.
    uint16_t low = read_pair(c, address, next16(address));
    return uint32_t(low | read8(c, uint16_t(address + 2)) << 16);
}

CPU_INLINE Operand am_dp_indirect_long(Cpu65816& c, uint16_t index)
{
    uint8_t offset = fetch8(c);
    direct_page_penalty(c);
    // The pointer location comes from direct_linear, so the three pointer bytes never wrap inside
    // the direct page, even in emulation mode.
    return data_operand(long_pointer(c, direct_linear(c, offset)) + index);
}

CPU_INLINE Operand am_abs(Cpu65816& c) { return data_operand(uint32_t(c.dbr) << 16 | fetch16(c)); }

CPU_INLINE Operand am_abs_indexed(Cpu65816& c, uint16_t index, bool is_read)
{
    uint16_t address = fetch16(c);
    if (is_read) index_penalty(c, address, index);
    return data_operand((uint32_t(c.dbr) << 16 | address) + index);
}

CPU_INLINE Operand am_long(Cpu65816& c, uint16_t index) { return data_operand(fetch24(c) + index); }

CPU_INLINE Operand am_stack_relative(Cpu65816& c)
{
    // S plus the unsigned offset, always in bank 0, with no emulation-mode page wrap.
    uint16_t lo = uint16_t(c.sp + fetch8(c));
    return {lo, next16(lo)};
}

CPU_INLINE Operand am_stack_relative_indirect_y(Cpu65816& c)
{
    uint16_t lo = uint16_t(c.sp + fetch8(c));
    // The pointer is read from the stack in bank 0; the data address then uses DBR and adds Y
    // across banks.
    uint16_t pointer = read_pair(c, lo, next16(lo));
    return data_operand((uint32_t(c.dbr) << 16 | pointer) + c.y);
}

CPU_INLINE void set_nz8(Cpu65816& c, uint8_t value)
{
    c.n = value >> 7;
    c.z = value == 0;
}

CPU_INLINE void set_nz16(Cpu65816& c, uint16_t value)
{
    c.n = value >> 15;
    c.z = value == 0;
}

CPU_INLINE uint16_t load(Cpu65816& c, Operand op, bool eight_bit)
{
    // An 8-bit read touches only op.lo; the 16-bit path adds the extra cycle for the second byte.
    if (eight_bit) return read8(c, op.lo);
    c.cycles++;
    return read_pair(c, op.lo, op.hi);
}

CPU_INLINE void store(Cpu65816& c, Operand op, uint16_t value, bool eight_bit)
{
    if (eight_bit) {
        write8(c, op.lo, uint8_t(value));
        return;
    }
    c.cycles++;
    write_pair(c, op.lo, op.hi, value);
}

CPU_INLINE void set_a8(Cpu65816& c, uint8_t value)
{
    // In 8-bit mode the high byte of A is preserved.
    c.a = uint16_t((c.a & 0xFF00) | value);
    set_nz8(c, value);
}

CPU_INLINE void set_a(Cpu65816& c, uint16_t value)
{
    if (c.mf) {
        set_a8(c, uint8_t(value));
    } else {
        c.a = value;
        set_nz16(c, value);
    }
}

CPU_INLINE void set_index(Cpu65816& c, uint16_t& reg, uint16_t value)
{
    if (c.xf) {
        // Unlike A, an 8-bit index register has its high byte cleared.
        reg = uint8_t(value);
        set_nz8(c, uint8_t(value));
    } else {
        reg = value;
        set_nz16(c, value);
    }
}

// Decimal add over `digits` nibbles, lowest digit first; `operand` is already
// complemented for SBC. Signed: a digit that borrows may go below zero.
CPU_INLINE uint16_t decimal_add(Cpu65816& c, int32_t a, int32_t operand, int digits, bool subtract)
{
    // Each pass adds one digit plus the incoming carry to the already adjusted lower digits.
    // Example, 8-bit $19+$28 with C=0: digit 0 gives 9+8=17 > 9, plus 6 is $17, carry 1; digit 1
    // gives $10+$20+$10+7=$47. V is taken from $47 before the final adjust, and since $47 is not
    // above $9F, C=0 and the result is $47.
    int32_t result = 0;
    int32_t carry = c.c;
    int shift = 0;
    for (int digit = 0;; digit++) {
        shift = digit * 4;
        int32_t lower = (1 << shift) - 1;
        int32_t mask = 0xF << shift;
        result = (a & mask) + (operand & mask) + (carry << shift) + (result & lower);
        if (digit == digits - 1) break;
        if (subtract) {
            // For subtraction the operand is complemented, so no carry out of a digit means it
            // borrowed, and 6 is taken away instead.
            if (result <= (mask | lower)) result -= 6 << shift;
        } else if (result > ((9 << shift) | lower)) {
            result += 6 << shift;
        }
        carry = result > (mask | lower);
    }
    int32_t full = (0x10 << shift) - 1;
    int32_t sign = 8 << shift;
    // V is computed from the top digit before its decimal adjust.
    c.v = (~(a ^ operand) & (a ^ result) & sign) != 0;
    if (subtract) {
        if (result <= full) result -= 6 << shift;
    } else if (result > ((9 << shift) | ((1 << shift) - 1))) {
        result += 6 << shift;
    }
    c.c = result > full;
    return uint16_t(result & full);
}

CPU_INLINE void add_with_carry(Cpu65816& c, uint16_t operand, bool subtract)
{
    if (c.mf) {
        uint32_t a = c.a & 0xFF;
        // SBC reuses the adder with the complemented operand: A=$50, M=$F0, C=1 gives
        // $50+$0F+1=$60 with C=0, a borrow.
        uint32_t m = (subtract ? ~operand : operand) & 0xFF;
        uint32_t result;
        if (c.d) {
            result = decimal_add(c, int32_t(a), int32_t(m), 2, subtract);
        } else {
            result = a + m + c.c;
            c.v = (~(a ^ m) & (a ^ result) & 0x80) != 0;
            c.c = result > 0xFF;
        }
        set_a8(c, uint8_t(result));
    } else {
        uint32_t a = c.a;
        uint32_t m = (subtract ? ~operand : operand) & 0xFFFF;
        uint32_t result;
        if (c.d) {
            result = decimal_add(c, int32_t(a), int32_t(m), 4, subtract);
        } else {
            result = a + m + c.c;
            c.v = (~(a ^ m) & (a ^ result) & 0x8000) != 0;
            c.c = result > 0xFFFF;
        }
        c.a = uint16_t(result);
        set_nz16(c, c.a);
    }
}

CPU_INLINE void compare(Cpu65816& c, uint16_t reg, uint16_t operand, bool eight_bit)
{
    if (eight_bit) {
        uint8_t r = uint8_t(reg), m = uint8_t(operand);
        // C is the unsigned reg >= operand; N and Z come from the wrapped difference, and V is
        // left unchanged.
        c.c = r >= m;
        set_nz8(c, uint8_t(r - m));
    } else {
        c.c = reg >= operand;
        set_nz16(c, uint16_t(reg - operand));
    }
}

CPU_INLINE void op_ora(Cpu65816& c, Operand op) { set_a(c, uint16_t(c.a | load(c, op, c.mf))); }
CPU_INLINE void op_and(Cpu65816& c, Operand op) { set_a(c, uint16_t(c.a & load(c, op, c.mf))); }
CPU_INLINE void op_eor(Cpu65816& c, Operand op) { set_a(c, uint16_t(c.a ^ load(c, op, c.mf))); }
CPU_INLINE void op_adc(Cpu65816& c, Operand op) { add_with_carry(c, load(c, op, c.mf), false); }
CPU_INLINE void op_sbc(Cpu65816& c, Operand op) { add_with_carry(c, load(c, op, c.mf), true); }
CPU_INLINE void op_cmp(Cpu65816& c, Operand op) { compare(c, c.a, load(c, op, c.mf), c.mf); }
CPU_INLINE void op_lda(Cpu65816& c, Operand op) { set_a(c, load(c, op, c.mf)); }
CPU_INLINE void op_sta(Cpu65816& c, Operand op) { store(c, op, c.a, c.mf); }
CPU_INLINE void op_ldx(Cpu65816& c, Operand op) { set_index(c, c.x, load(c, op, c.xf)); }
CPU_INLINE void op_ldy(Cpu65816& c, Operand op) { set_index(c, c.y, load(c, op, c.xf)); }
CPU_INLINE void op_stx(Cpu65816& c, Operand op) { store(c, op, c.x, c.xf); }
CPU_INLINE void op_sty(Cpu65816& c, Operand op) { store(c, op, c.y, c.xf); }
CPU_INLINE void op_stz(Cpu65816& c, Operand op) { store(c, op, 0, c.mf); }
CPU_INLINE void op_cpx(Cpu65816& c, Operand op) { compare(c, c.x, load(c, op, c.xf), c.xf); }
CPU_INLINE void op_cpy(Cpu65816& c, Operand op) { compare(c, c.y, load(c, op, c.xf), c.xf); }

CPU_INLINE void op_bit(Cpu65816& c, Operand op)
{
    uint16_t value = load(c, op, c.mf);
    if (c.mf) {
        // N and V are taken from the operand's two top bits for the current width, not from the
        // AND result.
        c.n = value >> 7 & 1;
        c.v = value >> 6 & 1;
        c.z = (c.a & value & 0xFF) == 0;
    } else {
        c.n = value >> 15;
        c.v = value >> 14 & 1;
        c.z = (c.a & value) == 0;
    }
}

CPU_INLINE void op_bit_immediate(Cpu65816& c, Operand op)
{
    uint16_t value = load(c, op, c.mf);
    // The immediate form changes only Z.
    c.z = (c.mf ? (c.a & value & 0xFF) : (c.a & value)) == 0;
}

enum class Rmw { asl, lsr, rol, ror, inc, dec, tsb, trb };

template <Rmw kind>
CPU_INLINE uint16_t modify(Cpu65816& c, uint16_t value, bool eight_bit)
{
    uint16_t sign = eight_bit ? 0x80 : 0x8000;
    uint16_t mask = eight_bit ? 0xFF : 0xFFFF;
    uint16_t result = 0;
    switch (kind) {
    case Rmw::asl:
        c.c = (value & sign) != 0;
        result = uint16_t(value << 1);
        break;
    case Rmw::lsr:
        c.c = value & 1;
        result = uint16_t(value >> 1);
        break;
    case Rmw::rol:
        // The old carry is used before being replaced by the bit shifted out.
        result = uint16_t(value << 1 | c.c);
        c.c = (value & sign) != 0;
        break;
    case Rmw::ror:
        result = uint16_t(value >> 1 | (c.c ? sign : 0));
        c.c = value & 1;
        break;
    case Rmw::inc:
        result = uint16_t(value + 1);
        break;
    case Rmw::dec:
        result = uint16_t(value - 1);
        break;
    case Rmw::tsb:
        // TSB and TRB return early: only Z changes, from A AND memory, and N is left alone.
        c.z = (value & c.a & mask) == 0;
        return uint16_t((value | c.a) & mask);
    case Rmw::trb:
        c.z = (value & c.a & mask) == 0;
        return uint16_t(value & ~c.a & mask);
    }
    result &= mask;
    if (eight_bit) set_nz8(c, uint8_t(result));
    else set_nz16(c, result);
    return result;
}

template <Rmw kind>
CPU_INLINE void op_modify(Cpu65816& c, Operand op)
{
    if (c.mf) {
        write8(c, op.lo, uint8_t(modify<kind>(c, read8(c, op.lo), true)));
        return;
    }
    // Two extra cycles for the 16-bit read and write; the store goes through write_pair_rmw, high
    // byte first.
    c.cycles += 2;
    uint16_t value = read_pair(c, op.lo, op.hi);
    write_pair_rmw(c, op.lo, op.hi, modify<kind>(c, value, false));
}

template <Rmw kind>
CPU_INLINE void op_modify_accumulator(Cpu65816& c)
{
    // In 8-bit mode only the low byte of A is modified, and the high byte is kept.
    if (c.mf) c.a = uint16_t((c.a & 0xFF00) | modify<kind>(c, c.a & 0xFF, true));
    else c.a = modify<kind>(c, c.a, false);
}

CPU_INLINE void op_branch(Cpu65816& c, bool taken)
{
    // The offset is always fetched, so PC passes it; the target is relative to the following
    // instruction and wraps within the bank.
    int8_t offset = int8_t(fetch8(c));
    if (taken) {
        c.pc = uint16_t(c.pc + offset);
        c.cycles++;
    }
}

CPU_INLINE void vector_to(Cpu65816& c, uint16_t vector)
{
    c.i = 1;
    c.d = 0;
    c.k = 0;
    c.pc = read_pair(c, vector, vector + 1u);
}

// Hardware interrupt entry. Emulation mode keeps the 6502 frame: no bank,
// and the pushed status has bit 4 (B) clear so that a handler can tell it
// from BRK.
CPU_INLINE void take_interrupt(Cpu65816& c, uint16_t native_vector, uint16_t emulation_vector)
{
    // Assigns rather than adds, because interrupt entry replaces an instruction and its cost is
    // set here in full.
    c.cycles = 7;
    if (c.e) {
        push16(c, c.pc);
        push8(c, uint8_t(cpu_status_byte(c) & ~0x10));
        vector_to(c, emulation_vector);
        return;
    }
    push8(c, c.k);
    push16(c, c.pc);
    push8(c, cpu_status_byte(c));
    vector_to(c, native_vector);
    // Native mode costs one more cycle for the pushed bank byte.
    c.cycles++;
}

void op_brk(Cpu65816& c)
{
    // Prints at most brk_report_limit lines per process when brk_report is set; the BRK itself
    // executes either way.
    if (c.brk_report && brk_reports_printed < brk_report_limit) {
        brk_reports_printed++;
        fprintf(stderr,
                "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a guest that reaches BRK is off the rails\n",
                c.k, uint16_t(c.pc - 1), c.mf, c.xf, c.e, c.sp);
    }
    // Skips the signature byte, so the pushed PC is the BRK address plus 2.
    fetch8(c);
    if (!c.e) {
        push8(c, c.k);
        c.cycles++;
    }
    push16(c, c.pc);
    push8(c, cpu_status_byte(c));  // emulation mode keeps bit 4 (B) set
    vector_to(c, c.e ? 0xFFFE : 0xFFE6);
}

void op_cop(Cpu65816& c)
{
    fetch8(c);
    if (!c.e) {
        push8(c, c.k);
        c.cycles++;
    }
    push16(c, c.pc);
    push8(c, cpu_status_byte(c));
    vector_to(c, c.e ? 0xFFF4 : 0xFFE4);
}

// Emulation mode pulls the 6502's three-byte frame; the bank stays as it is.
void op_rti(Cpu65816& c)
{
    // The status is applied before PC is pulled, and cpu_set_status may force 8-bit registers and
    // clear the high bytes of X and Y.
    cpu_set_status(c, pull8(c));
    c.pc = pull16(c);
    if (!c.e) {
        c.k = pull8(c);
        c.cycles++;
    }
}

void op_block_move(Cpu65816& c, int step)
{
    uint8_t destination = fetch8(c);
    uint8_t source = fetch8(c);
    // DBR is left holding the destination bank after every byte.
    c.dbr = destination;
    write8(c, uint32_t(destination) << 16 | c.y, read8(c, uint32_t(source) << 16 | c.x));
    c.x = uint16_t(c.x + step);
    c.y = uint16_t(c.y + step);
    if (c.xf) {
        c.x &= 0xFF;
        c.y &= 0xFF;
    }
    // Moves one byte per call and rewinds PC by 3 so the same instruction runs again, until A
    // steps down from 0 to $FFFF. A=2 moves three bytes.
    if (c.a-- != 0) c.pc = uint16_t(c.pc - 3);
}

void op_push_register(Cpu65816& c, uint16_t value, bool eight_bit)
{
    if (eight_bit) {
        push8(c, uint8_t(value));
    } else {
        // A 16-bit push or pull costs one extra cycle.
        c.cycles++;
        push16(c, value);
    }
}

uint16_t op_pull_register(Cpu65816& c, bool eight_bit)
{
    if (eight_bit) return pull8(c);
    c.cycles++;
    return pull16(c);
}

CPU_INLINE void execute(Cpu65816& c, uint8_t opcode)
{
// One case per addressing-mode column of an ALU row; READ decides whether indexed modes charge the
// page-cross penalty, and the STA row passes false.
#define ALU_GROUP(base, OP, READ)                                     \
    case base + 0x01: OP(c, am_dp_indexed_indirect(c)); break;         \
    case base + 0x03: OP(c, am_stack_relative(c)); break;              \
    case base + 0x05: OP(c, am_dp(c)); break;                          \
    case base + 0x07: OP(c, am_dp_indirect_long(c, 0)); break;         \
    case base + 0x0D: OP(c, am_abs(c)); break;                         \
    case base + 0x0F: OP(c, am_long(c, 0)); break;                     \
    case base + 0x11: OP(c, am_dp_indirect_y(c, READ)); break;         \
    case base + 0x12: OP(c, am_dp_indirect(c)); break;                 \
    case base + 0x13: OP(c, am_stack_relative_indirect_y(c)); break;   \
    case base + 0x15: OP(c, am_dp_indexed(c, c.x)); break;             \
    case base + 0x17: OP(c, am_dp_indirect_long(c, c.y)); break;       \
    case base + 0x19: OP(c, am_abs_indexed(c, c.y, READ)); break;      \
    case base + 0x1D: OP(c, am_abs_indexed(c, c.x, READ)); break;      \
    case base + 0x1F: OP(c, am_long(c, c.x)); break;

// Indexed absolute read-modify-write passes false because its cost is fixed in the table.
#define SHIFT_GROUP(base, KIND)                                                \
    case base + 0x06: op_modify<KIND>(c, am_dp(c)); break;                     \
    case base + 0x0A: op_modify_accumulator<KIND>(c); break;                   \
    case base + 0x0E: op_modify<KIND>(c, am_abs(c)); break;                    \
    case base + 0x16: op_modify<KIND>(c, am_dp_indexed(c, c.x)); break;        \
    case base + 0x1E: op_modify<KIND>(c, am_abs_indexed(c, c.x, false)); break;

    switch (opcode) {
        // Rows of the opcode map expand into fourteen ALU cases or five shift cases each.
        ALU_GROUP(0x00, op_ora, true)
        ALU_GROUP(0x20, op_and, true)
        ALU_GROUP(0x40, op_eor, true)
        ALU_GROUP(0x60, op_adc, true)
        ALU_GROUP(0x80, op_sta, false)
        ALU_GROUP(0xA0, op_lda, true)
        ALU_GROUP(0xC0, op_cmp, true)
        ALU_GROUP(0xE0, op_sbc, true)
        SHIFT_GROUP(0x00, Rmw::asl)
        SHIFT_GROUP(0x20, Rmw::rol)
        SHIFT_GROUP(0x40, Rmw::lsr)
        SHIFT_GROUP(0x60, Rmw::ror)
#undef ALU_GROUP
#undef SHIFT_GROUP

    case 0x09: op_ora(c, am_immediate(c, c.mf)); break;
    case 0x29: op_and(c, am_immediate(c, c.mf)); break;
    case 0x49: op_eor(c, am_immediate(c, c.mf)); break;
    case 0x69: op_adc(c, am_immediate(c, c.mf)); break;
    case 0x89: op_bit_immediate(c, am_immediate(c, c.mf)); break;
    case 0xA9: op_lda(c, am_immediate(c, c.mf)); break;
    case 0xC9: op_cmp(c, am_immediate(c, c.mf)); break;
    case 0xE9: op_sbc(c, am_immediate(c, c.mf)); break;

    case 0x24: op_bit(c, am_dp(c)); break;
    case 0x2C: op_bit(c, am_abs(c)); break;
    case 0x34: op_bit(c, am_dp_indexed(c, c.x)); break;
    case 0x3C: op_bit(c, am_abs_indexed(c, c.x, true)); break;

    case 0xE6: op_modify<Rmw::inc>(c, am_dp(c)); break;
    case 0xEE: op_modify<Rmw::inc>(c, am_abs(c)); break;
    case 0xF6: op_modify<Rmw::inc>(c, am_dp_indexed(c, c.x)); break;
    case 0xFE: op_modify<Rmw::inc>(c, am_abs_indexed(c, c.x, false)); break;
    case 0x1A: op_modify_accumulator<Rmw::inc>(c); break;
    case 0xC6: op_modify<Rmw::dec>(c, am_dp(c)); break;
    case 0xCE: op_modify<Rmw::dec>(c, am_abs(c)); break;
    case 0xD6: op_modify<Rmw::dec>(c, am_dp_indexed(c, c.x)); break;
    case 0xDE: op_modify<Rmw::dec>(c, am_abs_indexed(c, c.x, false)); break;
    case 0x3A: op_modify_accumulator<Rmw::dec>(c); break;
    case 0x04: op_modify<Rmw::tsb>(c, am_dp(c)); break;
    case 0x0C: op_modify<Rmw::tsb>(c, am_abs(c)); break;
    case 0x14: op_modify<Rmw::trb>(c, am_dp(c)); break;
    case 0x1C: op_modify<Rmw::trb>(c, am_abs(c)); break;

    case 0xA2: op_ldx(c, am_immediate(c, c.xf)); break;
    case 0xA6: op_ldx(c, am_dp(c)); break;
    case 0xAE: op_ldx(c, am_abs(c)); break;
    case 0xB6: op_ldx(c, am_dp_indexed(c, c.y)); break;
    case 0xBE: op_ldx(c, am_abs_indexed(c, c.y, true)); break;
    case 0xA0: op_ldy(c, am_immediate(c, c.xf)); break;
    case 0xA4: op_ldy(c, am_dp(c)); break;
    case 0xAC: op_ldy(c, am_abs(c)); break;
    case 0xB4: op_ldy(c, am_dp_indexed(c, c.x)); break;
    case 0xBC: op_ldy(c, am_abs_indexed(c, c.x, true)); break;
    case 0x86: op_stx(c, am_dp(c)); break;
    case 0x8E: op_stx(c, am_abs(c)); break;
    case 0x96: op_stx(c, am_dp_indexed(c, c.y)); break;
    case 0x84: op_sty(c, am_dp(c)); break;
    case 0x8C: op_sty(c, am_abs(c)); break;
    case 0x94: op_sty(c, am_dp_indexed(c, c.x)); break;
    case 0x64: op_stz(c, am_dp(c)); break;
    case 0x74: op_stz(c, am_dp_indexed(c, c.x)); break;
    case 0x9C: op_stz(c, am_abs(c)); break;
    case 0x9E: op_stz(c, am_abs_indexed(c, c.x, false)); break;
    case 0xE0: op_cpx(c, am_immediate(c, c.xf)); break;
    case 0xE4: op_cpx(c, am_dp(c)); break;
    case 0xEC: op_cpx(c, am_abs(c)); break;
    case 0xC0: op_cpy(c, am_immediate(c, c.xf)); break;
    case 0xC4: op_cpy(c, am_dp(c)); break;
    case 0xCC: op_cpy(c, am_abs(c)); break;

    // Transfers and register steps.
    case 0xAA: set_index(c, c.x, c.a); break;
    case 0xA8: set_index(c, c.y, c.a); break;
    // TSX goes through set_index, so an 8-bit X gets only the low byte of S.
    case 0xBA: set_index(c, c.x, c.sp); break;
    case 0x9B: set_index(c, c.y, c.x); break;
    case 0xBB: set_index(c, c.x, c.y); break;
    case 0x8A: set_a(c, c.x); break;
    case 0x98: set_a(c, c.y); break;
    // In emulation mode the stack stays in page 1 whatever is written to it.
    case 0x9A: c.sp = c.e ? uint16_t(0x0100 | (c.x & 0xFF)) : c.x; break;
    case 0x1B: c.sp = c.e ? uint16_t(0x0100 | (c.a & 0xFF)) : c.a; break;
    // TSC, TCD and TDC always move 16 bits and set N and Z from 16 bits, regardless of M.
    case 0x3B: c.a = c.sp; set_nz16(c, c.a); break;
    case 0x5B: c.dp = c.a; set_nz16(c, c.dp); break;
    case 0x7B: c.a = c.dp; set_nz16(c, c.a); break;
    case 0xEB:
        c.a = uint16_t(c.a << 8 | c.a >> 8);
        // XBA sets N and Z from the new low byte in every mode.
        set_nz8(c, uint8_t(c.a));
        break;
    case 0xE8: set_index(c, c.x, uint16_t(c.x + 1)); break;
    case 0xC8: set_index(c, c.y, uint16_t(c.y + 1)); break;
    case 0xCA: set_index(c, c.x, uint16_t(c.x - 1)); break;
    case 0x88: set_index(c, c.y, uint16_t(c.y - 1)); break;

    // Branches.
    case 0x10: op_branch(c, !c.n); break;
    case 0x30: op_branch(c, c.n); break;
    case 0x50: op_branch(c, !c.v); break;
    case 0x70: op_branch(c, c.v); break;
    case 0x90: op_branch(c, !c.c); break;
    case 0xB0: op_branch(c, c.c); break;
    case 0xD0: op_branch(c, !c.z); break;
    case 0xF0: op_branch(c, c.z); break;
    case 0x80: {  // BRA: the table's 3 cycles already include the taken branch
        int8_t offset = int8_t(fetch8(c));
        c.pc = uint16_t(c.pc + offset);
        break;
    }
    // BRL adds a 16-bit offset modulo 64K, so it stays in the current bank.
    case 0x82: {
        uint16_t offset = fetch16(c);
        c.pc = uint16_t(c.pc + offset);
        break;
    }

    // Jumps and calls.
    case 0x4C: c.pc = fetch16(c); break;
    case 0x5C: {
        uint32_t target = fetch24(c);
        c.pc = uint16_t(target);
        c.k = uint8_t(target >> 16);
        break;
    }
    case 0x6C: {
        uint16_t pointer = fetch16(c);
        // The pointer is read from bank 0; the jump stays in the program bank.
        c.pc = read_pair(c, pointer, next16(pointer));
        break;
    }
    case 0x7C: {
        uint16_t pointer = uint16_t(fetch16(c) + c.x);
        uint32_t bank = uint32_t(c.k) << 16;
        // JMP (a,X) reads its pointer from the program bank, wrapping within it.
        c.pc = read_pair(c, bank | pointer, bank | next16(pointer));
        break;
    }
    case 0xDC: {
        // JML [a] reads a three-byte pointer from bank 0 and loads both K and PC.
        uint32_t target = long_pointer(c, fetch16(c));
        c.pc = uint16_t(target);
        c.k = uint8_t(target >> 16);
        break;
    }
    case 0x20: {
        uint16_t target = fetch16(c);
        // The pushed return address is the last byte of the JSR, which RTS compensates for by
        // adding 1.
        push16(c, uint16_t(c.pc - 1));
        c.pc = target;
        break;
    }
    case 0xFC: {
        uint16_t pointer = fetch16(c);
        // The return address is pushed before X is added to the pointer, and the pointer is then
        // read from the program bank.
        push16_linear(c, uint16_t(c.pc - 1));
        stack_end(c);
        pointer = uint16_t(pointer + c.x);
        uint32_t bank = uint32_t(c.k) << 16;
        c.pc = read_pair(c, bank | pointer, bank | next16(pointer));
        break;
    }
    case 0x22: {
        uint16_t target = fetch16(c);
        // K is pushed between fetching the target's low word and its bank byte; the return address
        // pushed afterwards is the last byte of the four-byte instruction.
        push8_linear(c, c.k);
        uint8_t bank = fetch8(c);
        push16_linear(c, uint16_t(c.pc - 1));
        stack_end(c);
        c.pc = target;
        c.k = bank;
        break;
    }
    // RTS pulls with page-1 wrapping and keeps K.
    case 0x60: c.pc = uint16_t(pull16(c) + 1); break;
    case 0x6B:
        // RTL pulls linearly across the page boundary, then stack_end restores page 1 in emulation
        // mode.
        c.pc = uint16_t(pull16_linear(c) + 1);
        c.k = pull8_linear(c);
        stack_end(c);
        break;
    case 0x40: op_rti(c); break;

    // Stack.
    case 0x48: op_push_register(c, c.a, c.mf); break;
    case 0xDA: op_push_register(c, c.x, c.xf); break;
    case 0x5A: op_push_register(c, c.y, c.xf); break;
    // PHP pushes the packed status as cpu_status_byte builds it.
    case 0x08: push8(c, cpu_status_byte(c)); break;
    // PHB and PHK write one byte at S: wrapping or not, the same address.
    case 0x8B: push8(c, c.dbr); break;
    case 0x4B: push8(c, c.k); break;
    case 0x0B:
        push16_linear(c, c.dp);
        stack_end(c);
        break;
    // PEA pushes its two operand bytes as a value, with linear stack movement.
    case 0xF4: {
        uint16_t value = fetch16(c);
        if (value == 0xC2AE) c.y = 0;
        push16_linear(c, value);
        stack_end(c);
        break;
    }
    case 0xD4: {
        uint8_t offset = fetch8(c);
        direct_page_penalty(c);
        // PEI reads the 16-bit value at the direct address without page wrap and pushes it.
        uint16_t lo = uint16_t(direct_linear(c, offset));
        push16_linear(c, read_pair(c, lo, next16(lo)));
        stack_end(c);
        break;
    }
    case 0x62: {
        uint16_t offset = fetch16(c);
        // PER pushes PC after its operand plus the 16-bit offset, wrapped to 16 bits.
        push16_linear(c, uint16_t(c.pc + offset));
        stack_end(c);
        break;
    }
    // The pulled value passes through set_a or set_index, so N and Z follow the register width.
    case 0x68: set_a(c, op_pull_register(c, c.mf)); break;
    case 0xFA: set_index(c, c.x, op_pull_register(c, c.xf)); break;
    case 0x7A: set_index(c, c.y, op_pull_register(c, c.xf)); break;
    // PLP uses the page-1-wrapping pull, then cpu_set_status applies the emulation and X-flag
    // rules.
    case 0x28: cpu_set_status(c, pull8(c)); break;
    case 0xAB:
        // PLB and PLD pull linearly, then set N and Z from the new value.
        c.dbr = pull8_linear(c);
        stack_end(c);
        set_nz8(c, c.dbr);
        break;
    case 0x2B:
        c.dp = pull16_linear(c);
        stack_end(c);
        set_nz16(c, c.dp);
        break;

    // Flags and modes.
    case 0x18: c.c = 0; break;
    case 0x38: c.c = 1; break;
    case 0x58: c.i = 0; break;
    case 0x78: c.i = 1; break;
    case 0xD8: c.d = 0; break;
    case 0xF8: c.d = 1; break;
    case 0xB8: c.v = 0; break;
    case 0xC2: {
        uint8_t mask = fetch8(c);
        // REP and SEP rebuild the status through cpu_set_status, so in emulation mode M and X stay
        // set whatever the mask.
        cpu_set_status(c, uint8_t(cpu_status_byte(c) & ~mask));
        break;
    }
    case 0xE2: {
        uint8_t mask = fetch8(c);
        cpu_set_status(c, uint8_t(cpu_status_byte(c) | mask));
        break;
    }
    case 0xFB: {
        // XCE swaps C and E; re-applying the status then forces M=X=1, S into page 1 and clears
        // the high bytes of X and Y when emulation mode is entered.
        uint8_t carry = c.c;
        c.c = c.e;
        c.e = carry;
        cpu_set_status(c, cpu_status_byte(c));
        break;
    }

    case 0x54: op_block_move(c, 1); break;
    case 0x44: op_block_move(c, -1); break;

    case 0x00: op_brk(c); break;
    case 0x02: op_cop(c); break;

    case 0xEA: break;
    // WDM skips its operand byte and does nothing else.
    case 0x42: fetch8(c); break;
    // WAI and STP only set state; step_special then spends one cycle per step until an interrupt
    // arrives or, for STP, indefinitely.
    case 0xCB: c.waiting = 1; break;
    case 0xDB: c.stopped = 1; break;
    }
}

// Stopped, waiting and interrupt entry: off the instruction path. Returns 0
// when an instruction should run.
[[gnu::noinline]] int step_special(Cpu65816& cpu)
{
    // A stopped CPU reports one cycle per call and never runs again here.
    if (cpu.stopped) return 1;
    bool interrupt_pending = cpu.nmi_wanted || cpu.irq_wanted;
    if (cpu.waiting) {
        if (!interrupt_pending) return 1;
        // Any pending request ends the wait, even a masked IRQ; in that case no handler is entered
        // and the function returns 0, so the next instruction runs.
        cpu.waiting = 0;
    }
    // NMI takes priority over IRQ, and both requests are cleared only when they are taken.
    if (cpu.nmi_wanted) {
        cpu.nmi_wanted = 0;
        take_interrupt(cpu, 0xFFEA, 0xFFFA);
        return cpu.cycles;
    }
    if (cpu.irq_wanted && !cpu.i) {
        cpu.irq_wanted = 0;
        take_interrupt(cpu, 0xFFEE, 0xFFFE);
        return cpu.cycles;
    }
    return 0;
}

}  // namespace

void cpu_create(Cpu65816& cpu, void* bus_context, uint8_t (*read)(void*, uint32_t),
                void (*write)(void*, uint32_t, uint8_t))
{
    // Resets every field to its default before installing the callbacks; the 16-bit hooks are not
    // set by this function, and BRK reporting is turned on.
    cpu = Cpu65816{};
    cpu.bus_context = bus_context;
    cpu.read = read;
    cpu.write = write;
    cpu.brk_report = 1;
}

void cpu_reset(Cpu65816& cpu)
{
    cpu.a = cpu.x = cpu.y = cpu.dp = 0;
    cpu.sp = 0x0100;
    cpu.k = cpu.dbr = 0;
    cpu.c = cpu.z = cpu.v = cpu.n = cpu.d = 0;
    cpu.e = cpu.mf = cpu.xf = cpu.i = 1;
    cpu.irq_wanted = cpu.nmi_wanted = 0;
    cpu.waiting = cpu.stopped = 0;
    cpu.cycles = 0;
    cpu.pc = read_pair(cpu, 0xFFFC, 0xFFFD);
}

int cpu_step(Cpu65816& cpu)
{
    // Cleared first because the stopped and waiting paths return counts that do not come from
    // c.cycles; take_interrupt sets its own.
    cpu.cycles = 0;
    // A single OR test keeps the common path out of the noinline step_special.
    if (cpu.irq_wanted | cpu.nmi_wanted | cpu.waiting | cpu.stopped) {
        if (int cycles = step_special(cpu)) return cycles;
    }
    uint32_t address = code_address(cpu);
    uint8_t opcode = read8(cpu, address);
    cpu.pc++;
    cpu_last_opcode_address = address;
    // The table entry is narrowed to a byte before execute adds the extras; the total is also read
    // back as a byte.
    cpu.cycles = uint8_t(cpu_base_cycles[opcode]);
    execute(cpu, opcode);
    uint8_t cycles = cpu.cycles;
    cpu_instructions_executed++;
    cpu_cycles_executed += cycles;
    // The page profile and the totals are updated only for executed instructions, not for
    // interrupt entry or waiting.
    CpuPageProfile& page = cpu_page_profile[address >> 8];
    page.cycles += cycles;
    page.count++;
    return cycles;
}

uint8_t cpu_status_byte(const Cpu65816& cpu)
{
    // Bits from 7 down: N V M X D I Z C; in emulation mode M and X are forced to 1, so bit 4 reads
    // as set.
    return uint8_t(cpu.n << 7 | cpu.v << 6 | cpu.mf << 5 | cpu.xf << 4 | cpu.d << 3 | cpu.i << 2 | cpu.z << 1 |
                   cpu.c);
}

void cpu_set_status(Cpu65816& cpu, uint8_t p)
{
    cpu.n = p >> 7 & 1;
    cpu.v = p >> 6 & 1;
    cpu.mf = p >> 5 & 1;
    cpu.xf = p >> 4 & 1;
    cpu.d = p >> 3 & 1;
    cpu.i = p >> 2 & 1;
    cpu.z = p >> 1 & 1;
    cpu.c = p & 1;
    // In emulation mode M and X stay 1 whatever p holds, and S is pinned to page 1.
    if (cpu.e) {
        cpu.mf = cpu.xf = 1;
        cpu.sp = uint16_t(0x0100 | (cpu.sp & 0xFF));
    }
    // 8-bit indexes lose their high bytes, while A keeps its high byte when M is set.
    if (cpu.xf) {
        cpu.x &= 0xFF;
        cpu.y &= 0xFF;
    }
}

void copy_out(const Cpu65816& cpu, GuestCpu& guest)
{
    guest.a = cpu.a;
    guest.x = cpu.x;
    guest.y = cpu.y;
    guest.s = cpu.sp;
    guest.d = cpu.dp;
    guest.db = cpu.dbr;
    guest.pb = cpu.k;
    guest.flag_m = cpu.mf;
    guest.flag_x = cpu.xf;
    guest.flag_e = cpu.e;
    guest.flag_n = cpu.n;
    guest.flag_v = cpu.v;
    guest.flag_z = cpu.z;
    guest.flag_c = cpu.c;
    guest.flag_i = cpu.i;
    guest.flag_d = cpu.d;
    // The packed P is computed from the flags just copied, by guest_cpu_pack_p.
    guest.p = guest_cpu_pack_p(guest);
    guest.stopped = cpu.stopped;
}

// Takes the individual flag fields and ignores guest.p; cpu_set_status is not applied, so the
// flags are used exactly as given, and waiting, pending interrupts, cycles and callbacks are left
// unchanged.
void copy_in(Cpu65816& cpu, const GuestCpu& guest)
{
    cpu.a = guest.a;
    cpu.x = guest.x;
    cpu.y = guest.y;
    cpu.sp = guest.s;
    cpu.dp = guest.d;
    cpu.dbr = guest.db;
    cpu.k = guest.pb;
    cpu.mf = guest.flag_m;
    cpu.xf = guest.flag_x;
    cpu.e = guest.flag_e;
    cpu.n = guest.flag_n;
    cpu.v = guest.flag_v;
    cpu.z = guest.flag_z;
    cpu.c = guest.flag_c;
    cpu.i = guest.flag_i;
    cpu.d = guest.flag_d;
    cpu.stopped = guest.stopped;
}
