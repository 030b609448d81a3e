#pragma once
// Program modules: generated sets of compiled bodies for one ROM, with their
// entry and RAM-guard tables, and the registry of variants that mod packages offer.
#include <cstddef>
#include <cstdint>

struct GuestCpu;

// A compiled body: runs on the guest CPU state and returns a result code
// (0 return, k >= 1 unwind k native frames, kYieldCode yield).
using CompiledBody = int (*)(GuestCpu& cpu);

struct EntryRow {
    uint32_t address;       // 24-bit guest address
    CompiledBody body[4];   // by mode index flag_m * 2 + flag_x; null: no variant
    uint8_t inline_len;     // inline operand bytes after a call to this entry
};

struct GuardRow {
    uint32_t address;
    uint32_t length;
    uint32_t fnv;           // FNV-1a of the guest bytes when the body was generated
};

struct ProgramModule {
    const char* id;
    const char* label;
    const EntryRow* entries;   // sorted by address
    uint32_t entry_count;
    const GuardRow* guards;    // sorted by address
    uint32_t guard_count;
    uint32_t flags;
    uint8_t rom_sha256[32];
    const char* program_digest;
    const char* generation_digest;
};

constexpr int kMaxProgramModules = 16;
constexpr int kMaxVariants = 32;

bool register_module(const ProgramModule* module);
const ProgramModule* find_module(const char* id);
// No module is ever made current in this build.
const ProgramModule* current_module();

// The module whose tables the look-ups below search: the title's "main"
// unless replaced (tests install their own).
const ProgramModule* lookup_module();
void set_lookup_module(const ProgramModule* module);

const EntryRow* find_entry(uint32_t address);
const GuardRow* find_guard(uint32_t address);
bool guard_refuses(uint32_t address);
CompiledBody body_for(uint32_t address, int mode);
bool has_mirror(uint32_t address);
uint8_t inline_operand_length(uint32_t address);
const char* fallback_reason(uint32_t address, int mode);
uint32_t fnv1a(const uint8_t* bytes, size_t length);

// Compiled bodies only run on the ROM they were made from. Looks for a
// registered module made from the loaded image (its first `length` bytes),
// a generated one before the title's "main", and makes it the lookup module;
// without one, logs one line, switches the bodies off and returns false.
bool check_module_rom_digest(const uint8_t* rom, size_t length);
bool module_bodies_enabled();
// Compiled bodies that may run on the loaded ROM (0 while they are off).
uint32_t active_body_count();
void set_module_bodies_enabled(bool enabled);
// Decodes 64 hexadecimal digits; all zero when the text is not such a digest.
void parse_sha256_hex(const char* text, uint8_t out[32]);

struct BootPoke {
    uint32_t address;
    uint8_t value;
};

// Id fields hold the longest mod id (96 characters) and its terminator, so
// that an id is never cut into another id.
constexpr size_t kVariantIdField = 97;

struct VariantRecord {
    char id[kVariantIdField];
    char display_name[64];
    char module[kVariantIdField];
    char save_namespace[kVariantIdField];
    char selector_group[64];
    int32_t selector_order;
    uint8_t selector_wram_set;
    uint32_t selector_wram_address;
    uint32_t selector_wram_value;
    char package[kVariantIdField];
    char feature[kVariantIdField];
    char source_rom[kVariantIdField];
    uint8_t source_rom_sha256[32];
    uint8_t source_rom_sha256_known;
    char patch_id[kVariantIdField];
    char patch_path[1024];   // absolute path of the patch file in the installed package
    uint8_t patch_target_sha256[32];
    uint8_t patch_target_sha256_known;
    BootPoke boot_pokes[8];
    uint32_t boot_entry;
    uint32_t boot_poke_count;
    uint64_t builtin;
    char status[160];
    uint64_t spare;
};

struct VariantRegistry {
    VariantRecord records[kMaxVariants];
    uint32_t count;
    int selected;  // index, -1 none
};

extern VariantRegistry variant_registry;

VariantRecord* variant_get_or_add(const char* id);
VariantRecord* variant_register_package(const VariantRecord& source);
void variant_drop_packages();
