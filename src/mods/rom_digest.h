#pragma once
// The ROM identity the mods subsystem works with: digests of the image with a
// 512-byte copier header skipped (when the file is longer than 511 bytes and
// its size mod 32768 is 512).
#include <cstdint>
#include <string>
#include <vector>

#include "report/rom_identity.h"

constexpr uint64_t kModRomMaxBytes = 67108864;

// SHA-256 as 64 lower-case hex digits; false with "Cannot read ROM" when the
// file cannot be read.
bool normalized_rom_sha256(const std::string& path, std::string& sha256, std::string& error);

// For a build that carries no digest of the game: the title id ("corvane-"
// and the CRC-32 in upper-case hex, as the ROM verifier prints it) and the
// SHA-256 of the ROM being loaded.
bool mods_identity_from_rom(const std::string& path, std::string& game_id, std::string& sha256,
                            std::string& error);

// The accepted dumps that explain a wrong ROM in a resource's status.
struct ModRomCatalog {
    std::vector<RomIdentity> entries;
    uint64_t generation = 0;   // raised by every set
};
extern ModRomCatalog g_mod_rom_catalog;
