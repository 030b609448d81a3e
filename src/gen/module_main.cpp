#include "gen/recomp/funcs.h"

#include <openssl/sha.h>

#include <cstdio>
#include <string>

namespace {

// Rows without bodies are routines whose translations need the game's ROM,
// which this build does not carry; the bridge interprets them.
const EntryRow main_entries[] = {
    {0x008201, {nullptr, nullptr, nullptr, nullptr}, 0},
    {0x0085E6, {nullptr, nullptr, nullptr, nullptr}, 0},
    {0x008612, {nullptr, nullptr, nullptr, nullptr}, 0},
    {0x008631, {nullptr, nullptr, nullptr, nullptr}, 0},
    {0x008656, {nullptr, nullptr, nullptr, nullptr}, 0},
    {0x008678, {I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1}, 0},
    {0x01AC50, {nullptr, nullptr, nullptr, nullptr}, 0},
    {0x01AE7F, {nullptr, nullptr, nullptr, nullptr}, 0},
};

// Body symbols per row and mode, the generated program's listing.
const char* const main_listing =
    "008201:-,-,-,-\n"
    "0085E6:-,-,-,-\n"
    "008612:-,-,-,-\n"
    "008631:-,-,-,-\n"
    "008656:-,-,-,-\n"
    "008678:I_IRQ_M0X0,I_IRQ_M0X1,I_IRQ_M1X0,I_IRQ_M1X1\n"
    "01AC50:-,-,-,-\n"
    "01AE7F:-,-,-,-\n";

const GuardRow main_guards[] = {
    {0xFFFFFFFFu, 0, 0},
};

char program_digest[65];
char generation_digest[65];

void hex_digest(const std::string& text, char out[65]) {
    uint8_t digest[32];
    SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    for (int i = 0; i < 32; i++) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

ProgramModule make_main_module() {
    ProgramModule module = {};
    module.id = "main";
    module.label = "";
    module.entries = main_entries;
    module.entry_count = sizeof main_entries / sizeof main_entries[0];
    module.guards = main_guards;
    module.guard_count = 1;
    module.flags = 0x100000;
    parse_sha256_hex(CORVANE_ROM_SHA256, module.rom_sha256);
    // The digests identify this generated tree in coverage records: the
    // program by its listing, the generation by the listing and its inputs.
    hex_digest(main_listing, program_digest);
    hex_digest(std::string(main_listing) + "rom=" + CORVANE_ROM_SHA256 + " flags=100000", generation_digest);
    module.program_digest = program_digest;
    module.generation_digest = generation_digest;
    return module;
}

}  // namespace

const ProgramModule main_program_module = make_main_module();

namespace {
const bool main_module_registered = register_module(&main_program_module);
}  // namespace
