/*
 * Runs one SPC700 instruction per call through the SpcExec template, which decodes the opcode in a
 * single switch and sends every memory access through a bus type chosen at compile time. spc_step
 * binds it to ApuBus, which forwards to the APU's read and write functions and first advances the
 * I/O side for accesses to $00F0-$00FF. spc_step_flat binds it to FlatBus, a bare 64 KiB array
 * that can log each bus cycle. A fresh executor is built for each instruction, so its cycle
 * counter starts at zero at the opcode fetch and ends as the instruction's cycle count. Only the
 * ApuBus path feeds the optional trace ring, which is printed when an instruction halts the core.
 */
#include "audio/spc700.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "audio/apu.h"

const uint8_t kSpcCycles[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,
};

// Each flag must be 0 or 1, since a larger value would spill into the neighbouring bits of the
// packed byte.
uint8_t spc_pack_psw(const Spc700& s) {
    return uint8_t(s.n << 7 | s.v << 6 | s.p << 5 | s.b << 4 | s.h << 3 | s.i << 2 | s.z << 1 | s.c);
}

// Inverse of spc_pack_psw, so any byte round-trips: 0xA1 gives n = 1, p = 1, c = 1 and every other
// flag 0.
void spc_unpack_psw(Spc700& s, uint8_t psw) {
    s.n = psw >> 7 & 1;
    s.v = psw >> 6 & 1;
    s.p = psw >> 5 & 1;
    s.b = psw >> 4 & 1;
    s.h = psw >> 3 & 1;
    s.i = psw >> 2 & 1;
    s.z = psw >> 1 & 1;
    s.c = psw & 1;
}

namespace {

// Executed-instruction ring for CORVANE_SPC_TRACE, printed when the core halts.
struct SpcTrace {
    // Set once from whether the CORVANE_SPC_TRACE variable exists at all, not from its value. The
    // ring is allocated only when this is true, so nothing may touch ring otherwise.
    bool enabled;
    // Number of valid entries, saturating at the ring's 65536 slots; reset to zero after each halt
    // dump.
    uint32_t count;
    // Slot for the next record, wrapped with & 0xFFFF; once count is saturated it is also the
    // oldest entry.
    uint32_t next;
    std::unique_ptr<uint32_t[]> ring;  // pc << 8 | opcode
};

// A function-local static built on first use, so the environment is read once per process and the
// 65536-entry ring is allocated only when tracing is on.
SpcTrace& spc_trace() {
    static SpcTrace trace = [] {
        SpcTrace t{};
        t.enabled = std::getenv("CORVANE_SPC_TRACE") != nullptr;
        if (t.enabled) t.ring = std::make_unique<uint32_t[]>(65536);
        return t;
    }();
    return trace;
}

// Callers check enabled first, which guarantees the ring exists; past 65536 records the oldest
// entries are overwritten.
void spc_trace_record(SpcTrace& t, uint16_t pc, uint8_t opcode) {
    t.ring[t.next] = uint32_t(pc) << 8 | opcode;
    t.next = (t.next + 1) & 0xFFFF;
    if (t.count < 65536) t.count++;
}

// Prints oldest first by stepping back count slots from next: with next = 5 and count = 3 it
// prints slots 2, 3 and 4, and with a full ring first equals next. Resetting count afterwards
// limits a later dump to what ran since, while next keeps its place.
void spc_trace_dump_halt(SpcTrace& t, uint16_t pc, uint8_t opcode) {
    std::fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", pc, opcode,
                 opcode == 0xEF ? "SLEEP" : "STOP", t.count);
    uint32_t first = (t.next - t.count) & 0xFFFF;
    for (uint32_t k = 0; k < t.count; k++) {
        uint32_t e = t.ring[(first + k) & 0xFFFF];
        std::fprintf(stderr, "[spc] %04x: %02x\n", e >> 8, e & 0xFF);
    }
    t.count = 0;
}

// The unit's bus: an access to the registers at $F0-$FF first brings the
// timers and the input ports to the access's cycle of the instruction.
struct ApuBus {
    // Read with if constexpr in step(), so the flat bus compiles without any trace code.
    static constexpr bool kTraced = true;
    Apu& apu;
    uint8_t read(uint16_t address, int cycle) {
        // The mask matches only $00F0-$00FF. Bringing the I/O state up to this cycle first lets a
        // timer or port read see its value at this point of the instruction rather than at its
        // start.
        if ((address & 0xFFF0) == 0x00F0) apu_io_reach(apu, cycle);
        return apu_read(apu, address);
    }
    void write(uint16_t address, uint8_t value, int cycle) {
        // The same catch-up precedes a register write, so the write lands at its own cycle of the
        // instruction.
        if ((address & 0xFFF0) == 0x00F0) apu_io_reach(apu, cycle);
        apu_write(apu, address, value);
    }
    // Internal cycles touch nothing here; SpcExec::idle still advances the cycle count.
    void idle() {}
};

struct FlatBus {
    static constexpr bool kTraced = false;
    uint8_t* memory;
    SpcBusLog* log;
    // At most kSpcMaxBusCycles entries are kept; later cycles still run but go unlogged, and a
    // null log turns logging off.
    void note(char kind, uint16_t address, uint8_t value) {
        if (log && log->count < kSpcMaxBusCycles) log->cycles[log->count++] = SpcBusCycle{kind, address, value};
    }
    // Addresses index the array directly, so memory must cover all 65536 bytes; the cycle number
    // is ignored because there is no timed I/O.
    uint8_t read(uint16_t address, int) {
        note('r', address, memory[address]);
        return memory[address];
    }
    void write(uint16_t address, uint8_t value, int) {
        note('w', address, value);
        memory[address] = value;
    }
    void idle() { note('i', 0, 0); }
};

// Every read, write and internal cycle of an instruction takes one APU cycle,
// in the order the chip makes them; `cycle` counts them from the opcode fetch.
template <class Bus>
struct SpcExec {
    Spc700& s;
    Bus bus;
    // Incremented by every rd, wr and idle. Because an executor lives for a single instruction, it
    // ends as that instruction's total.
    int cycle = 0;

    uint8_t rd(uint16_t a) { return bus.read(a, cycle++); }
    void wr(uint16_t a, uint8_t v) { bus.write(a, v, cycle++); }
    void idle() {
        bus.idle();
        cycle++;
    }
    // The byte after the opcode is read and ignored by one-byte instructions.
    void dummy_fetch() { rd(s.pc); }
    // Fetches the byte at pc and advances pc; used for the opcode and for every operand byte.
    uint8_t imm() { return rd(s.pc++); }
    // Little-endian, low byte first: operand bytes 0x34 0x12 give 0x1234.
    uint16_t abs() {
        uint16_t lo = imm();
        return uint16_t(lo | imm() << 8);
    }
    // P picks page 0 or 1: d = 0x20 gives 0x0020 with P = 0 and 0x0120 with P = 1.
    uint16_t dp(uint8_t d) const { return uint16_t(s.p << 8 | d); }
    uint16_t a_dp() { return dp(imm()); }
    // The index sum is truncated to 8 bits, so it stays in the direct page: d = 0xF0 with X = 0x20
    // gives offset 0x10. The idle is the cycle spent on the add.
    uint16_t a_dpx() {
        uint8_t d = imm();
        idle();
        return dp(uint8_t(d + s.x));
    }
    uint16_t a_dpy() {
        uint8_t d = imm();
        idle();
        return dp(uint8_t(d + s.y));
    }
    // Unlike the direct-page forms, this add carries into the high byte and wraps only past
    // 0xFFFF.
    uint16_t a_absx() {
        uint16_t a = abs();
        idle();
        return uint16_t(a + s.x);
    }
    uint16_t a_absy() {
        uint16_t a = abs();
        idle();
        return uint16_t(a + s.y);
    }
    // There is no operand byte, so the byte after the opcode is fetched and dropped; the address
    // is X within the direct page.
    uint16_t a_indx() {
        dummy_fetch();
        return dp(s.x);
    }
    // Both bytes stay in the direct page: with d = 0xFF the high byte comes from offset 0x00, not
    // from the next page.
    uint16_t read_dp_word(uint8_t d) {
        uint8_t lo = rd(dp(d));
        return uint16_t(lo | rd(dp(uint8_t(d + 1))) << 8);
    }
    uint16_t a_dpx_ind() {
        uint8_t d = imm();
        idle();
        return read_dp_word(uint8_t(d + s.x));
    }
    // Y is added to the fetched pointer with a full 16-bit add, after the pointer is read.
    uint16_t a_dp_ind_y() {
        uint8_t d = imm();
        idle();
        return uint16_t(read_dp_word(d) + s.y);
    }

    void nz(uint8_t v) {
        s.n = v >> 7;
        s.z = v == 0;
    }
    void nz16(uint16_t v) {
        s.n = v >> 15;
        s.z = v == 0;
    }

    // Works in unsigned, so bit 8 of r is the carry out. V is set when both inputs share a sign
    // that the result lacks, and H is the carry out of bit 3: 0x7F + 0x01 with C = 0 gives 0x80
    // with V = 1, H = 1, C = 0.
    uint8_t adc(uint8_t a, uint8_t m) {
        unsigned r = a + m + s.c;
        s.v = (~(a ^ m) & (a ^ r) & 0x80) != 0;
        s.h = ((a & 15) + (m & 15) + s.c) > 15;
        s.c = r > 0xFF;
        nz(uint8_t(r));
        return uint8_t(r);
    }
    // C means no borrow (reg >= m); V and H are left alone, unlike SBC.
    void cmp(uint8_t reg, uint8_t m) {
        s.c = reg >= m;
        nz(uint8_t(reg - m));
    }
    // Group op: 0 OR, 1 AND, 2 EOR, 3 CMP, 4 ADC, 5 SBC (opcode >> 5). CMP returns dst unchanged.
    uint8_t alu(int op, uint8_t dst, uint8_t m) {
        switch (op) {
        case 0: dst |= m; nz(dst); return dst;
        case 1: dst &= m; nz(dst); return dst;
        case 2: dst ^= m; nz(dst); return dst;
        case 3: cmp(dst, m); return dst;
        case 4: return adc(dst, m);
        // SBC is ADC of the complement, so C acts as not-borrow: A = 5, m = 3, C = 1 gives 5 +
        // 0xFC + 1 = 0x102, so 2 with C = 1.
        default: return adc(dst, uint8_t(~m));
        }
    }
    // mem <- mem op src; CMP spends the write's cycle idle.
    void alu_to_memory(int op, uint16_t dst, uint8_t src) {
        // The destination is read only after all operand bytes, so its cycle follows theirs.
        uint8_t r = alu(op, rd(dst), src);
        if (op == 3) idle();
        else wr(dst, r);
    }

    uint8_t asl(uint8_t v) {
        s.c = v >> 7;
        v = uint8_t(v << 1);
        nz(v);
        return v;
    }
    // ROL and ROR feed the old carry into the freed bit and take the bit shifted out as the new
    // carry.
    uint8_t rol(uint8_t v) {
        uint8_t carry = s.c;
        s.c = v >> 7;
        v = uint8_t(v << 1 | carry);
        nz(v);
        return v;
    }
    uint8_t lsr(uint8_t v) {
        s.c = v & 1;
        v >>= 1;
        nz(v);
        return v;
    }
    uint8_t ror(uint8_t v) {
        uint8_t carry = s.c;
        s.c = v & 1;
        v = uint8_t(v >> 1 | carry << 7);
        nz(v);
        return v;
    }
    // kind is opcode >> 5, running 0-3 across the shift opcodes: 0x4B gives 2, LSR.
    uint8_t shift(int kind, uint8_t v) {
        switch (kind) {
        case 0: return asl(v);
        case 1: return rol(v);
        case 2: return lsr(v);
        default: return ror(v);
        }
    }
    // The stack is in page 1. push writes at SP and then decrements, while pop increments first,
    // so SP points at the next free slot and wraps within the page.
    void push(uint8_t v) {
        wr(uint16_t(0x100 | s.sp), v);
        s.sp--;
    }
    uint8_t pop() {
        s.sp++;
        return rd(uint16_t(0x100 | s.sp));
    }
    // The high byte goes first so it sits above the low byte, which lets a return pop low then
    // high.
    void push_pc() {
        push(uint8_t(s.pc >> 8));
        push(uint8_t(s.pc));
    }
    // Unlike read_dp_word, the second byte is at a + 1 across the full 16-bit space.
    uint16_t read_word(uint16_t a) {
        uint8_t lo = rd(a);
        return uint16_t(lo | rd(uint16_t(a + 1)) << 8);
    }

    // The offset is read; a taken branch spends two more cycles.
    void branch(bool taken) {
        // The offset is relative to pc after the offset byte: with pc = 0x1002 after the fetch,
        // 0xFE (-2) lands on 0x1000.
        int8_t rel = int8_t(imm());
        if (taken) {
            idle();
            idle();
            s.pc = uint16_t(s.pc + rel);
        }
    }

    // The operand splits into a 13-bit address and, in its top three bits, a bit number: 0xE123
    // gives address 0x0123, bit 7. The bit comes back as 0 or 1.
    bool mem_bit(uint16_t& address, int& bit) {
        uint16_t w = abs();
        address = w & 0x1FFF;
        bit = w >> 13;
        return (rd(address) >> bit) & 1;
    }

    // Stores read their destination (and discard the value) before the write.
    void store(uint16_t address, uint8_t v) {
        rd(address);
        wr(address, v);
    }

    // A halted core reports one cycle per call without fetching, and extra_cycles keeps the count
    // of the instruction that halted. The opcode's pc is saved before imm() advances it, so the
    // trace holds the instruction's own address.
    int step() {
        if (s.halted) return 1;
        uint16_t op_pc = s.pc;
        uint8_t op = imm();
        if constexpr (Bus::kTraced) {
            SpcTrace& t = spc_trace();
            if (t.enabled) spc_trace_record(t, op_pc, op);
        }
        execute(op);
        if constexpr (Bus::kTraced) {
            if (s.halted) {
                SpcTrace& t = spc_trace();
                if (t.enabled) spc_trace_dump_halt(t, op_pc, op);
            }
        }
        // DIV, for instance, counts 12 here: the fetch, the dummy fetch and ten idles.
        s.extra_cycles = uint8_t(cycle);
        return cycle;
    }

    void execute(uint8_t op) {
        switch (op) {
        // A <- A op m, by addressing-mode column.
        case 0x04: case 0x24: case 0x44: case 0x64: case 0x84: case 0xA4:
            // Each case line is one addressing mode shared by six operations, and the row op >> 5
            // picks the operation: 0xA8 gives 5, SBC immediate.
            s.a = alu(op >> 5, s.a, rd(a_dp())); break;
        case 0x05: case 0x25: case 0x45: case 0x65: case 0x85: case 0xA5:
            s.a = alu(op >> 5, s.a, rd(abs())); break;
        case 0x06: case 0x26: case 0x46: case 0x66: case 0x86: case 0xA6:
            s.a = alu(op >> 5, s.a, rd(a_indx())); break;
        case 0x07: case 0x27: case 0x47: case 0x67: case 0x87: case 0xA7:
            s.a = alu(op >> 5, s.a, rd(a_dpx_ind())); break;
        case 0x08: case 0x28: case 0x48: case 0x68: case 0x88: case 0xA8:
            s.a = alu(op >> 5, s.a, imm()); break;
        case 0x14: case 0x34: case 0x54: case 0x74: case 0x94: case 0xB4:
            s.a = alu(op >> 5, s.a, rd(a_dpx())); break;
        case 0x15: case 0x35: case 0x55: case 0x75: case 0x95: case 0xB5:
            s.a = alu(op >> 5, s.a, rd(a_absx())); break;
        case 0x16: case 0x36: case 0x56: case 0x76: case 0x96: case 0xB6:
            s.a = alu(op >> 5, s.a, rd(a_absy())); break;
        case 0x17: case 0x37: case 0x57: case 0x77: case 0x97: case 0xB7:
            s.a = alu(op >> 5, s.a, rd(a_dp_ind_y())); break;

        // mem <- mem op mem (CMP writes nothing).
        case 0x09: case 0x29: case 0x49: case 0x69: case 0x89: case 0xA9: {
            // The first operand byte names the source, and its value is read before the
            // destination byte is fetched.
            uint8_t src = rd(a_dp());
            alu_to_memory(op >> 5, a_dp(), src);
            break;
        }
        case 0x18: case 0x38: case 0x58: case 0x78: case 0x98: case 0xB8: {
            uint8_t src = imm();
            alu_to_memory(op >> 5, a_dp(), src);
            break;
        }
        case 0x19: case 0x39: case 0x59: case 0x79: case 0x99: case 0xB9: {
            // There are no operand bytes: the source is (Y) and the destination is (X), both in
            // the direct page.
            dummy_fetch();
            uint8_t src = rd(dp(s.y));
            alu_to_memory(op >> 5, dp(s.x), src);
            break;
        }

        // X and Y compares.
        case 0xC8: cmp(s.x, imm()); break;
        case 0x3E: cmp(s.x, rd(a_dp())); break;
        case 0x1E: cmp(s.x, rd(abs())); break;
        case 0xAD: cmp(s.y, imm()); break;
        case 0x7E: cmp(s.y, rd(a_dp())); break;
        case 0x5E: cmp(s.y, rd(abs())); break;

        // Shifts and rotates: ASL, ROL, LSR, ROR.
        case 0x0B: case 0x2B: case 0x4B: case 0x6B: {
            // Read-modify-write with one read and one write; op >> 5 picks ASL, ROL, LSR or ROR.
            uint16_t a = a_dp();
            wr(a, shift(op >> 5, rd(a)));
            break;
        }
        case 0x1B: case 0x3B: case 0x5B: case 0x7B: {
            uint16_t a = a_dpx();
            wr(a, shift(op >> 5, rd(a)));
            break;
        }
        case 0x0C: case 0x2C: case 0x4C: case 0x6C: {
            uint16_t a = abs();
            wr(a, shift(op >> 5, rd(a)));
            break;
        }
        case 0x1C: case 0x3C: case 0x5C: case 0x7C: dummy_fetch(); s.a = shift(op >> 5, s.a); break;

        // INC / DEC.
        case 0x8B: { uint16_t a = a_dp(); uint8_t v = uint8_t(rd(a) - 1); nz(v); wr(a, v); break; }
        // INC and DEC change only N and Z, never C: DEC of 0x00 gives 0xFF with N = 1.
        case 0x9B: { uint16_t a = a_dpx(); uint8_t v = uint8_t(rd(a) - 1); nz(v); wr(a, v); break; }
        case 0x8C: { uint16_t a = abs(); uint8_t v = uint8_t(rd(a) - 1); nz(v); wr(a, v); break; }
        case 0xAB: { uint16_t a = a_dp(); uint8_t v = uint8_t(rd(a) + 1); nz(v); wr(a, v); break; }
        case 0xBB: { uint16_t a = a_dpx(); uint8_t v = uint8_t(rd(a) + 1); nz(v); wr(a, v); break; }
        case 0xAC: { uint16_t a = abs(); uint8_t v = uint8_t(rd(a) + 1); nz(v); wr(a, v); break; }
        case 0x9C: dummy_fetch(); s.a--; nz(s.a); break;
        case 0xBC: dummy_fetch(); s.a++; nz(s.a); break;
        case 0x1D: dummy_fetch(); s.x--; nz(s.x); break;
        case 0x3D: dummy_fetch(); s.x++; nz(s.x); break;
        case 0xDC: dummy_fetch(); s.y--; nz(s.y); break;
        case 0xFC: dummy_fetch(); s.y++; nz(s.y); break;

        // 16-bit operations on a direct-page word. INCW and DECW write the
        // low byte before they read the high one.
        case 0x1A: case 0x3A: {
            // The carry into the high byte comes from recomputing the whole word, not from the
            // written byte: with lo = 0xFF and hi = 0x12, INCW writes 0x00, then forms 0x1300 and
            // writes 0x13. N and Z come from the 16-bit result.
            uint8_t d = imm();
            uint8_t lo = rd(dp(d));
            const int delta = op == 0x3A ? 1 : -1;
            wr(dp(d), uint8_t(lo + delta));
            uint8_t hi = rd(dp(uint8_t(d + 1)));
            uint16_t w = uint16_t((hi << 8 | lo) + delta);
            wr(dp(uint8_t(d + 1)), uint8_t(w >> 8));
            nz16(w);
            break;
        }
        case 0x5A: {
            // CMPW changes only N, Z and C; V and H keep their values.
            uint16_t ya = uint16_t(s.y << 8 | s.a), w = read_dp_word(imm());
            s.c = ya >= w;
            nz16(uint16_t(ya - w));
            break;
        }
        case 0x7A: case 0x9A: case 0xBA: {
            uint8_t d = imm();
            uint8_t lo = rd(dp(d));
            idle();
            unsigned w = unsigned(lo | rd(dp(uint8_t(d + 1))) << 8);
            unsigned ya = unsigned(s.y << 8 | s.a);
            unsigned r;
            if (op == 0x7A) {
                // ADDW ignores the incoming carry. H is the carry out of bit 11, so 0x0FFF +
                // 0x0001 sets it.
                r = ya + w;
                s.h = ((ya & 0xFFF) + (w & 0xFFF)) > 0xFFF;
                s.c = r > 0xFFFF;
                s.v = (~(ya ^ w) & (ya ^ r) & 0x8000) != 0;
            } else if (op == 0x9A) {
                // For SUBW, H and C mean no borrow out of bits 11 and 15. When w > ya the unsigned
                // difference wraps, and only its low 16 bits are kept.
                r = ya - w;
                s.h = (ya & 0xFFF) >= (w & 0xFFF);
                s.c = ya >= w;
                s.v = ((ya ^ w) & (ya ^ r) & 0x8000) != 0;
            } else {
                // MOVW YA,dp: only N and Z change.
                r = w;
            }
            s.a = uint8_t(r);
            s.y = uint8_t(r >> 8);
            nz16(uint16_t(r));
            break;
        }
        case 0xDA: {
            // The low byte is read and dropped first, then A and Y are written in that order; no
            // flags change.
            uint8_t d = imm();
            rd(dp(d));
            wr(dp(d), s.a);
            wr(dp(uint8_t(d + 1)), s.y);
            break;
        }

        // Loads.
        case 0xE4: s.a = rd(a_dp()); nz(s.a); break;
        case 0xE5: s.a = rd(abs()); nz(s.a); break;
        case 0xE6: s.a = rd(a_indx()); nz(s.a); break;
        case 0xE7: s.a = rd(a_dpx_ind()); nz(s.a); break;
        case 0xE8: s.a = imm(); nz(s.a); break;
        case 0xF4: s.a = rd(a_dpx()); nz(s.a); break;
        case 0xF5: s.a = rd(a_absx()); nz(s.a); break;
        case 0xF6: s.a = rd(a_absy()); nz(s.a); break;
        case 0xF7: s.a = rd(a_dp_ind_y()); nz(s.a); break;
        // X is incremented after the read, and N and Z follow A, not X.
        case 0xBF: s.a = rd(a_indx()); idle(); s.x++; nz(s.a); break;
        case 0xCD: s.x = imm(); nz(s.x); break;
        case 0xF8: s.x = rd(a_dp()); nz(s.x); break;
        case 0xF9: s.x = rd(a_dpy()); nz(s.x); break;
        case 0xE9: s.x = rd(abs()); nz(s.x); break;
        case 0x8D: s.y = imm(); nz(s.y); break;
        case 0xEB: s.y = rd(a_dp()); nz(s.y); break;
        case 0xFB: s.y = rd(a_dpx()); nz(s.y); break;
        case 0xEC: s.y = rd(abs()); nz(s.y); break;

        // Stores (destination read first, except (X)+ and dp,dp).
        case 0xC4: store(a_dp(), s.a); break;
        case 0xC5: store(abs(), s.a); break;
        case 0xC6: store(a_indx(), s.a); break;
        case 0xC7: {
            uint8_t d = imm();
            idle();
            store(read_dp_word(uint8_t(d + s.x)), s.a);
            break;
        }
        case 0xD4: store(a_dpx(), s.a); break;
        case 0xD5: store(a_absx(), s.a); break;
        case 0xD6: store(a_absy(), s.a); break;
        // The idle comes after the pointer is read, whereas a_dp_ind_y spends it before, so this
        // store spells out its own order.
        case 0xD7: {
            uint16_t pointer = read_dp_word(imm());
            idle();
            store(uint16_t(pointer + s.y), s.a);
            break;
        }
        case 0xD8: store(a_dp(), s.x); break;
        case 0xD9: store(a_dpy(), s.x); break;
        case 0xC9: store(abs(), s.x); break;
        case 0xCB: store(a_dp(), s.y); break;
        case 0xDB: store(a_dpx(), s.y); break;
        case 0xCC: store(abs(), s.y); break;
        // An idle precedes the write, and X is incremented only after it.
        case 0xAF: dummy_fetch(); idle(); wr(dp(s.x), s.a); s.x++; break;
        // The source operand byte comes before the destination byte, and the move changes no
        // flags.
        case 0xFA: {
            uint8_t v = rd(a_dp());
            wr(a_dp(), v);
            break;
        }
        // The immediate is fetched before the direct-page address, following the operand byte
        // order.
        case 0x8F: {
            uint8_t v = imm();
            store(a_dp(), v);
            break;
        }

        // Register transfers.
        case 0x5D: dummy_fetch(); s.x = s.a; nz(s.x); break;
        case 0x7D: dummy_fetch(); s.a = s.x; nz(s.a); break;
        case 0x9D: dummy_fetch(); s.x = s.sp; nz(s.x); break;
        // Writing SP is the only transfer here that leaves N and Z alone.
        case 0xBD: dummy_fetch(); s.sp = s.x; break;
        case 0xDD: dummy_fetch(); s.a = s.y; nz(s.a); break;
        case 0xFD: dummy_fetch(); s.y = s.a; nz(s.y); break;

        // Bit operations on a direct-page byte.
        case 0x02: case 0x22: case 0x42: case 0x62: case 0x82: case 0xA2: case 0xC2: case 0xE2: {
            // op >> 5 is the bit number: 0x02 sets bit 0 and 0xE2 sets bit 7. No flags change.
            uint16_t a = a_dp();
            wr(a, uint8_t(rd(a) | 1 << (op >> 5)));
            break;
        }
        case 0x12: case 0x32: case 0x52: case 0x72: case 0x92: case 0xB2: case 0xD2: case 0xF2: {
            uint16_t a = a_dp();
            wr(a, uint8_t(rd(a) & ~(1 << (op >> 5))));
            break;
        }
        case 0x03: case 0x23: case 0x43: case 0x63: case 0x83: case 0xA3: case 0xC3: case 0xE3: {
            // The byte is read and an idle is spent before the offset fetch; a taken branch adds
            // two more through branch().
            uint8_t m = rd(a_dp());
            idle();
            branch((m >> (op >> 5)) & 1);
            break;
        }
        case 0x13: case 0x33: case 0x53: case 0x73: case 0x93: case 0xB3: case 0xD3: case 0xF3: {
            uint8_t m = rd(a_dp());
            idle();
            branch(!((m >> (op >> 5)) & 1));
            break;
        }

        // Bit operations on mem.bit.
        case 0x0A: { uint16_t a; int bit; s.c |= mem_bit(a, bit); idle(); break; }
        case 0x2A: { uint16_t a; int bit; s.c |= !mem_bit(a, bit); idle(); break; }
        case 0x4A: { uint16_t a; int bit; s.c &= mem_bit(a, bit); break; }
        case 0x6A: { uint16_t a; int bit; s.c &= !mem_bit(a, bit); break; }
        case 0x8A: { uint16_t a; int bit; s.c ^= mem_bit(a, bit); idle(); break; }
        case 0xAA: { uint16_t a; int bit; s.c = mem_bit(a, bit); break; }
        // Only the chosen bit is replaced by C: m = 0x00, bit 3, C = 1 writes 0x08.
        case 0xCA: {
            uint16_t w = abs();
            uint16_t a = w & 0x1FFF;
            int bit = w >> 13;
            uint8_t m = rd(a);
            idle();
            wr(a, uint8_t((m & ~(1 << bit)) | s.c << bit));
            break;
        }
        // Toggles the bit with no extra cycle and no flag change.
        case 0xEA: {
            uint16_t w = abs();
            uint16_t a = w & 0x1FFF;
            wr(a, uint8_t(rd(a) ^ 1 << (w >> 13)));
            break;
        }

        // Test-and-set / test-and-clear: the operand is read twice.
        case 0x0E: case 0x4E: {
            // N and Z come from A - m as in a compare, while C is untouched. TSET writes m | A and
            // TCLR writes m & ~A: with m = 0x0F and A = 0xF0, TSET writes 0xFF.
            uint16_t a = abs();
            uint8_t m = rd(a);
            rd(a);
            nz(uint8_t(s.a - m));
            wr(a, op == 0x0E ? uint8_t(m | s.a) : uint8_t(m & ~s.a));
            break;
        }

        // Branches.
        case 0x10: branch(!s.n); break;
        case 0x30: branch(s.n); break;
        case 0x50: branch(!s.v); break;
        case 0x70: branch(s.v); break;
        case 0x90: branch(!s.c); break;
        case 0xB0: branch(s.c); break;
        case 0xD0: branch(!s.z); break;
        case 0xF0: branch(s.z); break;
        case 0x2F: branch(true); break;
        case 0x2E: {
            // A is compared with the byte without changing any flag, and the branch is taken when
            // they differ.
            uint8_t m = rd(a_dp());
            idle();
            branch(s.a != m);
            break;
        }
        case 0xDE: {
            uint8_t m = rd(a_dpx());
            idle();
            branch(s.a != m);
            break;
        }
        case 0x6E: {
            // The decremented byte is written back before the offset is read, and no flags change.
            uint16_t a = a_dp();
            uint8_t v = uint8_t(rd(a) - 1);
            wr(a, v);
            branch(v != 0);
            break;
        }
        // Y wraps, so Y = 1 falls through while Y = 0 becomes 0xFF and branches; flags are
        // untouched.
        case 0xFE:
            dummy_fetch();
            idle();
            s.y--;
            branch(s.y != 0);
            break;

        // Calls, returns, jumps.
        case 0x3F: {
            // The target is read before the push, so the pushed pc already points past both
            // operand bytes and a return resumes at the next instruction.
            uint16_t t = abs();
            idle();
            push_pc();
            idle();
            idle();
            s.pc = t;
            break;
        }
        case 0x4F: {
            // The target is always in page 0xFF: u = 0x20 jumps to 0xFF20.
            uint8_t u = imm();
            idle();
            push_pc();
            idle();
            s.pc = uint16_t(0xFF00 | u);
            break;
        }
        // Vectors step down by two bytes from 0xFFDE as op >> 4 grows, so 0x01 reads 0xFFDE-0xFFDF
        // and 0xF1 reads 0xFFC0-0xFFC1. dummy_fetch does not advance pc, so the pushed pc is just
        // past the opcode.
        case 0x01: case 0x11: case 0x21: case 0x31: case 0x41: case 0x51: case 0x61: case 0x71:
        case 0x81: case 0x91: case 0xA1: case 0xB1: case 0xC1: case 0xD1: case 0xE1: case 0xF1:
            dummy_fetch();
            idle();
            push_pc();
            idle();
            s.pc = read_word(uint16_t(0xFFDE - 2 * (op >> 4)));
            break;
        case 0x0F:
            dummy_fetch();
            push_pc();
            push(spc_pack_psw(s));
            idle();
            s.b = 1;
            s.i = 0;
            s.pc = read_word(0xFFDE);
            break;
        case 0x6F: {
            dummy_fetch();
            idle();
            uint8_t lo = pop();
            s.pc = uint16_t(lo | pop() << 8);
            break;
        }
        case 0x7F: {
            dummy_fetch();
            idle();
            spc_unpack_psw(s, pop());
            uint8_t lo = pop();
            s.pc = uint16_t(lo | pop() << 8);
            break;
        }
        case 0x5F: s.pc = abs(); break;
        // The sum wraps past 0xFFFF, and read_word may take the high byte from the next page.
        case 0x1F: {
            uint16_t a = abs();
            idle();
            s.pc = read_word(uint16_t(a + s.x));
            break;
        }

        // Stack.
        case 0x0D: dummy_fetch(); push(spc_pack_psw(s)); idle(); break;
        case 0x2D: dummy_fetch(); push(s.a); idle(); break;
        case 0x4D: dummy_fetch(); push(s.x); idle(); break;
        case 0x6D: dummy_fetch(); push(s.y); idle(); break;
        // Popping PSW can change P, which moves every later direct-page access to the other page.
        case 0x8E: dummy_fetch(); idle(); spc_unpack_psw(s, pop()); break;
        case 0xAE: dummy_fetch(); idle(); s.a = pop(); break;
        case 0xCE: dummy_fetch(); idle(); s.x = pop(); break;
        case 0xEE: dummy_fetch(); idle(); s.y = pop(); break;

        // Flags.
        case 0x00: dummy_fetch(); break;
        // P feeds dp(), so this switches the page used by every direct-page addressing form.
        case 0x20: dummy_fetch(); s.p = 0; break;
        case 0x40: dummy_fetch(); s.p = 1; break;
        case 0x60: dummy_fetch(); s.c = 0; break;
        case 0x80: dummy_fetch(); s.c = 1; break;
        case 0xA0: dummy_fetch(); idle(); s.i = 1; break;
        case 0xC0: dummy_fetch(); idle(); s.i = 0; break;
        // Clears H as well as V.
        case 0xE0: dummy_fetch(); s.v = 0; s.h = 0; break;
        case 0xED: dummy_fetch(); idle(); s.c ^= 1; break;

        // Arithmetic on A.
        case 0xCF: {
            // N and Z follow Y, the high byte, alone: Y = 0x10 and A = 0x10 give 0x0100, so A =
            // 0x00, Y = 0x01 and Z = 0.
            dummy_fetch();
            for (int k = 0; k < 7; k++) idle();
            uint16_t ya = uint16_t(s.y * s.a);
            s.a = uint8_t(ya);
            s.y = uint8_t(ya >> 8);
            nz(s.y);
            break;
        }
        case 0x9E:
            dummy_fetch();
            for (int k = 0; k < 10; k++) idle();
            divide();
            break;
        // The high digit is corrected first, on C or A > 0x99, then the low digit on H or a low
        // nibble above 9; C can be set here but never cleared. A = 0x9A with C = H = 0 becomes
        // 0xFA with C = 1, then 0x00.
        case 0xDF:
            dummy_fetch();
            idle();
            if (s.c || s.a > 0x99) {
                s.a = uint8_t(s.a + 0x60);
                s.c = 1;
            }
            if (s.h || (s.a & 15) > 9) s.a = uint8_t(s.a + 6);
            nz(s.a);
            break;
        // Mirrors the adjustment above with inverted C and H tests, and C can only be cleared: A =
        // 0x0F with C = 1 and H = 0 becomes 0x09.
        case 0xBE:
            dummy_fetch();
            idle();
            if (!s.c || s.a > 0x99) {
                s.a = uint8_t(s.a - 0x60);
                s.c = 0;
            }
            if (!s.h || (s.a & 15) > 9) s.a = uint8_t(s.a - 6);
            nz(s.a);
            break;
        // Swaps the nibbles, so 0x12 becomes 0x21, and sets N and Z from the result.
        case 0x9F: dummy_fetch(); idle(); idle(); idle(); s.a = uint8_t(s.a >> 4 | s.a << 4); nz(s.a); break;

        // From here on step() returns 1 without fetching.
        case 0xEF: case 0xFF: dummy_fetch(); idle(); s.halted = 1; break;
        }
    }

    void divide() {
        unsigned ya = unsigned(s.y << 8 | s.a);
        // H and V are taken from the operands before dividing; V = 1 exactly when the quotient YA
        // / X would need more than 8 bits.
        s.h = (s.y & 15) >= (s.x & 15);
        s.v = s.y >= s.x;
        // The divider produces 9 quotient bits; past that range it runs the
        // remainder against 256 - X, which is what drivers observe on overflow.
        if (s.y < (s.x << 1)) {
            // Y < 2X keeps the quotient under 512, with its low 8 bits stored: Y = 0, A = 10, X =
            // 3 gives A = 3, Y = 1. X = 0 never takes this branch, so there is no division by
            // zero.
            s.a = uint8_t(ya / s.x);
            s.y = uint8_t(ya % s.x);
        } else {
            // Worked case: Y = 0x10, A = 0, X = 4 gives rest = 4096 - 2048 = 2048, then A = 255 -
            // 2048 / 252 = 247 and Y = 4 + 2048 % 252 = 36.
            unsigned rest = ya - (unsigned(s.x) << 9);
            s.a = uint8_t(255 - rest / (256 - s.x));
            s.y = uint8_t(s.x + rest % (256 - s.x));
        }
        // N and Z follow the quotient in A only.
        nz(s.a);
    }
};

}  // namespace

// core.apu must point to the APU. The executor and its bus are built per call, so only the core
// and the APU carry state between instructions.
int spc_step(Spc700& core) {
    SpcExec<ApuBus> exec{core, ApuBus{*core.apu}};
    return exec.step();
}

// The log count is cleared first, so the log holds only this instruction's cycles, and memory must
// cover all 65536 addresses.
int spc_step_flat(Spc700& core, uint8_t* memory, SpcBusLog* log) {
    if (log) log->count = 0;
    SpcExec<FlatBus> exec{core, FlatBus{memory, log}};
    return exec.step();
}
