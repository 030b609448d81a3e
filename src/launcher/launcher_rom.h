#pragma once
// The ROM the launcher offers when it opens, and the check of a chosen file.
#include <cstddef>
#include <string>

struct TitleDescriptor;
struct RomIdentities;

// The hint, else the first line of rom.cfg, looked for as given and behind
// the search prefixes (with the .sfc/.smc/.SMC forms of its extension); when
// neither is usable, the file names the title is known by, then "rom.sfc" and
// "rom.smc". False (and `out` empty) when nothing is found.
bool find_launcher_rom(const char* hint, const TitleDescriptor& title, char* out, size_t size);

// The status line under the ROM field: the verifier's verdict on `path`.
struct RomStatus {
    bool verified = false;
    std::string line;          // "ROM detectada y verificada: ... [OK]" or the warning
    std::string explanation;   // the verifier's explanation when not verified
};
RomStatus check_launcher_rom(const char* path, const RomIdentities& identities);
