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

uint8_t spc_pack_psw(const Spc700& s) {
    return uint8_t(s.n << 7 | s.v << 6 | s.p << 5 | s.b << 4 | s.h << 3 | s.i << 2 | s.z << 1 | s.c);
}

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
    bool enabled;
    uint32_t count;
    uint32_t next;
    std::unique_ptr<uint32_t[]> ring;  // pc << 8 | opcode
};

SpcTrace& spc_trace() {
    static SpcTrace trace = [] {
        SpcTrace t{};
        t.enabled = std::getenv("CORVANE_SPC_TRACE") != nullptr;
        if (t.enabled) t.ring = std::make_unique<uint32_t[]>(65536);
        return t;
    }();
    return trace;
}

void spc_trace_record(SpcTrace& t, uint16_t pc, uint8_t opcode) {
    t.ring[t.next] = uint32_t(pc) << 8 | opcode;
    t.next = (t.next + 1) & 0xFFFF;
    if (t.count < 65536) t.count++;
}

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

struct ApuBus {
    static constexpr bool kTraced = true;
    Apu& apu;
    uint8_t read(uint16_t address) { return apu_read(apu, address); }
    void write(uint16_t address, uint8_t value) { apu_write(apu, address, value); }
};

struct FlatBus {
    static constexpr bool kTraced = false;
    uint8_t* memory;
    uint8_t read(uint16_t address) { return memory[address]; }
    void write(uint16_t address, uint8_t value) { memory[address] = value; }
};

template <class Bus>
struct SpcExec {
    Spc700& s;
    Bus bus;

    uint8_t rd(uint16_t a) { return bus.read(a); }
    void wr(uint16_t a, uint8_t v) { bus.write(a, v); }
    uint8_t imm() { return rd(s.pc++); }
    uint16_t abs() {
        uint16_t lo = imm();
        return uint16_t(lo | imm() << 8);
    }
    uint16_t dp(uint8_t d) const { return uint16_t(s.p << 8 | d); }
    uint16_t a_dp() { return dp(imm()); }
    uint16_t a_dpx() { return dp(uint8_t(imm() + s.x)); }
    uint16_t a_dpy() { return dp(uint8_t(imm() + s.y)); }
    uint16_t a_absx() { return uint16_t(abs() + s.x); }
    uint16_t a_absy() { return uint16_t(abs() + s.y); }
    uint16_t a_indx() const { return dp(s.x); }
    uint16_t read_dp_word(uint8_t d) { return uint16_t(rd(dp(d)) | rd(dp(uint8_t(d + 1))) << 8); }
    uint16_t a_dpx_ind() { return read_dp_word(uint8_t(imm() + s.x)); }
    uint16_t a_dp_ind_y() { return uint16_t(read_dp_word(imm()) + s.y); }

    void nz(uint8_t v) {
        s.n = v >> 7;
        s.z = v == 0;
    }
    void nz16(uint16_t v) {
        s.n = v >> 15;
        s.z = v == 0;
    }

    uint8_t adc(uint8_t a, uint8_t m) {
        unsigned r = a + m + s.c;
        s.v = (~(a ^ m) & (a ^ r) & 0x80) != 0;
        s.h = ((a & 15) + (m & 15) + s.c) > 15;
        s.c = r > 0xFF;
        nz(uint8_t(r));
        return uint8_t(r);
    }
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
        default: return adc(dst, uint8_t(~m));
        }
    }

    uint8_t asl(uint8_t v) {
        s.c = v >> 7;
        v = uint8_t(v << 1);
        nz(v);
        return v;
    }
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
    uint8_t shift(int kind, uint8_t v) {
        switch (kind) {
        case 0: return asl(v);
        case 1: return rol(v);
        case 2: return lsr(v);
        default: return ror(v);
        }
    }

    void push(uint8_t v) {
        wr(uint16_t(0x100 | s.sp), v);
        s.sp--;
    }
    uint8_t pop() {
        s.sp++;
        return rd(uint16_t(0x100 | s.sp));
    }
    void push_pc() {
        push(uint8_t(s.pc >> 8));
        push(uint8_t(s.pc));
    }
    uint16_t read_word(uint16_t a) { return uint16_t(rd(a) | rd(uint16_t(a + 1)) << 8); }

    void branch(bool taken) {
        int8_t rel = int8_t(imm());
        if (taken) {
            s.pc = uint16_t(s.pc + rel);
            s.extra_cycles += 2;
        }
    }

    bool mem_bit(uint16_t& address, int& bit) {
        uint16_t w = abs();
        address = w & 0x1FFF;
        bit = w >> 13;
        return (rd(address) >> bit) & 1;
    }

    void store(uint16_t address, uint8_t v) {
        rd(address);  // the destination is read (and discarded) before the write
        wr(address, v);
    }

    int step() {
        if (s.halted) return 1;
        uint16_t op_pc = s.pc;
        uint8_t op = imm();
        if constexpr (Bus::kTraced) {
            SpcTrace& t = spc_trace();
            if (t.enabled) spc_trace_record(t, op_pc, op);
        }
        s.extra_cycles = kSpcCycles[op];
        execute(op);
        if constexpr (Bus::kTraced) {
            if (s.halted) {
                SpcTrace& t = spc_trace();
                if (t.enabled) spc_trace_dump_halt(t, op_pc, op);
            }
        }
        return s.extra_cycles;
    }

    void execute(uint8_t op) {
        switch (op) {
        // A <- A op m, by addressing-mode column.
        case 0x04: case 0x24: case 0x44: case 0x64: case 0x84: case 0xA4:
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
            uint8_t src = rd(a_dp());
            uint16_t dst = a_dp();
            uint8_t r = alu(op >> 5, rd(dst), src);
            if (op != 0x69) wr(dst, r);
            break;
        }
        case 0x18: case 0x38: case 0x58: case 0x78: case 0x98: case 0xB8: {
            uint8_t src = imm();
            uint16_t dst = a_dp();
            uint8_t r = alu(op >> 5, rd(dst), src);
            if (op != 0x78) wr(dst, r);
            break;
        }
        case 0x19: case 0x39: case 0x59: case 0x79: case 0x99: case 0xB9: {
            uint8_t src = rd(dp(s.y));
            uint16_t dst = dp(s.x);
            uint8_t r = alu(op >> 5, rd(dst), src);
            if (op != 0x79) wr(dst, r);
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
        case 0x1C: case 0x3C: case 0x5C: case 0x7C: s.a = shift(op >> 5, s.a); break;

        // INC / DEC.
        case 0x8B: { uint16_t a = a_dp(); uint8_t v = uint8_t(rd(a) - 1); nz(v); wr(a, v); break; }
        case 0x9B: { uint16_t a = a_dpx(); uint8_t v = uint8_t(rd(a) - 1); nz(v); wr(a, v); break; }
        case 0x8C: { uint16_t a = abs(); uint8_t v = uint8_t(rd(a) - 1); nz(v); wr(a, v); break; }
        case 0xAB: { uint16_t a = a_dp(); uint8_t v = uint8_t(rd(a) + 1); nz(v); wr(a, v); break; }
        case 0xBB: { uint16_t a = a_dpx(); uint8_t v = uint8_t(rd(a) + 1); nz(v); wr(a, v); break; }
        case 0xAC: { uint16_t a = abs(); uint8_t v = uint8_t(rd(a) + 1); nz(v); wr(a, v); break; }
        case 0x9C: s.a--; nz(s.a); break;
        case 0xBC: s.a++; nz(s.a); break;
        case 0x1D: s.x--; nz(s.x); break;
        case 0x3D: s.x++; nz(s.x); break;
        case 0xDC: s.y--; nz(s.y); break;
        case 0xFC: s.y++; nz(s.y); break;

        // 16-bit operations on a direct-page word.
        case 0x1A: case 0x3A: {
            uint8_t d = imm();
            uint16_t w = uint16_t(read_dp_word(d) + (op == 0x3A ? 1 : -1));
            wr(dp(d), uint8_t(w));
            wr(dp(uint8_t(d + 1)), uint8_t(w >> 8));
            nz16(w);
            break;
        }
        case 0x5A: {
            uint16_t ya = uint16_t(s.y << 8 | s.a), w = read_dp_word(imm());
            s.c = ya >= w;
            nz16(uint16_t(ya - w));
            break;
        }
        case 0x7A: case 0x9A: {
            unsigned ya = unsigned(s.y << 8 | s.a), w = read_dp_word(imm());
            unsigned r;
            if (op == 0x7A) {
                r = ya + w;
                s.h = ((ya & 0xFFF) + (w & 0xFFF)) > 0xFFF;
                s.c = r > 0xFFFF;
                s.v = (~(ya ^ w) & (ya ^ r) & 0x8000) != 0;
            } else {
                r = ya - w;
                s.h = (ya & 0xFFF) >= (w & 0xFFF);
                s.c = ya >= w;
                s.v = ((ya ^ w) & (ya ^ r) & 0x8000) != 0;
            }
            s.a = uint8_t(r);
            s.y = uint8_t(r >> 8);
            nz16(uint16_t(r));
            break;
        }
        case 0xBA: {
            uint16_t w = read_dp_word(imm());
            s.a = uint8_t(w);
            s.y = uint8_t(w >> 8);
            nz16(w);
            break;
        }
        case 0xDA: {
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
        case 0xBF: s.a = rd(a_indx()); s.x++; nz(s.a); break;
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
        case 0xC7: store(a_dpx_ind(), s.a); break;
        case 0xD4: store(a_dpx(), s.a); break;
        case 0xD5: store(a_absx(), s.a); break;
        case 0xD6: store(a_absy(), s.a); break;
        case 0xD7: store(a_dp_ind_y(), s.a); break;
        case 0xD8: store(a_dp(), s.x); break;
        case 0xD9: store(a_dpy(), s.x); break;
        case 0xC9: store(abs(), s.x); break;
        case 0xCB: store(a_dp(), s.y); break;
        case 0xDB: store(a_dpx(), s.y); break;
        case 0xCC: store(abs(), s.y); break;
        case 0xAF: wr(a_indx(), s.a); s.x++; break;
        case 0xFA: {
            uint8_t v = rd(a_dp());
            wr(a_dp(), v);
            break;
        }
        case 0x8F: {
            uint8_t v = imm();
            store(a_dp(), v);
            break;
        }

        // Register transfers.
        case 0x5D: s.x = s.a; nz(s.x); break;
        case 0x7D: s.a = s.x; nz(s.a); break;
        case 0x9D: s.x = s.sp; nz(s.x); break;
        case 0xBD: s.sp = s.x; break;
        case 0xDD: s.a = s.y; nz(s.a); break;
        case 0xFD: s.y = s.a; nz(s.y); break;

        // Bit operations on a direct-page byte.
        case 0x02: case 0x22: case 0x42: case 0x62: case 0x82: case 0xA2: case 0xC2: case 0xE2: {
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
            uint8_t m = rd(a_dp());
            branch((m >> (op >> 5)) & 1);
            break;
        }
        case 0x13: case 0x33: case 0x53: case 0x73: case 0x93: case 0xB3: case 0xD3: case 0xF3: {
            uint8_t m = rd(a_dp());
            branch(!((m >> (op >> 5)) & 1));
            break;
        }

        // Bit operations on mem.bit.
        case 0x0A: { uint16_t a; int bit; s.c |= mem_bit(a, bit); break; }
        case 0x2A: { uint16_t a; int bit; s.c |= !mem_bit(a, bit); break; }
        case 0x4A: { uint16_t a; int bit; s.c &= mem_bit(a, bit); break; }
        case 0x6A: { uint16_t a; int bit; s.c &= !mem_bit(a, bit); break; }
        case 0x8A: { uint16_t a; int bit; s.c ^= mem_bit(a, bit); break; }
        case 0xAA: { uint16_t a; int bit; s.c = mem_bit(a, bit); break; }
        case 0xCA: {
            uint16_t a;
            int bit;
            mem_bit(a, bit);
            uint8_t m = rd(a);
            wr(a, uint8_t((m & ~(1 << bit)) | s.c << bit));
            break;
        }
        case 0xEA: {
            uint16_t a;
            int bit;
            mem_bit(a, bit);
            wr(a, uint8_t(rd(a) ^ 1 << bit));
            break;
        }

        // Test-and-set / test-and-clear.
        case 0x0E: case 0x4E: {
            uint16_t a = abs();
            uint8_t m = rd(a);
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
        case 0x2F: s.pc = uint16_t(s.pc + 1 + int8_t(rd(s.pc))); break;
        case 0x2E: { uint8_t m = rd(a_dp()); branch(s.a != m); break; }
        case 0xDE: { uint8_t m = rd(a_dpx()); branch(s.a != m); break; }
        case 0x6E: {
            uint16_t a = a_dp();
            uint8_t v = uint8_t(rd(a) - 1);
            wr(a, v);
            branch(v != 0);
            break;
        }
        case 0xFE: s.y--; branch(s.y != 0); break;

        // Calls, returns, jumps.
        case 0x3F: { uint16_t t = abs(); push_pc(); s.pc = t; break; }
        case 0x4F: { uint8_t u = imm(); push_pc(); s.pc = uint16_t(0xFF00 | u); break; }
        case 0x01: case 0x11: case 0x21: case 0x31: case 0x41: case 0x51: case 0x61: case 0x71:
        case 0x81: case 0x91: case 0xA1: case 0xB1: case 0xC1: case 0xD1: case 0xE1: case 0xF1:
            push_pc();
            s.pc = read_word(uint16_t(0xFFDE - 2 * (op >> 4)));
            break;
        case 0x0F:
            push_pc();
            push(spc_pack_psw(s));
            s.b = 1;
            s.i = 0;
            s.pc = read_word(0xFFDE);
            break;
        case 0x6F: { uint8_t lo = pop(); s.pc = uint16_t(lo | pop() << 8); break; }
        case 0x7F: {
            spc_unpack_psw(s, pop());
            uint8_t lo = pop();
            s.pc = uint16_t(lo | pop() << 8);
            break;
        }
        case 0x5F: s.pc = abs(); break;
        case 0x1F: s.pc = read_word(a_absx()); break;

        // Stack.
        case 0x0D: push(spc_pack_psw(s)); break;
        case 0x2D: push(s.a); break;
        case 0x4D: push(s.x); break;
        case 0x6D: push(s.y); break;
        case 0x8E: spc_unpack_psw(s, pop()); break;
        case 0xAE: s.a = pop(); break;
        case 0xCE: s.x = pop(); break;
        case 0xEE: s.y = pop(); break;

        // Flags.
        case 0x00: break;
        case 0x20: s.p = 0; break;
        case 0x40: s.p = 1; break;
        case 0x60: s.c = 0; break;
        case 0x80: s.c = 1; break;
        case 0xA0: s.i = 1; break;
        case 0xC0: s.i = 0; break;
        case 0xE0: s.v = 0; s.h = 0; break;
        case 0xED: s.c ^= 1; break;

        // Arithmetic on A.
        case 0xCF: {
            uint16_t ya = uint16_t(s.y * s.a);
            s.a = uint8_t(ya);
            s.y = uint8_t(ya >> 8);
            nz(s.y);
            break;
        }
        case 0x9E: divide(); break;
        case 0xDF:
            if (s.c || s.a > 0x99) {
                s.a = uint8_t(s.a + 0x60);
                s.c = 1;
            }
            if (s.h || (s.a & 15) > 9) s.a = uint8_t(s.a + 6);
            nz(s.a);
            break;
        case 0xBE:
            if (!s.c || s.a > 0x99) {
                s.a = uint8_t(s.a - 0x60);
                s.c = 0;
            }
            if (!s.h || (s.a & 15) > 9) s.a = uint8_t(s.a - 6);
            nz(s.a);
            break;
        case 0x9F: s.a = uint8_t(s.a >> 4 | s.a << 4); nz(s.a); break;

        case 0xEF: case 0xFF: s.halted = 1; break;
        }
    }

    void divide() {
        unsigned ya = unsigned(s.y << 8 | s.a);
        s.h = (s.y & 15) >= (s.x & 15);
        s.v = s.y >= s.x;
        // The divider produces 9 quotient bits; past that range it runs the
        // remainder against 256 - X, which is what drivers observe on overflow.
        if (s.y < (s.x << 1)) {
            s.a = uint8_t(ya / s.x);
            s.y = uint8_t(ya % s.x);
        } else {
            unsigned rest = ya - (unsigned(s.x) << 9);
            s.a = uint8_t(255 - rest / (256 - s.x));
            s.y = uint8_t(s.x + rest % (256 - s.x));
        }
        nz(s.a);
    }
};

}  // namespace

int spc_step(Spc700& core) {
    SpcExec<ApuBus> exec{core, ApuBus{*core.apu}};
    return exec.step();
}

int spc_step_flat(Spc700& core, uint8_t* memory) {
    SpcExec<FlatBus> exec{core, FlatBus{memory}};
    return exec.step();
}
