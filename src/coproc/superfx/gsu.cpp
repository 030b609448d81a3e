// The GSU's record, its CPU-side register window and the run log.
#include "coproc/superfx/gsu.h"

#include <cstring>

#include "coproc/restored_clock.h"
#include "coproc/superfx/gsu_bus.h"

namespace {

// One ring of recent runs shared by the whole process; count keeps growing past kGsuRunLogSize, so
// count % kGsuRunLogSize is the slot the next run overwrites.
struct RunLog {
    GsuRunLogEntry entries[kGsuRunLogSize];
    uint64_t count;  // entries ever opened
    bool open;       // the newest entry waits for its STOP
};
RunLog run_log = {};

// Takes slot count % kGsuRunLogSize, overwriting the oldest entry once the ring is full. The pc is
// the program bank above R15; for example, pbr $01 and R15 $8000 give $018000. stop stays 0 until
// gsu_stop_run closes the entry.
void open_run(const Gsu& g, uint64_t master) {
    GsuRunLogEntry& entry = run_log.entries[run_log.count % kGsuRunLogSize];
    entry.start = master;
    entry.stop = 0;
    entry.pc = uint32_t(g.pbr) << 16 | g.r[15];
    run_log.count++;
    run_log.open = true;
}

// Only changes of go act. Falling clears the cache base and every cache line's valid bit. Rising
// restarts timing at master with no carried credit. Writing the same value changes nothing else.
void set_go(Gsu& g, bool go, uint64_t master) {
    if (g.go && !go) {
        // The CPU stopping the GSU resets the cache base and empties the cache.
        g.cbr = 0;
        g.cache_valid = 0;
    }
    if (!g.go && go) {
        g.last_sync = master;
        g.credit = 0;
    }
    g.go = go;
}

// The register's byte at an even (low) or odd (high) address.
uint8_t register_byte(uint16_t value, uint16_t offset) { return uint8_t(offset & 1 ? value >> 8 : value); }

}  // namespace

// Addresses are later ANDed with rom_size - 1, which covers the ROM exactly only for power-of-two
// sizes. A zero ram_size leaves ram null and ram_mask 0, and the CPU RAM read then returns 0.
Gsu* gsu_create(const uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
    Gsu* g = new Gsu{};
    g->rom = rom;
    g->rom_mask = rom_size - 1;
    g->ram = ram_size ? ram : nullptr;
    g->ram_mask = ram_size ? ram_size - 1 : 0;
    gsu_reset(*g, 0);
    return g;
}

void gsu_destroy(Gsu* gsu) { delete gsu; }

// Assigning a fresh Gsu clears every field, so the memory pointers and masks from gsu_create are
// saved first and put back. The clock speed is recomputed from the cleared clsr.
void gsu_reset(Gsu& g, uint64_t master) {
    const uint8_t* rom = g.rom;
    const uint32_t rom_mask = g.rom_mask;
    uint8_t* ram = g.ram;
    const uint32_t ram_mask = g.ram_mask;
    g = Gsu{};
    g.rom = rom;
    g.rom_mask = rom_mask;
    g.ram = ram;
    g.ram_mask = ram_mask;
    g.vcr = 4;
    g.pipe = 0x01;  // NOP
    gsu_set_clock_speed(g);
    g.last_sync = master;
}

// Accumulated credit survives only when restored_clock_in_step accepts last_sync against master;
// otherwise timing restarts at master. in_sync is cleared either way.
void gsu_resync(Gsu& g, uint64_t master) {
    if (!restored_clock_in_step(g.last_sync, master)) {
        g.last_sync = master;
        g.credit = 0;
    }
    g.in_sync = false;
    gsu_set_clock_speed(g);
}

// Bit 6 is set while a ROM buffer fetch is still delayed.
uint16_t gsu_sfr(const Gsu& g) {
    return uint16_t(g.z << 1 | g.cy << 2 | g.s << 3 | g.ov << 4 | g.go << 5 | (g.rom_delay ? 1 : 0) << 6 |
                    g.alt1 << 8 | g.alt2 << 9 | g.b << 12 | g.irq << 15);
}

// The cache window is rotated by cbr and wraps within 512 bytes; with cbr $0010, $3100 reads cache
// byte $10. R0-R15 take two bytes each at $3000-$301F.
uint8_t gsu_read(Gsu& g, uint16_t offset) {
    if (offset >= 0x3100 && offset < 0x3300) return g.cache[(offset - 0x3100 + g.cbr) & 0x1FF];
    if (offset < 0x3020) return register_byte(g.r[(offset >> 1) & 15], offset);
    switch (offset) {
    case 0x3030: return uint8_t(gsu_sfr(g));
    // The high byte is taken before the interrupt flag and line are cleared, so this read reports
    // the flag and acknowledges it.
    case 0x3031: {
        const uint8_t high = uint8_t(gsu_sfr(g) >> 8);
        g.irq = 0;
        g.irq_line = 0;
        return high;
    }
    case 0x3034: return g.pbr;
    case 0x3036: return g.rombr;
    case 0x303B: return g.vcr;
    case 0x303C: return g.rambr;
    case 0x303E: return uint8_t(g.cbr);
    case 0x303F: return uint8_t(g.cbr >> 8);
    default: return 0;
    }
}

void gsu_write(Gsu& g, uint16_t offset, uint8_t value, uint64_t master) {
    if (offset >= 0x3100 && offset < 0x3300) {
        const unsigned index = (offset - 0x3100 + g.cbr) & 0x1FF;
        g.cache[index] = value;
        // A 16-byte line becomes valid only when its last byte is written.
        if ((index & 15) == 15) g.cache_valid |= 1u << (index >> 4);
        return;
    }
    if (offset < 0x3020) {
        uint16_t& reg = g.r[(offset >> 1) & 15];
        reg = (offset & 1) ? uint16_t((reg & 0x00FF) | value << 8) : uint16_t((reg & 0xFF00) | value);
        // Either byte of R14 starts a ROM buffer fetch from rombr:R14 that stays pending for
        // mem_cycles.
        if ((offset & 0x1E) == 0x1C) {
            g.rom_buffer = gsu_rom_byte(g, g.rombr, g.r[14]);
            g.rom_delay = g.mem_cycles;
        }
        if (offset == 0x301F) {
            set_go(g, true, master);
            open_run(g, master);
        }
        return;
    }
    switch (offset) {
    case 0x3030: {
        g.z = value >> 1 & 1;
        g.cy = value >> 2 & 1;
        g.s = value >> 3 & 1;
        g.ov = value >> 4 & 1;
        const bool go = value >> 5 & 1;
        // A log entry opens only when GO goes from 0 to 1, tested before set_go updates g.go.
        if (go && !g.go) open_run(g, master);
        set_go(g, go, master);
        break;
    }
    case 0x3031:
        g.alt1 = value & 1;
        g.alt2 = value >> 1 & 1;
        g.b = value >> 4 & 1;
        g.irq = value >> 7;
        break;
    case 0x3033: g.bramr = value & 1; break;
    case 0x3034:
        g.pbr = value & 0x7F;
        // A new program bank makes every cache line invalid.
        g.cache_valid = 0;
        break;
    case 0x3037: g.cfgr = value & 0xA0; break;
    case 0x3038: g.scbr = value; break;
    case 0x3039:
        g.clsr = value & 1;
        gsu_set_clock_speed(g);
        break;
    case 0x303A: g.scmr = value & 0x3F; break;
    default: break;
    }
}

uint8_t gsu_cpu_ram_read(const Gsu& g, uint32_t offset, uint8_t bus_value) {
    // While the GSU runs with RAN set, the CPU sees the value already on the bus.
    if (g.go && (g.scmr & kGsuScmrRan)) return bus_value;
    return g.ram_mask ? g.ram[offset & g.ram_mask] : 0;
}

uint8_t gsu_cpu_rom_read(const Gsu& g, uint32_t offset) {
    // While the GSU owns ROM the CPU sees a fixed pattern whose interrupt
    // vectors point into work RAM.
    static constexpr uint8_t kPattern[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};
    if (g.go && (g.scmr & kGsuScmrRon)) return kPattern[offset & 15];
    return g.rom[offset & g.rom_mask];
}

void gsu_stop_run(Gsu& g, uint64_t stop_time) {
    // Only an open entry is closed, so a second stop without a new start changes nothing.
    if (!run_log.open) return;
    run_log.entries[(run_log.count - 1) % kGsuRunLogSize].stop = stop_time;
    run_log.open = false;
}

// Copies the newest n entries, oldest first, where n is the smaller of max and the entries still
// held; with count 5 and max 3, slots 2, 3 and 4 are copied.
int gsu_run_log(GsuRunLogEntry* out, int max) {
    const uint64_t kept = run_log.count < kGsuRunLogSize ? run_log.count : kGsuRunLogSize;
    const uint64_t n = uint64_t(max) < kept ? uint64_t(max) : kept;
    for (uint64_t i = 0; i < n; i++) out[i] = run_log.entries[(run_log.count - n + i) % kGsuRunLogSize];
    return int(n);
}

void gsu_run_log_clear() { run_log = RunLog{}; }
