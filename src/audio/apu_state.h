#pragma once
// Saved-state blocks of the audio unit, each one routine that lists its fields
// once for both directions: the unit block (APU RAM and the 40 bytes of port
// and timer registers), the S-DSP block, the 15-byte core block, and the
// synchronisation blocks (port queue and anchors, the guest-clock state) that
// exact resumption needs.
#include <cstddef>
#include <cstdint>

class StateStream;
struct Apu;
struct ApuGuestClock;

constexpr size_t kApuUnitStateSize = 65536 + 40;
constexpr size_t kDspStateSize = 33664;
constexpr size_t kSpcStateSize = 15;

void apu_unit_state(StateStream& stream, Apu& apu);
// keep_ring: a load leaves the sample ring and its positions as they are
// (run-ahead's rollback, so the host stream is not disturbed).
void dsp_state(StateStream& stream, Apu& apu, bool keep_ring);
void spc_state(StateStream& stream, Apu& apu);
// The port queue's indices and its pending writes (10 bytes each), then the
// APU cycle count and the anchors. A load fails on an impossible queue.
void apu_sync_state(StateStream& stream, Apu& apu);
// The frame-relative flag is the host's choice, not the machine's: it only
// travels when `with_mode` is set (in-memory snapshots of this process).
void apu_guest_clock_state(StateStream& stream, ApuGuestClock& clock, bool with_mode);
