// The uPD77C25 core, its host interface and its clock.
#include "coproc/dsp1/dsp1.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/restored_clock.h"
#include "persist/state_stream.h"

namespace {

bool timing_trace_enabled() {
    // The setting is read once and kept in a function-local static, so later changes to the
    // environment have no effect. Only a value beginning with '1' turns tracing on.
    static const bool enabled = [] {
        const char* value = std::getenv("CORVANE_DSP1_TIMING_TRACE");
        return value && value[0] == '1';
    }();
    return enabled;
}

// Input words each DSP-1 command takes; -1: no compute line.
int command_input_words(uint8_t command) {
    // report_request uses this count to spot the transfer that follows the last input word.
    // Unlisted commands give -1 and print no compute line.
    switch (command) {
    case 0x00: case 0x20: case 0x04: case 0x10: return 2;
    case 0x02: return 7;
    case 0x06: case 0x08: case 0x0C: case 0x28: return 3;
    case 0x0A: return 1;
    case 0x18: return 4;
    case 0x80: return 0;
    default: return -1;
    }
}

// Called once per completed host transfer. It advances the stage and restarts the cycle count from
// the current instruction total.
void end_trace_stage(Dsp1& dsp) {
    dsp.trace.stage++;
    dsp.trace.mark = dsp.instructions;
}

// RQM rose while the chip ran: the firmware asks for the next transfer.
void report_request(Dsp1& dsp) {
    Dsp1Trace& t = dsp.trace;
    std::fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", t.command, t.stage,
                 static_cast<unsigned long long>(dsp.instructions - t.mark));
    const int words = command_input_words(t.command);
    // The command byte ends stage 1 and each input word ends one more. For 0x0A, which takes one
    // word, the request raised at stage 2 follows the computation, so the cycles counted since
    // that word are its cost.
    if (words >= 0 && t.stage == uint32_t(words) + 1) {
        std::fprintf(stderr, "[dsp1-compute] command=%02x input=", t.command);
        for (uint32_t i = 0; i < t.input_count; i++) std::fprintf(stderr, "%s%04x", i ? "," : "", t.inputs[i]);
        std::fprintf(stderr, " dsp_cycles=%llu\n", static_cast<unsigned long long>(dsp.instructions - t.mark));
    }
}

void push(Dsp1& dsp, uint16_t address) {
    // The 16-entry stack is circular: a 17th push overwrites the oldest entry, and popping an
    // empty stack wraps to entry 15.
    dsp.stack[dsp.sp] = address & 0x7FF;
    dsp.sp = (dsp.sp + 1) & 15;
}

uint16_t pop(Dsp1& dsp) {
    dsp.sp = (dsp.sp - 1) & 15;
    return dsp.stack[dsp.sp] & 0x7FF;
}

// Reading source 8 raises RQM as a side effect, while source 9 reads DR without it. Source 10
// hides DRS, and any source above 14 reads data RAM at dp; dp is 8 bits, so it always indexes
// inside the 256 words.
uint16_t read_source(Dsp1& dsp, unsigned source) {
    switch (source) {
    case 0: return dsp.trb;
    case 1: return dsp.a;
    case 2: return dsp.b;
    case 3: return dsp.tr;
    case 4: return dsp.dp;
    case 5: return dsp.rp;
    case 6: return dsp.data_rom[dsp.rp & 0x3FF];
    case 7: return dsp.fa.s1 ? 0x7FFF : 0x8000;
    case 8: dsp.sr |= kDsp1SrRqm; return dsp.dr;
    case 9: return dsp.dr;
    case 10: return dsp.sr & ~kDsp1SrDrs;
    case 11: case 12: return dsp.si;
    case 13: return dsp.k;
    case 14: return dsp.l;
    default: return dsp.ram[dsp.dp];
    }
}

void write_destination(Dsp1& dsp, unsigned destination, uint16_t value) {
    switch (destination) {
    case 0: break;
    case 1: dsp.a = value; break;
    case 2: dsp.b = value; break;
    case 3: dsp.tr = value; break;
    case 4: dsp.dp = uint8_t(value); break;
    case 5: dsp.rp = value & 0x3FF; break;
    case 6: dsp.dr = value; dsp.sr |= kDsp1SrRqm; break;
    // A DSP-side write changes only the bits in kDsp1SrDspWritable. RQM, DRS and DRC keep their
    // values.
    case 7: dsp.sr = uint16_t((dsp.sr & ~kDsp1SrDspWritable) | (value & kDsp1SrDspWritable)); break;
    case 8: case 9: dsp.so = value; break;
    case 10: dsp.k = value; break;
    // Destination 11 loads K from the bus and L from data ROM at rp in the same step.
    case 11: dsp.k = value; dsp.l = dsp.data_rom[dsp.rp & 0x3FF]; break;
    // Destination 12 takes K from RAM with bit 6 forced on and bit 7 kept. For example, dp 0x05
    // reads 0x45 and dp 0x85 reads 0xC5.
    case 12: dsp.l = value; dsp.k = dsp.ram[(dsp.dp & 0xBF) | 0x40]; break;
    case 13: dsp.l = value; break;
    case 14: dsp.trb = value; break;
    default: dsp.ram[dsp.dp] = value; break;
    }
}

// The ALU: `op` 1-15 on accumulator A (`use_b` clear) or B with operand p.
// Carry-in for ADC, SBB and RCL1 is the other accumulator's carry, which
// chains a 32-bit sum across the pair.
void alu(Dsp1& dsp, unsigned op, bool use_b, uint16_t p) {
    uint16_t& acc = use_b ? dsp.b : dsp.a;
    Dsp1Flags& f = use_b ? dsp.fb : dsp.fa;
    // q is captured before the switch, so every flag below is computed from the accumulator's old
    // value.
    const uint32_t carry_in = (use_b ? dsp.fa : dsp.fb).c;
    const uint32_t q = acc;
    uint32_t r = 0;
    switch (op) {
    case 1: r = q | p; break;
    case 2: r = q & p; break;
    case 3: r = q ^ p; break;
    case 4: r = q - p; break;
    case 5: r = q + p; break;
    case 6: r = q - p - carry_in; break;
    case 7: r = q + p + carry_in; break;
    // INC and DEC set p to 1 so the overflow test below treats them as an add or subtract of 1.
    case 8: r = q - 1; p = 1; break;
    case 9: r = q + 1; p = 1; break;
    case 10: r = ~q; break;
    case 11: r = (q >> 1) | (q & 0x8000); break;
    case 12: r = (q << 1) | carry_in; break;
    // These shifts fill the vacated low bits with ones, and case 15 swaps the two bytes.
    case 13: r = (q << 2) | 3; break;
    case 14: r = (q << 4) | 15; break;
    default: r = (q >> 8) | (q << 8); break;
    }
    const uint16_t result = uint16_t(r);
    f.s0 = result & 0x8000;
    f.z = result == 0;
    switch (op) {
    case 4: case 5: case 6: case 7: case 8: case 9: {
        const bool adds = op == 5 || op == 7 || op == 9;
        // r is 32-bit, so a subtraction that borrows wraps and sets bit 16. For example, 0 - 1
        // gives 0xFFFFFFFF and c=1.
        f.c = (r >> 16) & 1;  // carry out, or the borrow of a subtraction
        // An add overflows when the result's sign differs from both operands, e.g. 0x7FFF + 1 =
        // 0x8000. A subtraction overflows when the result differs in sign from q and q differs in
        // sign from p.
        f.ov0 = adds ? ((q ^ result) & (p ^ result) & 0x8000) : ((q ^ result) & (q ^ p) & 0x8000);
        // S1 and OV1 change only on an overflow. S1 takes the inverted result sign XORed with
        // OV1's value before the toggle, and OV1 flips on each overflow, so an even number of
        // overflows leaves it clear.
        if (f.ov0) {
            f.s1 = f.ov1 ^ !(result & 0x8000);
            f.ov1 = !f.ov1;
        }
        break;
    }
    case 11:
        f.c = q & 1;
        f.ov0 = f.ov1 = false;
        break;
    case 12:
        f.c = (q >> 15) & 1;
        f.ov0 = f.ov1 = false;
        break;
    // Logic, NOT and byte-swap clear carry and both overflow flags but leave S1 unchanged.
    default:
        f.c = f.ov0 = f.ov1 = false;
        break;
    }
    acc = result;
}

bool jump_taken(const Dsp1& dsp, unsigned condition) {
    // For flags, each clear/set test pair is two codes apart, while the dp tests run in
    // consecutive codes. Any code not listed never jumps.
    switch (condition) {
    case 0x080: return !dsp.fa.c;
    case 0x082: return dsp.fa.c;
    case 0x084: return !dsp.fb.c;
    case 0x086: return dsp.fb.c;
    case 0x088: return !dsp.fa.z;
    case 0x08A: return dsp.fa.z;
    case 0x08C: return !dsp.fb.z;
    case 0x08E: return dsp.fb.z;
    case 0x090: return !dsp.fa.ov0;
    case 0x092: return dsp.fa.ov0;
    case 0x094: return !dsp.fb.ov0;
    case 0x096: return dsp.fb.ov0;
    case 0x098: return !dsp.fa.ov1;
    case 0x09A: return dsp.fa.ov1;
    case 0x09C: return !dsp.fb.ov1;
    case 0x09E: return dsp.fb.ov1;
    case 0x0A0: return !dsp.fa.s0;
    case 0x0A2: return dsp.fa.s0;
    case 0x0A4: return !dsp.fb.s0;
    case 0x0A6: return dsp.fb.s0;
    case 0x0A8: return !dsp.fa.s1;
    case 0x0AA: return dsp.fa.s1;
    case 0x0AC: return !dsp.fb.s1;
    case 0x0AE: return dsp.fb.s1;
    case 0x0B0: return (dsp.dp & 0x0F) == 0x00;
    case 0x0B1: return (dsp.dp & 0x0F) != 0x00;
    case 0x0B2: return (dsp.dp & 0x0F) == 0x0F;
    case 0x0B3: return (dsp.dp & 0x0F) != 0x0F;
    // No serial partner is wired on the cartridge: neither port ever acknowledges.
    case 0x0B4: return true;
    case 0x0B6: return false;
    case 0x0B8: return true;
    case 0x0BA: return false;
    case 0x0BC: return !(dsp.sr & kDsp1SrRqm);
    case 0x0BE: return (dsp.sr & kDsp1SrRqm) != 0;
    default: return false;
    }
}

void execute_op(Dsp1& dsp, uint32_t op) {
    const unsigned source = (op >> 4) & 15;
    const unsigned destination = op & 15;
    const unsigned alu_op = (op >> 16) & 15;
    // The source is read before the ALU runs, so a side effect such as the RQM raised by source 8
    // happens exactly once, and the ALU's p-select 1 sees that same value.
    const uint16_t bus = read_source(dsp, source);
    if (alu_op) {
        uint16_t p;
        switch ((op >> 20) & 3) {
        case 0: p = dsp.ram[dsp.dp]; break;
        case 1: p = bus; break;
        case 2: p = dsp.m; break;
        default: p = dsp.n; break;
        }
        alu(dsp, alu_op, (op >> 15) & 1, p);
    }
    // The move is written after the ALU, so when the destination is the accumulator just operated
    // on, the bus value replaces the ALU result.
    write_destination(dsp, destination, bus);
    // Loading dp directly suppresses the dp adjustment. Otherwise the low nibble steps and wraps
    // within 16 (0x2F plus one gives 0x20), and bits 9-12 XOR into the high nibble.
    if (destination != 4) {
        uint8_t low = dsp.dp & 0x0F;
        switch ((op >> 13) & 3) {
        case 1: low = (low + 1) & 0x0F; break;
        case 2: low = (low - 1) & 0x0F; break;
        case 3: low = 0; break;
        default: break;
        }
        dsp.dp = uint8_t(((dsp.dp & 0xF0) ^ (((op >> 9) & 0x0F) << 4)) | low);
    }
    // Bit 8 decrements rp with wrap from 0 to 0x3FF, unless rp was this instruction's destination.
    if (destination != 5 && (op & 0x100)) dsp.rp = (dsp.rp - 1) & 0x3FF;
}

inline void step(Dsp1& dsp) {
    const uint32_t op = dsp.program[dsp.pc];
    // pc moves on before decoding, so a call pushes the address of the next instruction, and a
    // return or jump simply overwrites pc.
    dsp.pc = (dsp.pc + 1) & 0x7FF;
    switch (op >> 22) {
    case 0:
        execute_op(dsp, op);
        break;
    case 1:
        execute_op(dsp, op);
        dsp.pc = pop(dsp);
        break;
    case 2: {
        const unsigned condition = (op >> 13) & 0x1FF;
        const uint16_t target = (op >> 2) & 0x7FF;
        // Condition 0x100 jumps always, 0x140 calls, and 0x000 jumps to the address held in SO.
        if (condition == 0x100) {
            dsp.pc = target;
        } else if (condition == 0x140) {
            push(dsp, dsp.pc);
            dsp.pc = target;
        } else if (condition == 0x000) {
            dsp.pc = dsp.so & 0x7FF;
        } else if (jump_taken(dsp, condition)) {
            dsp.pc = target;
        }
        break;
    }
    default:
        // In a load-immediate, bits 6-21 carry the 16-bit value and the low four bits select the
        // destination.
        write_destination(dsp, op & 15, uint16_t(op >> 6));
        break;
    }
    // The multiplier runs after every instruction, so a K or L loaded now shows in M and N from
    // the next instruction on. For example, K=L=0x4000 gives product 0x10000000, M=0x2000 and N=0.
    const int32_t product = int32_t(int16_t(dsp.k)) * int16_t(dsp.l);
    dsp.m = uint16_t(product >> 15);
    dsp.n = uint16_t(uint32_t(product) << 1);
}

}  // namespace

// The object is value-initialised, so firmware_present starts false and every register starts at
// zero.
Dsp1* dsp1_create() { return new Dsp1{}; }

void dsp1_destroy(Dsp1* dsp) { delete dsp; }

// Program, data ROM, data RAM, firmware_present and the instruction total are left as they were.
void dsp1_reset(Dsp1& dsp, uint64_t now) {
    dsp.pc = 0;
    std::memset(dsp.stack, 0, sizeof dsp.stack);
    dsp.sp = 0;
    dsp.rp = 0;
    dsp.dp = 0;
    dsp.k = dsp.l = dsp.m = dsp.n = 0;
    dsp.a = dsp.b = 0;
    dsp.fa = dsp.fb = Dsp1Flags{};
    dsp.tr = dsp.trb = dsp.so = dsp.si = dsp.dr = 0;
    dsp.sr = 0;
    dsp.owed = 0;
    dsp.remainder = 0;
    dsp.last_sync = now;
    dsp.busy = false;
    dsp.trace = Dsp1Trace{};
    dsp.trace.mark = dsp.instructions;
}

void dsp1_run(Dsp1& dsp, uint64_t cycles) {
    if (!timing_trace_enabled()) {
        // When tracing is off, the loop skips the per-step check for RQM rising.
        for (uint64_t i = 0; i < cycles; i++) step(dsp);
        dsp.instructions += cycles;
        return;
    }
    for (uint64_t i = 0; i < cycles; i++) {
        const bool requested = dsp.sr & kDsp1SrRqm;
        step(dsp);
        dsp.instructions++;
        if (!requested && (dsp.sr & kDsp1SrRqm)) report_request(dsp);
    }
}

void dsp1_sync(Dsp1& dsp, uint64_t now) {
    // While a run is in progress this returns at once, so a nested call cannot start a second run.
    if (dsp.busy) return;
    if (now > dsp.last_sync) {
        const uint64_t elapsed = now - dsp.last_sync;
        // Split so that the product cannot overflow however long the gap.
        const uint64_t whole = elapsed / kDsp1MasterHz;
        // Worked example: 3 master cycles with remainder 0 give scaled = 22800000. That adds 1
        // owed cycle and keeps 1322728 as the remainder for the next sync.
        const uint64_t scaled = (elapsed % kDsp1MasterHz) * kDsp1ClockHz + dsp.remainder;
        dsp.owed += whole * kDsp1ClockHz + scaled / kDsp1MasterHz;
        dsp.remainder = uint32_t(scaled % kDsp1MasterHz);
        dsp.last_sync = now;
    } else if (now < dsp.last_sync) {
        // The master clock went back (a rollback without a restore of ours):
        // follow it rather than stall until it passes the old mark.
        dsp.last_sync = now;
        return;
    } else {
        return;
    }
    if (dsp.owed == 0) return;
    // Without firmware the owed cycles are dropped so they cannot pile up. The static flag prints
    // the message once per process for all instances.
    if (!dsp.firmware_present) {
        static bool reported = false;
        if (!reported) {
            reported = true;
            std::printf("[dsp1] firmware missing; DSP-1 will not execute. Set CORVANE_DSP1_ROM or place "
                        "dsp1b.rom/dsp1.rom nearby.\n");
        }
        dsp.owed = 0;
        return;
    }
    dsp.busy = true;
    const uint64_t cycles = dsp.owed;
    // owed is cleared before running, so cycles that accrue during the run are counted by a later
    // sync.
    dsp.owed = 0;
    dsp1_run(dsp, cycles);
    dsp.busy = false;
}

uint16_t dsp1_status(const Dsp1& dsp) {
    // In 8-bit mode DRS stays set internally but is hidden from the host.
    if (dsp.sr & kDsp1SrDrc) return dsp.sr & ~kDsp1SrDrs;
    return dsp.sr;
}

// The status port returns SR's high byte. In 8-bit mode one DR read returns the low byte and
// clears RQM. In 16-bit mode the first read returns the low byte and sets DRS; the second returns
// the high byte and clears DRS and RQM, ending the stage.
uint8_t dsp1_read(Dsp1& dsp, bool status) {
    if (status) return uint8_t(dsp1_status(dsp) >> 8);
    if (dsp.sr & kDsp1SrDrc) {
        dsp.sr &= ~kDsp1SrRqm;
        end_trace_stage(dsp);
        return uint8_t(dsp.dr);
    }
    if (!(dsp.sr & kDsp1SrDrs)) {
        dsp.sr |= kDsp1SrDrs;
        return uint8_t(dsp.dr);
    }
    dsp.sr &= ~(kDsp1SrDrs | kDsp1SrRqm);
    end_trace_stage(dsp);
    return uint8_t(dsp.dr >> 8);
}

void dsp1_write(Dsp1& dsp, bool status, uint8_t value) {
    // Writes to the status port are ignored.
    if (status) return;
    if (dsp.sr & kDsp1SrDrc) {
        // An 8-bit write made while RQM is set is taken as a new command byte, so the trace starts
        // over with it.
        if (dsp.sr & kDsp1SrRqm) {
            dsp.trace = Dsp1Trace{};
            dsp.trace.command = value;
        }
        dsp.dr = uint16_t((dsp.dr & 0xFF00) | value);
        dsp.sr &= ~kDsp1SrRqm;
        end_trace_stage(dsp);
        return;
    }
    if (!(dsp.sr & kDsp1SrDrs)) {
        dsp.dr = uint16_t((dsp.dr & 0xFF00) | value);
        dsp.sr |= kDsp1SrDrs;
        return;
    }
    dsp.dr = uint16_t((dsp.dr & 0x00FF) | value << 8);
    dsp.sr &= ~(kDsp1SrDrs | kDsp1SrRqm);
    // Only the first seven 16-bit input words are kept for the compute line.
    if (dsp.trace.input_count < 7) dsp.trace.inputs[dsp.trace.input_count++] = dsp.dr;
    end_trace_stage(dsp);
}

namespace {

// The same order is used for saving and loading, so changing it changes the state layout.
void flags_state(Dsp1Flags& f, StateStream& s) {
    s.flag(f.s0);
    s.flag(f.s1);
    s.flag(f.c);
    s.flag(f.z);
    s.flag(f.ov0);
    s.flag(f.ov1);
}

}  // namespace

// The register block is 70 bytes of fields plus the 6-byte pad, which makes 76. Together with 512
// bytes of RAM, two 6-byte flag sets, 8 bytes owed, 4 bytes remainder and the 104-byte reserve,
// this gives kDsp1StateSize. Program and data ROM are not saved.
void dsp1_state(Dsp1& dsp, StateStream& s) {
    for (uint16_t& word : dsp.ram) s.u16(word);
    // Register block: 76 bytes.
    s.u16(dsp.pc);
    for (uint16_t& entry : dsp.stack) s.u16(entry);
    s.u8(dsp.sp);
    s.u16(dsp.rp);
    s.u8(dsp.dp);
    s.u16(dsp.k);
    s.u16(dsp.l);
    s.u16(dsp.m);
    s.u16(dsp.n);
    s.u16(dsp.a);
    s.u16(dsp.b);
    s.u16(dsp.tr);
    s.u16(dsp.trb);
    s.u16(dsp.dr);
    s.u16(dsp.sr);
    s.u16(dsp.so);
    s.u16(dsp.si);
    s.u64(dsp.last_sync);
    s.pad(6);
    flags_state(dsp.fa, s);
    flags_state(dsp.fb, s);
    s.u64(dsp.owed);
    s.u32(dsp.remainder);
    s.pad(104);
    if (s.loading()) {
        // Indices from a file are masked like the chip's own registers.
        dsp.pc &= 0x7FF;
        for (uint16_t& entry : dsp.stack) entry &= 0x7FF;
        dsp.sp &= 15;
        dsp.rp &= 0x3FF;
        dsp.remainder %= uint32_t(kDsp1MasterHz);
        // Owed cycles from a file are capped at one sixtieth of the chip clock (126666 cycles),
        // and busy is cleared so a sync can run.
        dsp.owed = std::min<uint64_t>(dsp.owed, kDsp1ClockHz / 60);
        dsp.busy = false;
    }
}

void dsp1_resync(Dsp1& dsp, uint64_t now) {
    // The clock mark is kept only when it lies within one frame of now. Otherwise the chip starts
    // from now and owes nothing; busy is cleared in either case.
    if (!restored_clock_in_step(dsp.last_sync, now)) {
        dsp.last_sync = now;
        dsp.owed = 0;
    }
    dsp.busy = false;
}
