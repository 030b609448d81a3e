// The GSU's block in save states: registers, cache, buffers, pixel caches and
// clock, 696 bytes. Every loaded index is masked to what it addresses.
#include "coproc/superfx/gsu.h"
#include "coproc/superfx/gsu_bus.h"

#include <algorithm>
#include <initializer_list>

#include "coproc/restored_clock.h"
#include "persist/state_stream.h"

namespace {

constexpr size_t kFieldBytes = 627;

void pixel_cache_state(GsuPixelCache& cache, StateStream& stream) {
    stream.transfer(cache.color, sizeof cache.color);
    stream.u8(cache.written);
    stream.u8(cache.column);
    stream.u8(cache.row);
}

}  // namespace

void gsu_state(Gsu& g, StateStream& stream) {
    for (uint16_t& reg : g.r) stream.u16(reg);
    for (uint8_t* flag : {&g.z, &g.cy, &g.s, &g.ov, &g.go, &g.alt1, &g.alt2, &g.b, &g.irq}) stream.flag(*flag);
    for (uint8_t* reg : {&g.pbr, &g.rombr, &g.rambr, &g.scbr, &g.scmr, &g.cfgr, &g.clsr, &g.bramr, &g.vcr, &g.por, &g.colr})
        stream.u8(*reg);
    stream.u16(g.cbr);
    stream.transfer(g.cache, sizeof g.cache);
    stream.u32(g.cache_valid);
    stream.u8(g.pipe);
    stream.u8(g.sreg);
    stream.u8(g.dreg);
    stream.u8(g.rom_buffer);
    stream.u16(g.rom_delay);
    stream.u16(g.ram_delay);
    stream.u16(g.last_ram_address);
    pixel_cache_state(g.primary, stream);
    pixel_cache_state(g.secondary, stream);
    stream.i64(g.credit);
    stream.u64(g.last_sync);
    stream.flag(g.irq_line);
    stream.u64(g.steps);
    // Reserved: keeps the block at its fixed size.
    stream.pad(kGsuStateBytes - kFieldBytes);
    if (!stream.loading()) return;
    g.pbr &= 0x7F;
    g.rombr &= 0x7F;
    g.rambr &= 1;
    g.scmr &= 0x3F;
    g.cfgr &= 0xA0;
    g.clsr &= 1;
    g.bramr &= 1;
    g.por &= 0x1F;
    g.sreg &= 15;
    g.dreg &= 15;
    g.cbr &= 0xFFF0;
    g.rom_delay = g.rom_delay > 6 ? 6 : g.rom_delay;
    g.ram_delay = g.ram_delay > 6 ? 6 : g.ram_delay;
    g.credit = std::clamp(g.credit, -int64_t(kRestoredClockSlack), int64_t(kRestoredClockSlack));
    // The caller brings the clock into step with the machine's (gsu_resync).
    gsu_set_clock_speed(g);
}
