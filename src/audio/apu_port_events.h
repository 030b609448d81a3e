#pragma once
// The APU port event log: a ring of the last 65536 port handshake events on
// both sides, for the state dumps.
#include <cstddef>
#include <cstdint>

enum ApuPortEventKind : uint8_t {
    kApuEventCpuWrite = 4,    // "cpu_wr": the CPU writes a port
    kApuEventSpcRead = 5,     // "spc_rd": the APU reads a changed or rewritten input port
    kApuEventSpcWrite = 6,    // "spc_wr": the APU writes a changed value to an output port
    kApuEventCpuRead = 7,     // "cpu_rd": the CPU reads a changed output port value
    kApuEventCpuApplied = 8,  // "cpu_ap": a CPU write reaches the input ports at once
};

struct ApuPortEvent {
    uint64_t sample;  // S-DSP samples produced so far
    uint32_t frame;   // guest frame counter
    uint16_t scanline;
    uint16_t hclock;  // master cycles into the line
    uint8_t kind;
    uint8_t port;
    uint8_t value;
    uint8_t zero;
};

constexpr uint32_t kApuPortEventCapacity = 65536;

using ApuBeamSource = void (*)(uint16_t* scanline, uint16_t* hclock);

// Where the log reads the beam position from (installed by the scheduler).
void apu_set_beam_source(ApuBeamSource source);
// Records one event (caller holds the audio lock).
void apu_port_event_log(uint64_t sample, uint8_t kind, uint8_t port, uint8_t value);
// Sequence number of the next event; events are numbered from 0.
uint64_t apu_port_event_count();
// Copies the events numbered `after` and later (at most the retained ones,
// at most `max`) into `out`, oldest first; returns how many were copied.
size_t apu_port_events_since(uint64_t after, ApuPortEvent* out, size_t max);
// "cpu_wr", "spc_rd", "spc_wr", "cpu_rd", "cpu_ap", or "?".
const char* apu_port_event_name(uint8_t kind);
// Empties the log (tests).
void apu_port_events_clear();
