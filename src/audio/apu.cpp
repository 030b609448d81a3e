/*
 * Runs the audio unit cycle by cycle. apu_run advances in chunks that end at the next S-DSP sample
 * point (every 32 cycles), the next SPC700 instruction start or the next due CPU port write, so
 * each boundary falls on its exact cycle. In apu_run, queued CPU writes reach the input ports only
 * once apu_cycle_count reaches their due stamp. A register access inside an instruction calls
 * apu_io_reach first, which runs the timers ahead of the unit and records that lead in timer_lead.
 * timers_follow then skips that many cycles when the unit catches up.
 */
#include "audio/apu.h"

#include <cstring>

#include "audio/apu_port_events.h"
#include "audio/shadow_mixer.h"

// The 64-byte ROM that apu_read overlays on $FFC0-$FFFF while rom_readable is set.
const uint8_t kIplRom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,
};

Apu* apu_create() {
    Apu* apu = new Apu();
    // The shadow mixer is created before the reset and freed only by apu_destroy.
    apu->dsp.shadow = shadow_create();
    apu_reset(*apu);
    return apu;
}

void apu_destroy(Apu* apu) {
    if (apu) shadow_destroy(apu->dsp.shadow);
    delete apu;
}

void apu_reset(Apu& apu) {
    apu.rom_readable = 1;
    std::memset(&apu.core, 0, sizeof apu.core);
    // The memset above zeroed the core, so its back-pointer is restored before any read.
    apu.core.apu = &apu;
    // rom_readable is already set when the reset vector is read, so pc comes from the ROM's last
    // two bytes and not from RAM, which is cleared afterwards.
    apu.core.pc = uint16_t(apu_read(apu, 0xFFFE) | apu_read(apu, 0xFFFF) << 8);
    apu.dsp.ram = apu.ram;
    dsp_reset(apu.dsp);
    std::memset(apu.ram, 0, sizeof apu.ram);
    apu.dsp_adr = 0;
    apu.cycles = 0;
    std::memset(apu.in_ports, 0, sizeof apu.in_ports);
    std::memset(apu.aux, 0, sizeof apu.aux);
    std::memset(apu.out_ports, 0, sizeof apu.out_ports);
    std::memset(apu.timers, 0, sizeof apu.timers);
    // The first spc_step happens only once seven cycles have run.
    apu.spc_cycles_left = 7;
    apu.timer_lead = 0;
    apu.queue_head = apu.queue_tail = 0;
    apu.anchored = 0;
    apu.anchor_stamp = apu.anchor_apu = apu.last_stamp = apu.last_due = 0;
    apu.apu_cycle_count = 0;
    std::memset(apu.in_port_unread, 0, sizeof apu.in_port_unread);
    std::memset(apu.in_port_last_read, 0, sizeof apu.in_port_last_read);
    std::memset(apu.out_port_written, 0, sizeof apu.out_port_written);
    std::memset(apu.cpu_last_read, 0, sizeof apu.cpu_last_read);
}

uint8_t apu_io_read(Apu& apu, uint16_t address) {
    switch (address) {
    case 0xF2: return apu.dsp_adr;
    // $F3 ignores bit 7 of the register index when reading; writes with that bit set are dropped
    // in apu_io_write.
    case 0xF3: return dsp_read(apu.dsp, apu.dsp_adr & 0x7F);
    case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
        int port = address & 3;
        uint8_t value = apu.in_ports[port];
        // Logged only when the CPU wrote the port since the last read or the value differs from
        // the core's last read, so a polling loop logs a value once.
        if (apu.in_port_unread[port] || value != apu.in_port_last_read[port])
            apu_port_event_log(apu.dsp.samples_produced, kApuEventSpcRead, uint8_t(port), value);
        apu.in_port_unread[port] = 0;
        apu.in_port_last_read[port] = value;
        return value;
    }
    case 0xF8: case 0xF9: return apu.aux[address & 1];
    case 0xFD: case 0xFE: case 0xFF: {
        ApuTimer& t = apu.timers[address - 0xFD];
        uint8_t value = t.counter;
        // Counters clear on read: a counter at 5 returns 5, then reads 0 until it steps again.
        t.counter = 0;
        return value;
    }
    default: return 0;
    }
}

void apu_io_write(Apu& apu, uint16_t address, uint8_t value) {
    switch (address) {
    case 0xF1:
        // Bits 0-2 enable timers 0-2; only an off-to-on change restarts the divider and counter,
        // so rewriting an enabled timer keeps its count.
        for (int k = 0; k < 3; k++) {
            uint8_t enable = value >> k & 1;
            if (enable && !apu.timers[k].enabled) {
                apu.timers[k].divider = 0;
                apu.timers[k].counter = 0;
            }
            apu.timers[k].enabled = enable;
        }
        // Bits 4 and 5 clear input ports 0-1 and 2-3, and bit 7 maps the ROM in or out.
        if (value & 0x10) apu.in_ports[0] = apu.in_ports[1] = 0;
        if (value & 0x20) apu.in_ports[2] = apu.in_ports[3] = 0;
        apu.rom_readable = value >> 7;
        break;
    case 0xF2: apu.dsp_adr = value; break;
    case 0xF3:
        if (!(apu.dsp_adr & 0x80)) dsp_write(apu.dsp, apu.dsp_adr, value);
        break;
    case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
        int port = address & 3;
        // A write is logged only when it changes the port, but it is always marked as written.
        if (apu.out_ports[port] != value)
            apu_port_event_log(apu.dsp.samples_produced, kApuEventSpcWrite, uint8_t(port), value);
        apu.out_ports[port] = value;
        apu.out_port_written[port] = 1;
        break;
    }
    case 0xF8: case 0xF9: apu.aux[address & 1] = value; break;
    case 0xFA: case 0xFB: case 0xFC: apu.timers[address - 0xFA].target = value; break;
    default: break;
    }
}

namespace {

// Applies writes in queue order while the head's due stamp is at or before `now`. Head and tail
// run freely and index the ring modulo 1024, so head == tail means empty.
void apply_writes_due_by(Apu& apu, uint64_t now) {
    while (apu.queue_head != apu.queue_tail) {
        const ApuPortWrite& w = apu.queue[apu.queue_head % kApuQueueSize];
        if (w.due > now) break;
        apu.in_ports[w.port] = w.value;
        apu.in_port_unread[w.port] = 1;
        apu.queue_head++;
    }
}

void timer_steps(ApuTimer& t, uint32_t steps) {
    if (!t.enabled) return;
    while (steps--) {
        // With target 0 the uint8_t divider only matches after wrapping past 255, i.e. every 256
        // steps; the 4-bit counter goes from 15 to 0.
        if (++t.divider == t.target) {
            t.divider = 0;
            t.counter = (t.counter + 1) & 15;
        }
    }
}

// Advances a timer's countdown by `span` cycles: it steps on each cycle that
// starts with the countdown at 0, which reloads it to the period.
inline void timer_advance(ApuTimer& t, uint32_t period, uint32_t span) {
    uint32_t countdown = t.cycles;
    if (span > countdown) {
        // With countdown 3, period 128 and span 200: steps = 1 + 196 / 128 = 2, and cycles = 3 +
        // 256 - 200 = 59. When span equals the countdown, there is no step and the countdown is
        // left at 0.
        uint32_t steps = 1 + (span - countdown - 1) / period;
        timer_steps(t, steps);
        t.cycles = uint8_t(countdown + steps * period - span);
    } else {
        t.cycles = uint8_t(countdown - span);
    }
}

inline void timers_advance(Apu& apu, uint32_t span) {
    // Timers 0 and 1 step every 128 APU cycles, timer 2 every 16.
    timer_advance(apu.timers[0], 128, span);
    timer_advance(apu.timers[1], 128, span);
    timer_advance(apu.timers[2], 16, span);
}

// The unit moves `span` cycles on: the timers only as far as they have not
// run ahead already.
inline void timers_follow(Apu& apu, uint32_t span) {
    // With a lead of 5 and a span of 3, the lead drops to 2 with no timer work. With a lead of 2
    // and a span of 32, the timers advance 30 and the lead becomes 0.
    if (apu.timer_lead >= span) {
        apu.timer_lead = uint8_t(apu.timer_lead - span);
        return;
    }
    timers_advance(apu, span - apu.timer_lead);
    apu.timer_lead = 0;
}

}  // namespace

void apu_io_reach(Apu& apu, int cycle) {
    // Within a cycle, due port writes come first, then the instruction's
    // access, then the timers' step: an access in cycle k sees k steps.
    if (cycle > apu.timer_lead) {
        // Only the cycles beyond the existing lead are run, so a later access in the same
        // instruction adds only the new ones.
        timers_advance(apu, uint32_t(cycle - apu.timer_lead));
        apu.timer_lead = uint8_t(cycle);
    }
    apply_writes_due_by(apu, apu.apu_cycle_count + uint64_t(cycle));
}

void apu_cycle(Apu& apu) { apu_run(apu, 1); }

void apu_run(Apu& apu, uint64_t n) {
    while (n > 0) {
        apply_writes_due_by(apu, apu.apu_cycle_count);
        // spc_step runs the whole instruction here, at its first cycle, and returns its cycle
        // count; its register accesses reach ahead through apu_io_reach.
        if (apu.spc_cycles_left == 0) apu.spc_cycles_left = uint8_t(spc_step(apu.core));
        uint32_t phase = apu.cycles & 31;
        // A sample is produced whenever the low 5 bits of `cycles` are 0.
        if (phase == 0) dsp_sample(apu.dsp);
        // The chunk ends before the next instruction start, sample point or
        // due port write. A halted core starts no instructions that matter.
        uint32_t span = 32 - phase;
        if (!apu.core.halted && apu.spc_cycles_left < span) span = apu.spc_cycles_left;
        if (apu.queue_head != apu.queue_tail) {
            uint64_t due = apu.queue[apu.queue_head % kApuQueueSize].due;
            // Only a write due strictly later shortens the chunk, since writes already due were
            // applied at the top. With phase 10, 4 cycles left in the instruction and a write due
            // in 2, the span becomes 2.
            if (due > apu.apu_cycle_count && due - apu.apu_cycle_count < span)
                span = uint32_t(due - apu.apu_cycle_count);
        }
        if (n < span) span = uint32_t(n);
        timers_follow(apu, span);
        // A halted core's span can exceed spc_cycles_left, so it saturates at 0.
        apu.spc_cycles_left = apu.spc_cycles_left > span ? uint8_t(apu.spc_cycles_left - span) : 0;
        apu.cycles += span;
        apu.apu_cycle_count += span;
        n -= span;
    }
}
