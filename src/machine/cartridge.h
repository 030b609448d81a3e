#pragma once
// The cartridge: finds the internal header, decides the board type, pads the
// ROM, sizes battery RAM and answers the bus outside work RAM and I/O.
#include <cstddef>
#include <cstdint>

struct Machine;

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

// "unknown", "lorom", ... ; "unknown" for values above 8.
const char* board_type_name(int board_type);

struct CartHeader {
    uint8_t kind;            // 1 plain, 2 with sub-type byte, 3 extended
    char name[22];           // 21 characters, NUL terminated
    uint8_t map_hi, map_lo;
    uint8_t chips_hi, chips_lo;
    uint32_t rom_size, ram_size;
    uint8_t region, maker, version;
    uint16_t complement, checksum;
    char maker_code[3], game_code[5];
    uint32_t flash_size, exp_ram_size;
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
bool load_cartridge(Machine& machine, const uint8_t* bytes, size_t size);
uint8_t cart_read(Cartridge& cart, uint8_t bank, uint16_t offset);
void cart_write(Cartridge& cart, uint8_t bank, uint16_t offset, uint8_t value);
const uint8_t* rom_byte_pointer(const Cartridge& cart, uint8_t bank, uint16_t offset);
void run_coprocessor_to(Cartridge& cart, uint64_t guest_master_clock);
void reset_cartridge(Cartridge& cart);
