#pragma once
// DMA controller: the $4300-$437F channel registers, general DMA and HDMA.
#include <cstddef>
#include <cstdint>

struct Machine;
class StateStream;

struct DmaChannel {
    uint8_t mode;        // transfer pattern 0-7
    bool fixed;          // A-bus address does not move
    bool dec;            // A-bus address counts down
    bool spareBit;
    bool indirect;       // HDMA table holds pointers
    bool fromB;          // general DMA B-bus to A-bus
    uint8_t bAdr;        // $21xx
    uint16_t aAdr;       // A-bus address; HDMA table start
    uint8_t aBank;
    uint16_t size;       // byte count (0 = 65536); indirect HDMA data address
    uint8_t indBank;
    uint16_t hdmaAdr;    // HDMA table position
    uint8_t lineCount;   // bit 7 = repeat
    uint8_t spareByte;
    bool dmaArmed;
    bool hdmaActive;
    bool hdmaXfer;
    bool hdmaEnded;
    uint8_t unitPos;     // 0-3 within the mode's B-address pattern
};

// The S-DD1 hand-off: the decompressor installs this on S-DD1 boards; without
// it every channel reads the A-bus.
struct Sdd1DmaLink {
    void* chip;
    void (*arm)(void* chip, int channel, uint32_t source, uint16_t size);
    bool (*is_armed)(void* chip, int channel);
    uint8_t (*dma_byte)(void* chip, int channel);
    uint8_t (*read_register)(void* chip, uint16_t address);   // $4800-$4807, for diagnostics
};

struct Dma {
    Machine* machine;
    uint8_t hdmaInitPending;  // bit n: channel n switched on, table start not loaded yet
    DmaChannel channels[8];
    uint32_t residual;        // drained between bytes; saved, never changes what moves
    bool dmaBusy;
    const Sdd1DmaLink* sdd1;  // set on S-DD1 boards only
};

// The DMA unit's A-bus does not reach the B-bus ($2100-$21FF) or the CPU and DMA
// registers ($4000-$43FF) of the system banks: such transfers neither restart
// DMA from inside itself nor rewrite a running channel.
inline bool dma_a_bus_unreachable(uint8_t bank, uint16_t offset) {
    return !(bank & 0x40) && ((offset & 0xFF00) == 0x2100 || (offset & 0xFC00) == 0x4000);
}

// B-address offsets of each mode and the bytes one HDMA line moves.
extern const uint8_t kDmaPattern[8][4];
extern const uint8_t kHdmaUnitBytes[8];

Dma* dma_create(Machine* machine);
void dma_destroy(Dma* dma);
void dma_reset(Dma& dma);
uint8_t dma_read_register(Dma& dma, uint8_t low);   // low = address & $7F
// $43xC-$43xE: no register answers there; a CPU read finds the open bus.
inline bool dma_register_unused(uint8_t low) { return (low & 15) >= 0xC && (low & 15) <= 0xE; }
void dma_write_register(Dma& dma, uint8_t low, uint8_t value);
// Master cycles a $420B write of `channels` costs.
uint64_t dma_general_cost(const Dma& dma, uint8_t channels);
// HDMA takes a channel back at its next transfer on it: the next line while its
// table runs, the frame's table restart otherwise. A general DMA on that
// channel ends there: its byte count is cut to what fits before, and a channel
// with no time left drops out of the returned set.
uint8_t dma_cut_for_hdma(Dma& dma, uint8_t channels);
// $420B after the cost was charged: runs the channels to completion.
void dma_start_general(Machine& machine, uint8_t channels);
// $420C.
void hdma_set_enable(Dma& dma, uint8_t value);
void hdma_frame_start(Machine& machine);
void hdma_line_step(Machine& machine);
// Moves the bytes of the next line step and puts every channel back as it was.
void hdma_first_line_preview(Machine& machine);

// Save-state block: eight 26-byte channel records, then the residual counter and
// `dmaBusy` (legacy files carry a 216-byte form). `hdmaInitPending` is not in it.
constexpr size_t kDmaChannelStateSize = 26;
constexpr size_t kDmaStateSize = 222;
constexpr size_t kDmaLegacyStateSize = 216;
// `block_size` is kDmaStateSize or kDmaLegacyStateSize; loading a legacy block
// also clears `hdmaInitPending`.
void dma_state(StateStream& stream, Dma& dma, size_t block_size);
uint8_t hdma_init_pending(const Dma& dma);
void hdma_set_init_pending(Dma& dma, uint8_t value);
