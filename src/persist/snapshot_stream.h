#pragma once
// The snapshot stream: the magic, the version, then every block of the
// machine in its fixed order. Each block is one routine of its owner that
// serves saving and loading alike, called here in stream order, so a chip's
// block is one more call in its place.
#include <cstddef>
#include <cstdint>

class StateStream;
struct Cartridge;
struct Machine;

constexpr uint32_t kOldestStateVersion = 6;
constexpr size_t kStreamHeaderSize = 8;

// "SLP1" on DSP-1 boards, "SLTR" on every other.
const char* state_magic(const Cartridge& cart);

struct StreamLayout {
    bool legacy_dma = false;  // older files: the 216-byte DMA block and the 40-byte I/O block
    bool keep_ring = false;   // a load leaves the S-DSP's sample ring as it is
};

// The blocks after the magic and the version, at state_format_version(),
// the title's own state last. Returns whether the stream carries exact
// resumption: the CPU state, the main thread's resume point and every clock,
// which a state written by this program always does.
bool machine_blocks(StateStream& stream, Machine& machine, const StreamLayout& layout);

// Whether a stream of `version` (all of it, header included) uses the
// 216-byte DMA block: the "PPU0" tag stands 216 bytes into that block.
bool stream_has_legacy_dma(const uint8_t* stream, size_t length, uint32_t version);
