#pragma once
// Reads a whole ROM file into memory; files over 128 MiB count as failed reads.
#include <cstdint>
#include <vector>

enum RomReadStatus {
    kRomReadOk,
    kRomReadCannotOpen,
    kRomReadFailed,
    kRomReadEmpty,
};

RomReadStatus read_rom_file(const char* path, std::vector<uint8_t>& bytes);
