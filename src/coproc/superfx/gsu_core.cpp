// The GSU instruction step: opcode fetch through the cache, the pipelined
// execution with its ALT, FROM, TO and WITH prefixes, and the sync loop.
#include "coproc/superfx/gsu_bus.h"

namespace {

// Caps one gsu_sync call so that a GSU program that never reaches STOP still hands control back;
// any credit left unspent stays for the next sync.
constexpr int kMaxStepsPerSync = 2000000;
// The GSU runs while it has at least this much credit.
constexpr int64_t kMinCredit = 6;

// Fills the 16-byte cache line holding `pc` from PBR.
void fill_line(Gsu& g, uint16_t pc) {
    // The line starts at the 16-byte boundary at or below pc, so pc $8123 fills $8120-$812F.
    const uint16_t base = pc & 0xFFF0;
    // Each byte lands in the slot given by its address masked to 512, the same slot fetch reads
    // with pc & 0x1FF. The cache is indexed by address, not by offset from CBR.
    for (unsigned i = 0; i < 16; i++) g.cache[(base + i) & 0x1FF] = gsu_program_byte(g, g.pbr, uint16_t(base + i));
    // The whole line is charged at once as 16 memory accesses.
    gsu_charge(g, 16u * g.mem_cycles);
    // Lines are numbered by (address >> 4) & 31, so $8123 marks bit 18, one of the 32 lines that
    // cover the 512 bytes.
    g.cache_valid |= 1u << ((pc >> 4) & 31);
}

// Fetches the byte at R15 into the pipeline's place.
inline uint8_t fetch(Gsu& g) {
    const uint16_t pc = g.r[15];
    // The unsigned 16-bit difference puts addresses below CBR far above 512, so only CBR through
    // CBR + 511 go through the cache. With CBR $8000, $81F0 is inside and $7FF0 is not.
    if (uint16_t(pc - g.cbr) < 512) {
        if (g.cache_valid >> ((pc >> 4) & 31) & 1) {
            // A hit costs one GSU cycle c; a miss first fills, and pays for, the whole line.
            gsu_charge(g, g.cycle);
        } else {
            fill_line(g, pc);
        }
        return g.cache[pc & 0x1FF];
    }
    // Outside the cache the fetch shares the bus. From ROM banks it first waits out the ROM buffer
    // load, from RAM banks it waits out the pending store, and then it pays a full access.
    if ((g.pbr & 0x7F) < 0x60) {
        gsu_wait_rom(g);
    } else {
        gsu_wait_ram(g);
    }
    gsu_charge(g, g.mem_cycles);
    return gsu_program_byte(g, g.pbr, pc);
}

// An immediate operand byte comes through the pipeline like an opcode.
inline uint8_t operand(Gsu& g) {
    // During execute, R15 already points at the pipelined byte, so the immediate is that byte. R15
    // then moves past it and the pipeline refills from the new R15.
    const uint8_t value = g.pipe;
    g.r[15]++;
    g.pipe = fetch(g);
    return value;
}

inline uint16_t operand16(Gsu& g) {
    const uint8_t low = operand(g);
    return uint16_t(low | operand(g) << 8);
}

// The byte is taken at once, but rom_delay makes the ROM-buffer readers (GETB, GETC and the rest)
// wait the access time after each R14 write.
inline void start_rom_load(Gsu& g) {
    g.rom_buffer = gsu_rom_byte(g, g.rombr, g.r[14]);
    g.rom_delay = g.mem_cycles;
}

// Register writes with side effects go through here: writing R14 restarts the ROM buffer load, and
// writing R15 tells step not to advance the program counter afterwards.
inline void set_reg(Gsu& g, unsigned n, uint16_t value) {
    g.r[n] = value;
    if (n == 14) start_rom_load(g);
    if (n == 15) g.r15_written = true;
}

inline void set_sz(Gsu& g, uint16_t value) {
    g.s = value >> 15;
    g.z = value == 0;
}

// Writes the destination register and sets S and Z from it.
inline void result(Gsu& g, uint16_t value) {
    set_reg(g, g.dreg, value);
    set_sz(g, value);
}

// Runs after each ordinary instruction, so ALT modes, the WITH flag and the FROM/TO choices last
// for one instruction only. Prefix instructions and branches return before reaching it.
inline void end_prefixes(Gsu& g) {
    g.alt1 = g.alt2 = g.b = 0;
    g.sreg = g.dreg = 0;
}

// The high byte comes from address ^ 1, so $1235 reads its low byte from $1235 and its high byte
// from $1234. The address is kept for SBK.
inline uint16_t ram_load16(Gsu& g, uint16_t address) {
    g.last_ram_address = address;
    const uint8_t low = gsu_ram_load(g, address);
    return uint16_t(low | gsu_ram_load(g, address ^ 1) << 8);
}

inline void ram_store16(Gsu& g, uint16_t address, uint16_t value) {
    g.last_ram_address = address;
    gsu_ram_store(g, address, uint8_t(value));
    gsu_ram_store(g, address ^ 1, uint8_t(value >> 8));
}

inline void set_color(Gsu& g, uint8_t value) {
    // POR bit 2 puts the value's high nibble into COLR's low nibble and wins over bit 3, which
    // keeps COLR's high nibble and takes the value's low nibble. With COLR $3A and value $C5, bit
    // 2 gives $3C and bit 3 gives $35.
    if (g.por & 0x04) {
        g.colr = uint8_t((g.colr & 0xF0) | (value >> 4));
    } else if (g.por & 0x08) {
        g.colr = uint8_t((g.colr & 0xF0) | (value & 0x0F));
    } else {
        g.colr = value;
    }
}

inline void add(Gsu& g, uint16_t a, uint16_t b, unsigned carry) {
    // Carry is bit 16 of the 17-bit sum. Overflow is set when both operands share a sign that the
    // sum lacks: $7FFF + 1 gives $8000 with OV set and CY clear.
    const uint32_t sum = uint32_t(a) + b + carry;
    g.cy = sum > 0xFFFF;
    g.ov = ((~(a ^ b) & (b ^ sum)) & 0x8000) != 0;
    result(g, uint16_t(sum));
}

inline uint16_t subtract(Gsu& g, uint16_t a, uint16_t b, unsigned borrow) {
    // The difference is computed signed, so CY means no borrow: 0 - 1 gives -1, CY clear, and the
    // value $FFFF with S set. The value is returned rather than stored, so CMP can keep only the
    // flags.
    const int32_t difference = int32_t(a) - int32_t(b) - int32_t(borrow);
    g.cy = difference >= 0;
    g.ov = (((a ^ b) & (a ^ uint32_t(difference))) & 0x8000) != 0;
    const uint16_t value = uint16_t(difference);
    set_sz(g, value);
    return value;
}

inline void invalidate_cache(Gsu& g) { g.cache_valid = 0; }

// Multiplier cycles beyond the fetch, by CFGR bit 5 (high-speed multiply).
inline void charge_multiply(Gsu& g, unsigned fast, unsigned slow) {
    // The extra cycles are counted in GSU cycles, so they double at the slower clock.
    const unsigned extra = (g.cfgr & 0x20) ? fast : slow;
    if (extra) gsu_charge(g, extra * g.cycle);
}

void stop(Gsu& g);

inline void execute(Gsu& g, uint8_t op) {
    // alt is 0 with no prefix, 1 for ALT1, 2 for ALT2 and 3 for both.
    const unsigned alt = unsigned(g.alt2) << 1 | g.alt1;
    const unsigned n = op & 15;
    // The source is read once, before any write, so an instruction whose destination is also its
    // source still sees the old value.
    const uint16_t src = g.r[g.sreg];
    switch (op >> 4) {
    case 0x0:
        switch (op) {
        case 0x00: stop(g); return;
        case 0x01: break;  // NOP
        case 0x02: {       // CACHE
            // Here R15 is the address after the CACHE opcode. Its line becomes the cache base, and
            // the cache is dropped only when that base changes.
            const uint16_t base = g.r[15] & 0xFFF0;
            if (g.cbr != base) {
                g.cbr = base;
                invalidate_cache(g);
            }
            break;
        }
        case 0x03: {  // LSR
            g.cy = src & 1;
            result(g, src >> 1);
            break;
        }
        case 0x04: {  // ROL
            const uint16_t value = uint16_t(src << 1 | g.cy);
            g.cy = src >> 15;
            result(g, value);
            break;
        }
        default: {  // branches: the next opcode runs in the delay slot either way
            // The offset counts from R15 after the operand byte. BRA +$10 at $8000 sets R15 to
            // $8012, but the byte at $8002, already in the pipeline, still runs first.
            const int8_t offset = int8_t(operand(g));
            bool taken = false;
            switch (op) {
            case 0x05: taken = true; break;                 // BRA
            case 0x06: taken = (g.s ^ g.ov) == 0; break;    // BGE
            case 0x07: taken = (g.s ^ g.ov) != 0; break;    // BLT
            case 0x08: taken = !g.z; break;                 // BNE
            case 0x09: taken = g.z; break;                  // BEQ
            case 0x0A: taken = !g.s; break;                 // BPL
            case 0x0B: taken = g.s; break;                  // BMI
            case 0x0C: taken = !g.cy; break;                // BCC
            case 0x0D: taken = g.cy; break;                 // BCS
            case 0x0E: taken = !g.ov; break;                // BVC
            case 0x0F: taken = g.ov; break;                 // BVS
            }
            if (taken) set_reg(g, 15, uint16_t(g.r[15] + offset));
            return;  // branches keep the prefixes
        }
        }
        break;
    case 0x1:  // TO, or MOVE after WITH
        // After WITH this opcode is MOVE, a plain copy that leaves the flags alone.
        if (g.b) {
            set_reg(g, n, src);
            break;
        }
        // Without WITH only the destination is chosen, and returning here keeps all prefixes for
        // the next instruction.
        g.dreg = uint8_t(n);
        return;
    case 0x2:  // WITH
        g.sreg = g.dreg = uint8_t(n);
        g.b = 1;
        return;
    case 0x3:
        // ALT1 selects a store of the low byte alone. Both forms record the address for SBK.
        if (n < 12) {  // STW / STB (Rn)
            if (g.alt1) {
                g.last_ram_address = g.r[n];
                gsu_ram_store(g, g.r[n], uint8_t(src));
            } else {
                ram_store16(g, g.r[n], src);
            }
            break;
        }
        switch (op) {
        case 0x3C: {  // LOOP
            // R12 counts down, with S and Z set from the new count, and the code jumps to R13
            // while the count is nonzero. A count of 1 becomes 0 and falls through; a count of 0
            // becomes $FFFF and loops.
            const uint16_t count = uint16_t(g.r[12] - 1);
            g.r[12] = count;
            set_sz(g, count);
            if (count) set_reg(g, 15, g.r[13]);
            break;
        }
        case 0x3D: g.alt1 = 1; g.alt2 = 0; return;
        case 0x3E: g.alt1 = 0; g.alt2 = 1; return;
        default: g.alt1 = 1; g.alt2 = 1; return;
        }
        break;
    case 0x4:
        if (n < 12) {  // LDW / LDB (Rn)
            if (g.alt1) {
                g.last_ram_address = g.r[n];
                set_reg(g, g.dreg, gsu_ram_load(g, g.r[n]));
            } else {
                set_reg(g, g.dreg, ram_load16(g, g.r[n]));
            }
            break;
        }
        switch (op) {
        case 0x4C:
            if (g.alt1) {
                result(g, gsu_rpix(g));
            } else {
                gsu_plot(g);
            }
            break;
        case 0x4D: result(g, uint16_t(src >> 8 | src << 8)); break;  // SWAP
        case 0x4E:
            if (g.alt1) {
                g.por = src & 0x1F;  // CMODE
            } else {
                set_color(g, uint8_t(src));
            }
            break;
        default: result(g, uint16_t(~src)); break;  // NOT
        }
        break;
    case 0x5: {  // ADD / ADC, register or immediate
        // ALT2 turns the register operand into the constant n, and ALT1 adds the carry. Under
        // ALT2, opcode $53 adds 3.
        const uint16_t value = (alt & 2) ? uint16_t(n) : g.r[n];
        add(g, src, value, (alt & 1) ? g.cy : 0);
        break;
    }
    case 0x6:
        switch (alt) {
        case 0: set_reg(g, g.dreg, subtract(g, src, g.r[n], 0)); break;      // SUB
        case 1: set_reg(g, g.dreg, subtract(g, src, g.r[n], !g.cy)); break;  // SBC
        case 2: set_reg(g, g.dreg, subtract(g, src, uint16_t(n), 0)); break; // SUB #n
        default: subtract(g, src, g.r[n], 0); break;                         // CMP
        }
        break;
    case 0x7:
        if (op == 0x70) {  // MERGE
            // Takes the high bytes of R7 and R8: R7 $12AB and R8 $34CD give $1234.
            const uint16_t value = uint16_t((g.r[7] & 0xFF00) | g.r[8] >> 8);
            set_reg(g, g.dreg, value);
            g.s = (value & 0x8080) != 0;
            g.ov = (value & 0xC0C0) != 0;
            g.cy = (value & 0xE0E0) != 0;
            g.z = (value & 0xF0F0) != 0;
        } else {
            const uint16_t value = (alt & 2) ? uint16_t(n) : g.r[n];
            result(g, (alt & 1) ? uint16_t(src & ~value) : uint16_t(src & value));  // BIC / AND
        }
        break;
    case 0x8: {  // MULT / UMULT, register or immediate
        const uint16_t value = (alt & 2) ? uint16_t(n) : g.r[n];
        if (alt & 1) {
            // ALT1 gives the unsigned 8 x 8 product; otherwise both low bytes are sign-extended.
            result(g, uint16_t(uint8_t(src) * uint8_t(value)));
        } else {
            result(g, uint16_t(int8_t(src) * int8_t(value)));
        }
        charge_multiply(g, 0, 1);
        break;
    }
    case 0x9:
        switch (op) {
        // Writes back to the address of the last RAM load or store, as recorded by the load and
        // store helpers.
        case 0x90: ram_store16(g, g.last_ram_address, src); break;  // SBK
        case 0x91: case 0x92: case 0x93: case 0x94:                 // LINK #n
            // R15 already points past LINK, so LINK #4 at $8000 leaves $8005 in R11.
            set_reg(g, 11, uint16_t(g.r[15] + n));
            break;
        case 0x95: result(g, uint16_t(int16_t(int8_t(src)))); break;  // SEX
        case 0x96:                                                    // ASR / DIV2
            g.cy = src & 1;
            // Under ALT1, $FFFF becomes 0 instead of staying $FFFF.
            result(g, (g.alt1 && src == 0xFFFF) ? uint16_t(0) : uint16_t(int16_t(src) >> 1));
            break;
        case 0x97: {  // ROR
            const uint16_t value = uint16_t(src >> 1 | g.cy << 15);
            g.cy = src & 1;
            result(g, value);
            break;
        }
        case 0x9E: {  // LOB
            const uint16_t value = src & 0xFF;
            set_reg(g, g.dreg, value);
            g.s = value >> 7;
            g.z = value == 0;
            break;
        }
        case 0x9F: {  // FMULT / LMULT
            // A signed 16 x 16 multiply with R6. The high word goes to the destination, ALT1 also
            // keeps the low word in R4, and CY is product bit 15. $4000 x $4000 gives $1000 with
            // CY clear.
            const int32_t product = int32_t(int16_t(src)) * int16_t(g.r[6]);
            if (g.alt1) g.r[4] = uint16_t(product);
            result(g, uint16_t(uint32_t(product) >> 16));
            g.cy = (uint32_t(product) >> 15) & 1;
            charge_multiply(g, 3, 7);
            break;
        }
        default:  // $98-$9D: JMP / LJMP Rn
            if (g.alt1) {
                // The bank comes from Rn and the address from the source register. CBR is then
                // rebased on the new line and every cached line is dropped.
                g.pbr = g.r[n] & 0x7F;
                set_reg(g, 15, src);
                g.cbr = g.r[15] & 0xFFF0;
                invalidate_cache(g);
            } else {
                set_reg(g, 15, g.r[n]);
            }
            break;
        }
        break;
    case 0xA: {
        const uint8_t byte = operand(g);
        switch (alt) {
        case 0: set_reg(g, n, uint16_t(int16_t(int8_t(byte)))); break;  // IBT
        // The short address is the operand byte doubled, so $40 addresses $0080.
        case 2: ram_store16(g, uint16_t(byte << 1), g.r[n]); break;     // SMS
        default: set_reg(g, n, ram_load16(g, uint16_t(byte << 1))); break;  // LMS
        }
        break;
    }
    case 0xB:  // FROM, or MOVES after WITH
        if (g.b) {
            const uint16_t value = g.r[n];
            set_reg(g, g.dreg, value);
            g.ov = (value >> 7) & 1;
            set_sz(g, value);
            break;
        }
        g.sreg = uint8_t(n);
        return;
    case 0xC:
        if (op == 0xC0) {  // HIB
            const uint16_t value = src >> 8;
            set_reg(g, g.dreg, value);
            g.s = value >> 7;
            g.z = value == 0;
        } else {
            const uint16_t value = (alt & 2) ? uint16_t(n) : g.r[n];
            result(g, (alt & 1) ? uint16_t(src ^ value) : uint16_t(src | value));  // XOR / OR
        }
        break;
    case 0xD:
        if (n < 15) {  // INC Rn
            const uint16_t value = uint16_t(g.r[n] + 1);
            set_reg(g, n, value);
            set_sz(g, value);
            break;
        }
        switch (alt) {
        case 2:  // RAMB
            // The pending store finishes before the bank changes, so it lands in the old bank;
            // ROMB below does the same for the ROM buffer load.
            gsu_wait_ram(g);
            g.rambr = src & 1;
            break;
        case 3:  // ROMB
            gsu_wait_rom(g);
            g.rombr = src & 0x7F;
            break;
        default:  // GETC
            gsu_wait_rom(g);
            set_color(g, g.rom_buffer);
            break;
        }
        break;
    case 0xE:
        if (n < 15) {  // DEC Rn
            const uint16_t value = uint16_t(g.r[n] - 1);
            set_reg(g, n, value);
            set_sz(g, value);
            break;
        }
        // All four GETB forms wait until the ROM buffer started by the last R14 write is ready.
        gsu_wait_rom(g);
        switch (alt) {
        case 0: set_reg(g, g.dreg, g.rom_buffer); break;                                   // GETB
        case 1: set_reg(g, g.dreg, uint16_t((src & 0xFF) | g.rom_buffer << 8)); break;     // GETBH
        case 2: set_reg(g, g.dreg, uint16_t((src & 0xFF00) | g.rom_buffer)); break;        // GETBL
        default: set_reg(g, g.dreg, uint16_t(int16_t(int8_t(g.rom_buffer)))); break;       // GETBS
        }
        break;
    default: {  // $Fx
        const uint16_t word = operand16(g);
        switch (alt) {
        case 0: set_reg(g, n, word); break;                  // IWT
        case 2: ram_store16(g, word, g.r[n]); break;         // SM
        default: set_reg(g, n, ram_load16(g, word)); break;  // LM
        }
        break;
    }
    }
    end_prefixes(g);
}

inline void step(Gsu& g) {
    // The pipelined byte runs while the next one is fetched at R15, so a jump written during
    // execute takes effect one instruction later.
    const uint8_t op = g.pipe;
    g.pipe = fetch(g);
    g.r15_written = false;
    execute(g, op);
    // Without a jump, R15 moves past the byte just fetched into the pipeline.
    if (!g.r15_written) g.r[15]++;
    g.steps++;
}

void stop(Gsu& g) {
    // Plots still gathered in the pixel caches reach RAM before the GSU stops.
    gsu_flush_pixels(g);
    // CFGR bit 7 masks the interrupt; otherwise the SFR IRQ flag and the line rise together.
    if (!(g.cfgr & 0x80)) {
        g.irq = 1;
        g.irq_line = 1;
    }
    g.go = 0;
    end_prefixes(g);
    // Loading NOP into the pipeline means the next start does not execute a byte fetched before
    // the STOP.
    g.pipe = 0x01;
    // The GSU's own time: the sync target less the credit it has not used.
    gsu_stop_run(g, g.last_sync - uint64_t(g.credit > 0 ? g.credit : 0));
}

}  // namespace

void gsu_step(Gsu& gsu) { step(gsu); }

void gsu_sync(Gsu& g, uint64_t master) {
    // A nested call returns at once.
    if (g.in_sync) return;
    // When the GSU is stopped, or asked to sync to an earlier time, it drops its credit and takes
    // master as its clock.
    if (!g.go || master < g.last_sync) {
        g.credit = 0;
        g.last_sync = master;
        return;
    }
    // Elapsed master time becomes credit. A step may overspend, and the debt is paid from the next
    // sync: credit 7 and a 10-cycle step leave -3, and 100 more cycles then give 97.
    g.credit += int64_t(master - g.last_sync);
    g.last_sync = master;
    g.in_sync = true;
    for (int n = 0; n < kMaxStepsPerSync && g.go && g.credit >= kMinCredit; n++) step(g);
    g.in_sync = false;
    // A stopped GSU carries no credit into its next start.
    if (!g.go) g.credit = 0;
}
