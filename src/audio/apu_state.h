#pragma once
// Saved-state blocks of the audio unit, little-endian: the unit block (APU
// RAM and the 40 bytes of port and timer registers), the S-DSP block, the
// 15-byte core block, and the synchronisation block that in-memory snapshots
// carry (port queue, anchors, guest-clock state).
#include <cstddef>
#include <cstdint>
#include <vector>

struct Apu;

constexpr size_t kApuUnitStateSize = 65536 + 40;
constexpr size_t kSpcStateSize = 15;

void apu_unit_state_save(const Apu& apu, std::vector<uint8_t>& out);
// Each load returns false (and changes nothing) when `size` is not the block's size.
bool apu_unit_state_load(Apu& apu, const uint8_t* data, size_t size);

size_t dsp_state_size();
void dsp_state_save(const Apu& apu, std::vector<uint8_t>& out);
// keep_ring: leave the sample ring and its positions as they are (snapshot
// loads for rewind and run-ahead, so the host stream is not disturbed).
bool dsp_state_load(Apu& apu, const uint8_t* data, size_t size, bool keep_ring);

void spc_state_save(const Apu& apu, std::vector<uint8_t>& out);
bool spc_state_load(Apu& apu, const uint8_t* data, size_t size);

size_t apu_sync_state_size();
void apu_sync_state_save(const Apu& apu, std::vector<uint8_t>& out);
bool apu_sync_state_load(Apu& apu, const uint8_t* data, size_t size);
