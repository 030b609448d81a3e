#pragma once
// The code generator: from a ROM (decoded through its board's mapping) and
// what coverage captures saw run on the interpreter floor, it writes a
// program module in C++: one compiled body per routine and width mode, the
// sorted entry table, the RAM-guard table and the module record gated by the
// ROM's SHA-256. The same inputs always give the same bytes.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct Cartridge;

// What the captures tell, by 24-bit address; masks hold one bit per width
// mode index (flag_m * 2 + flag_x).
struct CaptureFacts {
    std::map<uint32_t, uint8_t> entries;                     // routine entries: calls and fallbacks that reached the interpreter
    std::map<uint32_t, uint8_t> executed;                    // instructions the interpreter ran, with their modes
    std::map<uint32_t, std::vector<uint32_t>> jump_targets;  // indirect jump sites and the targets they reached
};

struct GeneratedFile {
    std::string name;
    std::string text;
};

struct GeneratedModule {
    std::string id;
    std::vector<GeneratedFile> files;
    uint32_t entry_count = 0;
    uint32_t body_count = 0;
};

// One decoded instruction's size, for a width mode (M and X flags).
int instruction_length(uint8_t opcode, bool m8, bool x8);

GeneratedModule generate_module(const Cartridge& cart, const uint8_t rom_sha256[32], const CaptureFacts& facts);
