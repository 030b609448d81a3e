#pragma once
// S-DD1: the memory controller that maps up to 8 MiB of ROM through four bank
// registers and decompresses graphics while a DMA channel reads from ROM.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "video/dma.h"

class StateStream;

struct Sdd1Channel {
    uint32_t snooped_source;  // from $43n2-$43n4
    uint16_t snooped_size;    // from $43n5-$43n6
    bool armed;               // the next DMA bytes come from the decompressor
    uint32_t source;
    uint32_t current;         // input address for the next decompression
    uint32_t remaining;       // 1-65536 while armed
    bool decompressed;        // the buffer holds this transfer's output
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t length;
    uint32_t position;
    bool pending;             // enabled in $4800 and $4801 for the CPU read path
};

struct Sdd1 {
    uint8_t dma_enable;       // $4800
    uint8_t decompress_enable;  // $4801
    uint8_t banks[4];         // $4804-$4807, stored & $8F
    const uint8_t* rom;
    uint32_t rom_size;
    Sdd1Channel channels[8];
    Sdd1DmaLink link;         // what the DMA controller calls on this board
};

Sdd1* sdd1_create(const uint8_t* rom, uint32_t rom_size);
void sdd1_destroy(Sdd1* chip);
void sdd1_reset(Sdd1& chip);

// $4800-$4807 (addresses with bit 3 set are ignored).
uint8_t sdd1_read(const Sdd1& chip, uint16_t address);
void sdd1_write(Sdd1& chip, uint16_t address, uint8_t value);
// A CPU write to $4300-$437F.
void sdd1_snoop(Sdd1& chip, uint16_t address, uint8_t value);

// The DMA controller's view.
void sdd1_arm(Sdd1& chip, int channel, uint32_t source, uint16_t size);
bool sdd1_is_armed(const Sdd1& chip, int channel);
uint8_t sdd1_dma_byte(Sdd1& chip, int channel);

// Linear ROM offset of a bank $C0-$FF address through the bank registers.
inline uint32_t sdd1_linear_offset(const Sdd1& chip, uint32_t address) {
    return uint32_t(chip.banks[(address >> 20) & 3] & 0x0F) << 20 | (address & 0xFFFFF);
}
// The ROM byte behind a bank $C0-$FF address; 0 past the ROM.
uint8_t sdd1_rom_read(const Sdd1& chip, uint32_t address);
// The ROM byte behind banks $C0-$FF (through the bank registers, null past the
// ROM) and offsets $8000-$FFFF of the system banks (LoROM with the $4805/$4807
// bit 7 folds); null elsewhere.
const uint8_t* sdd1_rom_pointer(const Sdd1& chip, uint8_t bank, uint16_t offset);
// A CPU read of banks $C0-$FF at $8000-$FFFF that the decompressor answers;
// false when it does not, and the plain ROM read applies.
bool sdd1_cpu_read(Sdd1& chip, uint32_t address, uint8_t& value);

// Decompresses `length` bytes from `address` (banks $C0-$FF, through the bank
// registers) into `out`; returns the input address after the last byte used.
uint32_t sdd1_decompress(const Sdd1& chip, uint32_t address, uint8_t* out, uint32_t length);

// Entry i of the run-count table used by the Golomb code reader.
uint8_t sdd1_run_count(uint8_t codeword_prefix);

// Save-state block: $4800, $4801, $4804-$4807, then per channel the armed flag,
// source, current address, remaining count and decompressed flag.
void sdd1_state(Sdd1& chip, StateStream& stream);
constexpr size_t kSdd1StateSize = 6 + 8 * (1 + 4 + 4 + 4 + 1);
