/*
 * Builds the global table of accepted ROM dumps from a title descriptor and decodes the title's
 * own digest into bytes. build_rom_identities copies the descriptor's list, appends an entry for
 * the title's SHA-256 when no entry carries it, and fills in the name, the help text and the
 * decoded fields. The appended entry's label lives in own_identity_label, so each call overwrites
 * it.
 */
#include "report/rom_identity.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "gen/title_descriptor.h"

RomIdentities g_rom_identities = {{}, "", "This game", kDefaultRomHelpText, {}};

namespace {

// Storage for the label of the appended entry; the entries point into it.
std::string own_identity_label;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool decode_hex(const char* text, uint8_t* out, int size) {
    // The length check rejects extra or missing digits before any byte is written; "0aFF" with
    // size 2 gives {0x0A, 0xFF}.
    if (!text || strlen(text) != size_t(size) * 2) return false;
    for (int i = 0; i < size; i++) {
        const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = uint8_t(high << 4 | low);
    }
    return true;
}

DecodedRomIdentity decode_rom_identity(const char* sha256_hex, const char* crc32_hex) {
    DecodedRomIdentity decoded = {};
    decoded.sha256_present = decode_hex(sha256_hex, decoded.sha256, 32);
    // A failed decode can leave its first bytes written, so the digest is zeroed whenever it is
    // absent.
    if (!decoded.sha256_present) memset(decoded.sha256, 0, sizeof decoded.sha256);
    uint8_t crc[4];
    decoded.crc32_present = decode_hex(crc32_hex, crc, 4);
    // The hex is read big-endian: "1A2B3C4D" becomes 0x1A2B3C4D.
    decoded.crc32 = decoded.crc32_present ? uint32_t(crc[0]) << 24 | crc[1] << 16 | crc[2] << 8 | crc[3] : 0;
    return decoded;
}

void build_rom_identities(const TitleDescriptor& title) {
    RomIdentities& ids = g_rom_identities;
    ids.known_dumps.clear();
    for (int i = 0; title.identity_list && i < title.identity_count; i++) ids.known_dumps.push_back(title.identity_list[i]);

    const char* own = title.rom_sha256;
    if (own && strlen(own) == 64) {
        bool listed = false;
        for (const RomIdentity& entry : ids.known_dumps)
            if (entry.sha256 && strcasecmp(entry.sha256, own) == 0) listed = true;
        if (!listed) {
            own_identity_label = title.display_name ? title.display_name : "";
            if (title.region) own_identity_label += std::string(" (") + title.region + ")";
            // The title's rom_id fills the crc32 slot, and the same rom_id is decoded as the
            // CRC-32 below.
            ids.known_dumps.push_back({own_identity_label.c_str(), own, nullptr, title.rom_id, nullptr});
        }
    }
    ids.expected_sha256 = own ? own : "";
    ids.game_name = title.display_name && *title.display_name ? title.display_name : "This game";
    ids.help_text = title.rom_hint ? title.rom_hint : kDefaultRomHelpText;
    ids.decoded = decode_rom_identity(title.rom_sha256, title.rom_id);
}
