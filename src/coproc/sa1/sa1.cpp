// The SA-1's record, its clock and timer, and the interrupt lines between the
// two CPUs.
#include "coproc/sa1/sa1.h"

#include <algorithm>
#include <limits>

#include "coproc/restored_clock.h"
#include "coproc/sa1/sa1_internal.h"

namespace {

constexpr int kMaxStepsPerSync = 2000000;
constexpr uint64_t kNoMatch = std::numeric_limits<uint64_t>::max();

uint8_t core_read(void* context, uint32_t address) { return sa1_read(*static_cast<Sa1*>(context), address); }
void core_write(void* context, uint32_t address, uint8_t value) {
    sa1_write(*static_cast<Sa1*>(context), address, value);
}

void new_core(Sa1& s) {
    cpu_create(s.core, &s, core_read, core_write);
    s.core.brk_report = 0;
}

uint32_t line_length(const Sa1& s) { return (s.tmc & 0x80) ? 2048 : 1364; }
uint32_t line_count(const Sa1& s) { return (s.tmc & 0x80) ? 512 : 262; }

// Master cycles from the timer's position to its next match, or kNoMatch.
uint64_t cycles_to_match(const Sa1& s) {
    const uint64_t length = line_length(s), period = length * line_count(s);
    const uint64_t position = uint64_t(s.v) * length + s.h;
    uint64_t target, repeat;
    switch (s.tmc & 3) {
    case 1:  // H: every line at HCNT
        target = uint64_t(s.hcnt) * 4;
        repeat = length;
        break;
    case 2:  // V: dot 0 of line VCNT
        target = uint64_t(s.vcnt) * length;
        repeat = period;
        break;
    case 3:  // both: HCNT of line VCNT
        target = uint64_t(s.vcnt) * length + uint64_t(s.hcnt) * 4;
        repeat = period;
        break;
    default: return kNoMatch;
    }
    if (target >= repeat) return kNoMatch;
    const uint64_t distance = (target + repeat - position % repeat) % repeat;
    return distance ? distance : repeat;
}

void move_timer(Sa1& s, uint64_t cycles) {
    const uint64_t length = line_length(s);
    const uint64_t position = (uint64_t(s.v) * length + s.h + cycles) % (length * line_count(s));
    s.v = uint16_t(position / length);
    s.h = uint32_t(position % length);
}

// Time and timer move on together; a match on the way raises the timer pending.
void advance(Sa1& s, uint64_t cycles) {
    s.time += cycles;
    if (!(s.tmc & 3)) {
        s.h += uint32_t(cycles % line_length(s));
        const uint64_t lines = cycles / line_length(s) + (s.h >= line_length(s));
        if (s.h >= line_length(s)) s.h -= line_length(s);
        s.v = uint16_t((s.v + lines) % line_count(s));
        return;
    }
    for (uint64_t to_match = cycles_to_match(s); cycles >= to_match; to_match = cycles_to_match(s)) {
        move_timer(s, to_match);
        cycles -= to_match;
        s.sa1_pending |= kSa1IrqTimer;
    }
    move_timer(s, cycles);
}

// The core's interrupt lines from the enabled pendings: NMI on its rising edge, IRQ by level.
void update_lines(Sa1& s) {
    const bool nmi = s.cie & s.sa1_pending & kSa1Nmi;
    if (nmi && !s.nmi_level) s.core.nmi_wanted = 1;
    s.nmi_level = nmi;
    s.core.irq_wanted = (s.cie & s.sa1_pending & (kSa1IrqFromSnes | kSa1IrqTimer | kSa1IrqDma)) != 0;
}

}  // namespace

Sa1* sa1_create(const uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size) {
    Sa1* s = new Sa1{};
    s->rom = rom;
    s->rom_mask = rom_size - 1;
    s->bwram = bwram_size ? bwram : nullptr;
    s->bwram_mask = bwram_size ? bwram_size - 1 : 0;
    sa1_reset(*s, 0);
    return s;
}

void sa1_destroy(Sa1* sa1) { delete sa1; }

void sa1_reset(Sa1& s, uint64_t master) {
    const uint8_t* rom = s.rom;
    const uint32_t rom_mask = s.rom_mask;
    uint8_t* bwram = s.bwram;
    const uint32_t bwram_mask = s.bwram_mask;
    s = Sa1{};
    s.rom = rom;
    s.rom_mask = rom_mask;
    s.bwram = bwram;
    s.bwram_mask = bwram_mask;
    new_core(s);
    s.ccnt = 0x20;  // held in reset until the CPU releases it
    for (uint8_t i = 0; i < 4; i++) s.mmc[i] = i;
    s.bwpa = 15;
    s.vlen = 16;
    s.open_bus = 0xFF;
    s.cc1_row = 0xFFFF;
    s.time = master;
}

void sa1_resync(Sa1& s, uint64_t master) {
    if (!restored_clock_in_step(s.time, master)) s.time = master;
    s.in_sync = false;
    s.core.bus_context = &s;
    s.core.read = core_read;
    s.core.write = core_write;
}

bool sa1_irq_to_snes(const Sa1& s) { return (s.sie & s.snes_pending & (kSnesIrqFromSa1 | kSnesIrqCharConversion)) != 0; }

void sa1_sync(Sa1& s, uint64_t master, uint32_t snes_address) {
    s.snes_address = snes_address;
    if (s.in_sync || master <= s.time) return;
    s.in_sync = true;
    for (int n = 0; n < kMaxStepsPerSync && s.time < master; n++) {
        if (s.ccnt & 0x60) {
            // Held in reset or told to wait: only the timer runs.
            advance(s, master - s.time);
            break;
        }
        update_lines(s);
        if (s.core.stopped || (s.core.waiting && !s.core.nmi_wanted && !s.core.irq_wanted)) {
            // Nothing to execute until an interrupt: skip to the next timer match that could wake it.
            uint64_t span = master - s.time;
            if (s.cie & kSa1IrqTimer) span = std::min(span, cycles_to_match(s));
            advance(s, span);
            continue;
        }
        s.taking = s.core.nmi_wanted ? kSa1TakingNmi : (s.core.irq_wanted && !s.core.i) ? kSa1TakingIrq : kSa1TakingNone;
        s.bwram_accesses = 0;
        const int cycles = cpu_step(s.core);
        s.taking = kSa1TakingNone;
        s.instructions++;
        advance(s, 2 * (uint64_t(std::max(cycles, 1)) + s.bwram_accesses));
    }
    s.in_sync = false;
}
