#pragma once
// The cartridge: finds the internal header, decides the board type, pads the
// ROM, sizes battery RAM and answers the bus outside work RAM and I/O.
#include <cstddef>
#include <cstdint>

struct Machine;
class StateStream;

enum BoardType : uint8_t {
    kBoardUnknown = 0,
    kBoardLoRom = 1,
    kBoardHiRom = 2,
    kBoardSuperFx = 3,
    kBoardCx4 = 4,
    kBoardDsp1 = 5,
    kBoardDsp1HiRom = 6,
    kBoardSa1 = 7,
    kBoardSdd1 = 8,
};

// Header candidates, as file offsets of the 32-byte header.
constexpr size_t kHeaderLoRom = 0x7FC0;
constexpr size_t kHeaderLoRomCopier = 0x81C0;
constexpr size_t kHeaderHiRom = 0xFFC0;
constexpr size_t kHeaderHiRomCopier = 0x101C0;
constexpr size_t kCopierHeaderSize = 512;

// Files above this are refused before any buffer is sized from them.
constexpr size_t kMaxRomFileSize = 64u << 20;
// Header RAM size codes can claim up to 2 TiB; no board addresses more than this.
constexpr uint32_t kMaxSramSize = 1u << 20;

// "unknown", "lorom", ... ; "unknown" for values above 8.
const char* board_type_name(int board_type);

struct CartHeader {
    uint8_t kind;            // 1 plain, 2 with sub-type byte, 3 extended
    char name[22];           // 21 characters, NUL terminated
    uint8_t map_hi, map_lo;
    uint8_t chips_hi, chips_lo;
    uint64_t rom_size, ram_size;  // as declared: 1024 << (code & 31)
    uint8_t region, maker, version;
    uint16_t complement, checksum;
    char maker_code[3], game_code[5];
    uint64_t flash_size, exp_ram_size;
    uint8_t special_version;
    uint8_t sub_type;
    uint8_t pal;
    uint8_t map_guess;       // 1 LoROM, 2 HiROM
    int16_t score;
};

struct Cartridge {
    Machine* machine;
    uint8_t board_type;
    uint8_t* rom;
    uint32_t rom_size;        // a power of two, at least 32768
    uint32_t file_rom_size;   // image length before padding, copier header removed
    uint8_t* sram;
    uint32_t sram_size;
    const uint64_t* guest_clock;
    uint32_t last_cpu_address;
    bool copier_header_stripped;
    CartHeader header;        // the chosen header
    uint8_t pal;
    void* coprocessor;        // at most one coprocessor model, owned
};

Cartridge* cartridge_create(Machine* machine);
void cartridge_destroy(Cartridge* cart);
// Scores the header candidate at file offset `pos`.
CartHeader score_header(const uint8_t* data, size_t size, size_t pos);
// Offset of the winning candidate among those the file is large enough for.
size_t choose_header_position(const uint8_t* data, size_t size);
// Board type for a chosen header, or -1 after printing why the board is refused.
int detect_board_type(const CartHeader& header);
// Battery RAM bytes the board gets (0: none).
uint32_t battery_ram_size(int board_type, const CartHeader& header);
// Loads into machine.cart; false when the machine has no cartridge or the image is refused.
bool load_cartridge(Machine& machine, const uint8_t* bytes, size_t size);
// Loads into a cartridge that may have no machine (tools, tests). A refused
// image leaves the cartridge empty: board unknown, no ROM, no battery RAM.
bool load_cartridge(Cartridge& cart, const uint8_t* bytes, size_t size);
uint8_t cart_read(Cartridge& cart, uint8_t bank, uint16_t offset);
void cart_write(Cartridge& cart, uint8_t bank, uint16_t offset, uint8_t value);
const uint8_t* rom_byte_pointer(const Cartridge& cart, uint8_t bank, uint16_t offset);
void run_coprocessor_to(Cartridge& cart, uint64_t guest_master_clock);
void reset_cartridge(Cartridge& cart);
// The ROM file's path, for chips whose firmware may sit beside it; set before loading.
void set_coprocessor_rom_path(const char* rom_path);
// The board's coprocessor asserts the CPU's IRQ line (the Cx4 at a program's
// end, the SuperFX at STOP, the SA-1's IRQ to the SNES).
bool coprocessor_irq(const Cartridge& cart);
// A write to the DMA registers $4300-$437F (`low` = address & $7F), which the
// S-DD1 keeps its own copy of.
void cart_snoop_dma_register(Cartridge& cart, uint8_t low, uint8_t value);
// The machine state was just replaced (a state load, a rewind, a run-ahead
// rollback), every block back in place: the board's coprocessor takes
// `master_clock` as the machine's time from here on. A chip clock restored
// within a frame of it keeps its phase; any other continues from it owing
// nothing.
void resync_coprocessor_clock(Cartridge& cart, uint64_t master_clock);
// The coprocessor blocks of a snapshot, each a no-op on boards without that
// chip. A load restores the chip's clock mark as saved, in whatever order the
// guest clock comes back; resync_coprocessor_clock then puts it in step.
bool cart_has_dsp1(const Cartridge& cart);
void cart_superfx_state(Cartridge& cart, StateStream& stream);
void cart_cx4_state(Cartridge& cart, StateStream& stream);
void cart_dsp1_state(Cartridge& cart, StateStream& stream);
void cart_sdd1_state(Cartridge& cart, StateStream& stream);
void cart_sa1_state(Cartridge& cart, StateStream& stream);
// Why the loaded board cannot run (its chip's firmware is missing), or null.
const char* coprocessor_setup_error(const Cartridge& cart);
