#pragma once
// Cx4: the Hitachi HG51B169 core running the game's program out of cartridge
// ROM through two 256-instruction cache pages at 20 MHz, with its 3 KiB RAM,
// register window, DMA and 1024-entry data ROM.
#include <cstddef>
#include <cstdint>

class StateStream;

constexpr uint32_t kCx4RamSize = 3072;
constexpr uint32_t kCx4DataRomEntries = 1024;
constexpr uint64_t kCx4MasterHz = 21477272;
constexpr uint64_t kCx4ClockHz = 20000000;

struct Cx4CacheSlot {
    uint16_t words[256];
    uint16_t page;    // program page held
    bool valid;
};

struct Cx4Return {
    uint16_t page;
    uint16_t pc;
};

// What the core's next step does besides running instructions.
enum Cx4BusOp : uint8_t { kCx4BusNone, kCx4BusRead, kCx4BusWrite };

struct Cx4 {
    Cx4CacheSlot cache[2];
    uint8_t slot;             // cache slot running
    uint32_t data_rom[kCx4DataRomEntries];
    bool data_rom_ready;
    uint8_t ram[kCx4RamSize];

    // Core registers.
    uint32_t r[16];
    uint32_t a;
    uint64_t mul;             // 48-bit product
    uint32_t mdr;             // external bus data
    uint32_t rom_data;        // data ROM read result
    uint32_t ram_data;        // internal RAM bytes gathered or to scatter
    uint32_t mar;             // external bus address
    uint32_t dpr;             // internal RAM base
    uint16_t pc;              // 0-255 within the page
    uint16_t page;            // program page running
    uint16_t p;               // page register for far jumps and calls
    uint32_t program_base;    // ROM address of page 0
    Cx4Return stack[8];
    uint8_t sp;
    bool z, n, c, v;

    // Register window.
    uint32_t dma_source;
    uint16_t dma_length;
    uint32_t dma_dest;
    uint8_t cache_select;
    uint8_t cache_lock;       // bit k locks slot k
    uint16_t window_page;     // $7F4D-$7F4E
    uint8_t window_pc;        // $7F4F
    uint8_t ram_wait, rom_wait;
    uint8_t irq_control;      // bit 0 masks the end-of-program IRQ
    uint8_t r7f52;
    uint8_t vectors[32];

    bool irq;
    bool halted;
    bool suspended;
    uint32_t suspend_left;    // 0 with `suspended`: until resumed

    // Work in progress.
    uint16_t cache_load_left;  // words still to load into `cache_load_slot`
    uint8_t cache_load_slot;
    uint32_t dma_left;
    uint8_t bus_left;          // cycles until the pending bus access completes
    uint8_t bus_op;            // Cx4BusOp

    int64_t owed;
    uint32_t remainder;
    uint64_t last_sync;
    bool busy;

    const uint8_t* rom;
    uint32_t rom_size;
    uint8_t* sram;
    uint32_t sram_size;
};

Cx4* cx4_create(const uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void cx4_destroy(Cx4* chip);
// Everything cleared, halted, wait states 3; the clock starts at `now`.
void cx4_reset(Cx4& chip, uint64_t now);

// Computes the data ROM and cross-checks it against a cx4.rom when one is found.
bool cx4_load_firmware(Cx4& chip, const char* rom_path);
// The data ROM from its closed forms.
void cx4_compute_data_rom(uint32_t table[kCx4DataRomEntries]);
// Compares with a 3072-byte dump; the file's values win on a mismatch.
bool cx4_cross_check_file(Cx4& chip, const char* path);

// $6000-$7FFF of banks $00-$3F/$80-$BF (address bit 12 ignored).
uint8_t cx4_read(Cx4& chip, uint16_t address);
void cx4_write(Cx4& chip, uint16_t address, uint8_t value);
// While a cache load, DMA or bus wait is in progress the CPU's vector reads
// ($00/$80:FFC0-FFFF) see the window's $7F40-$7F7F instead of ROM.
bool cx4_vectors_overridden(const Cx4& chip);
inline bool cx4_irq(const Cx4& chip) { return chip.irq; }
uint8_t cx4_status(const Cx4& chip);

void cx4_sync(Cx4& chip, uint64_t now);
// Runs steps until `cycles` Cx4 cycles are spent or the core idles.
void cx4_run(Cx4& chip, int64_t cycles);

// The core's external bus: cartridge ROM (LoROM), battery RAM and its own window.
uint8_t cx4_bus_read(Cx4& chip, uint32_t address);
void cx4_bus_write(Cx4& chip, uint32_t address, uint8_t value);

// Save-state block in eight transfers: cache words, RAM, core registers,
// window registers and flags (with the clock mark), call stack, IRQ line,
// owed cycles, remainder. Indices are masked and owed cycles bounded on load.
void cx4_state(Cx4& chip, StateStream& stream);
// After a restored state: the clock mark is kept when it lies within a frame of
// `now`, else the chip continues from `now` owing nothing.
void cx4_resync(Cx4& chip, uint64_t now);
constexpr size_t kCx4StateSize = 1024 + 3072 + 112 + 84 + 32 + 1 + 8 + 4;
