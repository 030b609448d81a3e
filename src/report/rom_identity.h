#pragma once
// Identities of accepted ROM dumps: the descriptor's known-dump table plus the
// title's own digest, and the decoded form the launcher compares against.
#include <cstdint>
#include <vector>

struct TitleDescriptor;

// One known dump. Any field may be null or empty.
struct RomIdentity {
    const char* display_name;
    const char* sha256;   // hex
    const char* sha1;     // hex
    const char* crc32;    // hex
    const char* note;
};

constexpr const char* kDefaultRomHelpText =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; "
    "renaming a file does not change which dump it is.";

// The title's identity decoded from hex; a field is absent when its text is
// missing, of the wrong length or not all hexadecimal digits.
struct DecodedRomIdentity {
    bool sha256_present;
    uint8_t sha256[32];
    bool crc32_present;
    uint32_t crc32;
};

// The known dumps the verifier compares against, built once at start-up.
struct RomIdentities {
    std::vector<RomIdentity> known_dumps;
    const char* expected_sha256;   // "" when the title has no identity of its own
    const char* game_name;         // display_name, or "This game" when empty
    const char* help_text;
    DecodedRomIdentity decoded;
};

extern RomIdentities g_rom_identities;

// Copies the descriptor's identity list and appends the title's own digest
// (labelled "<display_name> (<region>)") when no entry carries it; decodes the
// identity for the launcher.
void build_rom_identities(const TitleDescriptor& title);

// Decodes exactly 2 * size hex digits (either case) into `out`.
bool decode_hex(const char* text, uint8_t* out, int size);
DecodedRomIdentity decode_rom_identity(const char* sha256_hex, const char* crc32_hex);
