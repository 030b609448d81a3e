#pragma once
// Judges whether a file is the title's ROM: hashes with any copier header
// stripped, known-dump and expected-digest comparison, archive recognition
// and a readable description of the cartridge header.
#include <cstddef>
#include <cstdint>
#include <string>

#include "report/rom_identity.h"

enum RomVerdict : int {
    kRomVerified = 0,
    kRomWrongDump = 1,
    kRomNotRecognised = 2,
    kRomArchive = 3,
    kRomUnreadable = 4,
};

struct RomVerifyResult {
    int verdict;
    const char* archive_kind;   // "ZIP", "gzip", "7-Zip", "RAR" or null
    int known_dump_index;       // -1 when none matched
    char sha256[65];            // lower-case hex
    char sha1[41];              // lower-case hex
    char crc32[9];              // "%08X"
};

// Messages are cut to this many characters.
constexpr size_t kRomMessageMax = 1535;

// The verdict's caption: "ROM verified", "Wrong ROM", ...; any other value
// reads "ROM verified".
const char* rom_verdict_name(int verdict);

// An empty `game_name` selects the launcher's short messages. `message`
// receives the explanation (empty for a verified file).
RomVerifyResult verify_rom(const char* path, const RomIdentity* known_dumps, int known_count,
                           const char* expected_sha256, const char* game_name, const char* help_text,
                           std::string* message);
RomVerifyResult verify_rom_bytes(const uint8_t* bytes, size_t length, const RomIdentity* known_dumps,
                                 int known_count, const char* expected_sha256, const char* game_name,
                                 const char* help_text, std::string* message);

// One sentence about the cartridge header, or "" when no plausible header is
// found.
std::string rom_header_summary(const uint8_t* bytes, size_t length, bool long_form);

// The 16-bit SNES checksum: the largest power-of-two prefix plus the rest
// mirrored up to that size.
uint16_t snes_checksum(const uint8_t* bytes, size_t length);
