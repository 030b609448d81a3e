/*
 * Keeps a ring of the most recent 65536 APU port events, in which new events overwrite the oldest.
 * A running count numbers every event. Each event is stamped with the S-DSP sample count, the
 * guest frame counter and, when a beam source is installed, the scanline and hclock. Readers copy
 * events out by sequence number.
 */
#include "audio/apu_port_events.h"

#include "audio/apu_sync.h"

namespace {

ApuPortEvent g_events[kApuPortEventCapacity];
uint64_t g_event_count;
ApuBeamSource g_beam_source;

}  // namespace

void apu_set_beam_source(ApuBeamSource source) { g_beam_source = source; }

void apu_port_event_log(uint64_t sample, uint8_t kind, uint8_t port, uint8_t value) {
    // The slot is the count modulo the capacity, so event 65537 overwrites event 1 in slot 1.
    ApuPortEvent& e = g_events[g_event_count % kApuPortEventCapacity];
    e.sample = sample;
    e.frame = apu_guest_frame_counter();
    // Both stay 0 when no beam source is installed.
    e.scanline = 0;
    e.hclock = 0;
    if (g_beam_source) g_beam_source(&e.scanline, &e.hclock);
    e.kind = kind;
    e.port = port;
    e.value = value;
    e.zero = 0;
    g_event_count++;
}

uint64_t apu_port_event_count() { return g_event_count; }

size_t apu_port_events_since(uint64_t after, ApuPortEvent* out, size_t max) {
    // Starts at the oldest retained event: after 70000 events, numbers below 4464 are gone, so a
    // request from 100 starts at 4464.
    uint64_t first = g_event_count > kApuPortEventCapacity ? g_event_count - kApuPortEventCapacity : 0;
    if (after > first) first = after;
    size_t n = 0;
    for (uint64_t seq = first; seq < g_event_count && n < max; seq++)
        out[n++] = g_events[seq % kApuPortEventCapacity];
    return n;
}

const char* apu_port_event_name(uint8_t kind) {
    switch (kind) {
    case kApuEventCpuWrite: return "cpu_wr";
    case kApuEventSpcRead: return "spc_rd";
    case kApuEventSpcWrite: return "spc_wr";
    case kApuEventCpuRead: return "cpu_rd";
    case kApuEventCpuApplied: return "cpu_ap";
    default: return "?";
    }
}

// Only the count is reset; the old entries stay in memory but cannot be read, because readers stop
// below the count.
void apu_port_events_clear() { g_event_count = 0; }
