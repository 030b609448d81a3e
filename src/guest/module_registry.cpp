/*
 * Keeps a fixed table of registered program modules and picks one for lookups: an explicit
 * replacement first, then the module whose ROM digest matched the loaded cartridge, then the one
 * with id "main". Entry and guard rows of that module are found by binary search. A compiled body
 * is handed out only when its mode slot is filled and, for work-RAM addresses, the live bytes
 * still hash to the guard's FNV-1a value. check_module_rom_digest runs at cartridge load and sets
 * both the chosen module and the bodies-enabled switch. A second table holds variant records,
 * builtin and package-supplied.
 */
#include "guest/module_registry.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "guest/guest_cpu.h"
#include "guest/scheduler.h"
#include "machine/bus.h"
#include "machine/cartridge.h"
#include "machine/machine.h"

// Empty records, count 0, and selected -1 meaning none chosen.
VariantRegistry variant_registry = {{}, 0, -1};

namespace {

// Registration order matters, because check_module_rom_digest keeps the first non-main digest
// match in this order.
const ProgramModule* registered[kMaxProgramModules];
uint32_t registered_count = 0;
// Set by set_lookup_module; when non-null it outranks every other choice in lookup_module and
// skips the digest match.
const ProgramModule* replaced_lookup = nullptr;
// The module made from the loaded ROM, chosen at cartridge load.
const ProgramModule* loaded_rom_module = nullptr;
// Starts true; every call to check_module_rom_digest overwrites it with that call's result.
bool bodies_enabled = true;

struct GuardRefusal {
    uint32_t address;
    uint64_t count;
};
// Per-address refusal counters, used only to throttle the ram-guard messages.
GuardRefusal refusals[32];
int refusal_slots = 0;

// Returns the new count for the address: an existing slot is bumped, a free slot starts at 1, and
// once all 32 slots are taken any new address adds to slot 0's count.
uint64_t count_refusal(uint32_t address) {
    for (int i = 0; i < refusal_slots; i++) {
        if (refusals[i].address == address) return ++refusals[i].count;
    }
    if (refusal_slots < 32) {
        refusals[refusal_slots] = {address, 0};
        return ++refusals[refusal_slots++].count;
    }
    return ++refusals[0].count;
}

// Zero is excluded, so counts 1, 2, 4, 8 and so on are the ones that print.
bool is_power_of_two(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

bool in_wram_banks(uint32_t address) {
    uint8_t bank = uint8_t(address >> 16);
    return bank == 0x7E || bank == 0x7F;
}

// FNV-1a over guest memory through read8 on the main CPU, wrapping the address at 24 bits; address
// $7FFFFF with length 2 reads $7FFFFF, then $000000.
uint32_t guest_fnv(uint32_t address, uint32_t length) {
    uint32_t hash = 0x811C9DC5u;
    for (uint32_t i = 0; i < length; i++) {
        uint32_t a = (address + i) & 0xFFFFFF;
        hash ^= read8(main_cpu, uint8_t(a >> 16), uint16_t(a));
        hash *= 16777619u;
    }
    return hash;
}

// The same hash taken straight from the work-RAM array rather than through the bus. $7E0000 maps
// to index 0, the index wraps at kWramSize, and with no array each byte counts as 0.
uint32_t wram_fnv(uint32_t address, uint32_t length) {
    uint32_t hash = 0x811C9DC5u;
    const uint8_t* wram = main_cpu.wram;
    for (uint32_t i = 0; i < length; i++) {
        uint32_t index = (address - 0x7E0000 + i) & (kWramSize - 1);
        hash ^= wram ? wram[index] : 0;
        hash *= 16777619u;
    }
    return hash;
}

// Null unless a machine with a cartridge that holds ROM is present.
const Cartridge* loaded_cart() {
    if (!main_machine || !main_machine->cart || !main_machine->cart->rom) return nullptr;
    return main_machine->cart;
}

// True when the address and its copy with bit 23 flipped resolve to the same ROM byte pointer, as
// $00:8123 and $80:8123 can. False when the first has no ROM byte.
bool same_rom_byte(const Cartridge& cart, uint32_t address) {
    uint32_t mirror = address ^ 0x800000;
    const uint8_t* a = rom_byte_pointer(cart, uint8_t(address >> 16), uint16_t(address));
    const uint8_t* b = rom_byte_pointer(cart, uint8_t(mirror >> 16), uint16_t(mirror));
    return a && a == b;
}

// Accepts either case of hex digit; -1 marks any other character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Truncates to size-1 characters and always terminates; memmove allows src and dst to overlap.
// size must be at least 1.
void copy_field(char* dst, size_t size, const char* src) {
    size_t length = std::min(std::strlen(src), size - 1);
    std::memmove(dst, src, length);
    dst[length] = 0;
}

}  // namespace

// Refuses, logs and returns false for a null module, an empty id, a duplicate id (the first
// registration keeps it) or a full table.
bool register_module(const ProgramModule* module) {
    if (!module || !module->id || !module->id[0]) {
        std::fprintf(stderr, "[program-module] refusing a module with no id\n");
        return false;
    }
    if (find_module(module->id)) {
        std::fprintf(stderr,
                     "[program-module] duplicate module id '%s' -- two generated trees claim the same identity; the "
                     "second is ignored\n",
                     module->id);
        return false;
    }
    if (registered_count >= kMaxProgramModules) {
        std::fprintf(stderr, "[program-module] registry full (%u); module '%s' dropped\n", unsigned(kMaxProgramModules),
                     module->id);
        return false;
    }
    registered[registered_count++] = module;
    return true;
}

// Linear search by exact id string; a null id gives null.
const ProgramModule* find_module(const char* id) {
    if (!id) return nullptr;
    for (uint32_t i = 0; i < registered_count; i++) {
        if (std::strcmp(registered[i]->id, id) == 0) return registered[i];
    }
    return nullptr;
}

const ProgramModule* current_module() { return nullptr; }

// The static caches "main" once it is found; while it is absent, each call searches again.
const ProgramModule* lookup_module() {
    if (replaced_lookup) return replaced_lookup;
    if (loaded_rom_module) return loaded_rom_module;
    static const ProgramModule* main_module = nullptr;
    if (!main_module) main_module = find_module("main");
    return main_module;
}

void set_lookup_module(const ProgramModule* module) { replaced_lookup = module; }

// Lower-bound binary search, so entries must be sorted by ascending address. A row is returned
// only on an exact match: with addresses [10, 20, 30], a query for 25 ends at lo=2 and fails the
// equality test.
const EntryRow* find_entry(uint32_t address) {
    const ProgramModule* m = lookup_module();
    if (!m) return nullptr;
    uint32_t lo = 0, hi = m->entry_count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (m->entries[mid].address < address) lo = mid + 1;
        else hi = mid;
    }
    return (lo < m->entry_count && m->entries[lo].address == address) ? &m->entries[lo] : nullptr;
}

// Same search over the guard rows, which must also be sorted by address.
const GuardRow* find_guard(uint32_t address) {
    const ProgramModule* m = lookup_module();
    if (!m) return nullptr;
    uint32_t lo = 0, hi = m->guard_count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (m->guards[mid].address < address) lo = mid + 1;
        else hi = mid;
    }
    return (lo < m->guard_count && m->guards[lo].address == address) ? &m->guards[lo] : nullptr;
}

uint32_t fnv1a(const uint8_t* bytes, size_t length) {
    uint32_t hash = 0x811C9DC5u;
    for (size_t i = 0; i < length; i++) {
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    return hash;
}

// Only work-RAM addresses are checked, so ROM bodies never refuse. A refusal happens when no guard
// row exists or when the hash of guard->length live bytes differs from the record. Messages print
// only on the 1st, 2nd, 4th, 8th and later power-of-two refusals of an address.
bool guard_refuses(uint32_t address) {
    if (!in_wram_banks(address)) return false;
    const GuardRow* guard = find_guard(address);
    uint32_t actual = 0;
    if (guard) {
        actual = guest_fnv(address, guard->length);
        if (actual == guard->fnv) return false;
    }
    uint64_t count = count_refusal(address);
    if (is_power_of_two(count)) {
        if (!guard) {
            std::fprintf(stderr,
                         "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running "
                         "interpreter floor [x%llu]\n",
                         address, (unsigned long long)count);
        } else {
            std::fprintf(stderr,
                         "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot (expected FNV "
                         "%08X, got %08X); running interpreter floor [x%llu]\n",
                         address, guard->fnv, actual, (unsigned long long)count);
        }
        std::fflush(stderr);
    }
    return true;
}

// mode is the 0..3 index from guest_cpu_mode_index. A null result means the caller interprets
// instead. The guard check runs only after a body exists for that mode.
CompiledBody body_for(uint32_t address, int mode) {
    const EntryRow* row = find_entry(address);
    if (!row || mode < 0 || mode > 3) return nullptr;
    CompiledBody body = row->body[mode];
    if (!body || guard_refuses(address)) return nullptr;
    return body;
}

// Tells whether the address has a bit-23 twin that shares its ROM. System banks 00-3F and 80-BF
// qualify only at offsets $8000 and up, and count as mirrored when no cartridge is loaded. Banks
// 40-7D and C0-FD qualify only on a HiRom board. Banks 7E-7F and FE-FF never do.
bool has_mirror(uint32_t address) {
    uint8_t bank = uint8_t(address >> 16);
    uint16_t offset = uint16_t(address);
    bool system_bank = bank < 0x40 || (bank >= 0x80 && bank < 0xC0);
    const Cartridge* cart = loaded_cart();
    if (system_bank) {
        if (offset < 0x8000) return false;
        return !cart || same_rom_byte(*cart, address);
    }
    bool hirom_bank = (bank >= 0x40 && bank <= 0x7D) || (bank >= 0xC0 && bank <= 0xFD);
    if (!hirom_bank || !cart || cart->board_type != kBoardHiRom) return false;
    return same_rom_byte(*cart, address);
}

// Uses the row at the address if there is one. Otherwise it uses the row at the bit-23 twin,
// provided a loaded cartridge maps both to the same ROM byte; with no cartridge the twin is
// accepted as is. Returns 0 when neither address has a row.
uint8_t inline_operand_length(uint32_t address) {
    if (const EntryRow* row = find_entry(address)) return row->inline_len;
    uint32_t mirror = address ^ 0x800000;
    const EntryRow* row = find_entry(mirror);
    if (!row) return 0;
    const Cartridge* cart = loaded_cart();
    if (cart && !same_rom_byte(*cart, address)) return 0;
    return row->inline_len;
}

// Names why no body ran, checking in order: no row even at the mirror, an empty mode slot, then
// the guard state. Rows outside work RAM and rows whose guard matches both return the policy
// string. This check hashes work RAM directly, not through the bus as guard_refuses does.
const char* fallback_reason(uint32_t address, int mode) {
    const EntryRow* row = find_entry(address);
    if (!row && has_mirror(address)) row = find_entry(address ^ 0x800000);
    if (!row) return "missing_entry";
    if (mode < 0 || mode > 3 || !row->body[mode]) return "missing_exact_variant";
    if (!in_wram_banks(row->address)) return "compiled_entry_available_check_policy";
    const GuardRow* guard = find_guard(row->address);
    if (!guard) return "ram_guard_missing";
    if (wram_fnv(row->address, guard->length) == guard->fnv) return "compiled_entry_available_check_policy";
    return "ram_guard_mismatch";
}

// A length other than 64 or any non-hex character leaves all 32 bytes zero. Decoding goes into a
// temporary, so a partial digest is never written.
void parse_sha256_hex(const char* text, uint8_t out[32]) {
    std::memset(out, 0, 32);
    if (!text || std::strlen(text) != 64) return;
    uint8_t bytes[32];
    for (int i = 0; i < 32; i++) {
        int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return;
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    std::memcpy(out, bytes, 32);
}

// Clears the ROM-matched module first. Unless a lookup replacement is set, a registered module
// whose nonzero digest equals this ROM's SHA-256 becomes the lookup module and enables bodies.
// Otherwise the fallback module must carry a digest equal to the ROM's, or bodies are switched
// off.
bool check_module_rom_digest(const uint8_t* rom, size_t length) {
    loaded_rom_module = nullptr;
    static const uint8_t no_digest[32] = {};
    if (!replaced_lookup && length > 0) {
        uint8_t digest[32];
        SHA256(rom, length, digest);
        // A generated module made from this very ROM comes before the title's own.
        const ProgramModule* match = nullptr;
        for (uint32_t i = 0; i < registered_count; i++) {
            const ProgramModule* candidate = registered[i];
            if (std::memcmp(candidate->rom_sha256, no_digest, 32) == 0) continue;
            if (std::memcmp(candidate->rom_sha256, digest, 32) != 0) continue;
            // A later candidate replaces only a match whose id is "main". With modules main, A and
            // B all matching, main is taken first, A replaces it, and B is skipped.
            if (!match || std::strcmp(match->id, "main") == 0) match = candidate;
        }
        if (match) {
            loaded_rom_module = match;
            return bodies_enabled = true;
        }
    }
    const ProgramModule* m = lookup_module();
    // With no module at all, bodies are turned off and nothing is logged.
    if (!m) return bodies_enabled = false;
    static const uint8_t zero[32] = {};
    if (std::memcmp(m->rom_sha256, zero, 32) == 0) {
        std::fprintf(stderr,
                     "[program-module] module '%s' carries no ROM digest; its compiled bodies stay off and the "
                     "interpreter runs everything\n",
                     m->id);
        return bodies_enabled = false;
    }
    uint8_t digest[32];
    // Hashed again here, since the first hash runs only when no replacement is set and the length
    // is nonzero.
    SHA256(rom, length, digest);
    if (std::memcmp(digest, m->rom_sha256, 32) != 0) {
        std::fprintf(stderr,
                     "[program-module] the loaded ROM is not the one module '%s' was generated from; its compiled "
                     "bodies stay off and the interpreter runs everything\n",
                     m->id);
        return bodies_enabled = false;
    }
    return bodies_enabled = true;
}

bool module_bodies_enabled() { return bodies_enabled; }

// Counts filled mode slots across all entries, so one entry with all four modes adds 4. Returns 0
// whenever bodies are off.
uint32_t active_body_count() {
    const ProgramModule* m = lookup_module();
    if (!bodies_enabled || !m) return 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < m->entry_count; i++) {
        for (CompiledBody body : m->entries[i].body) count += body != nullptr;
    }
    return count;
}
void set_module_bodies_enabled(bool enabled) { bodies_enabled = enabled; }

// Linear search by id. A new record is zeroed before its id is copied, so every other field starts
// at 0. Returns null when the table is full.
VariantRecord* variant_get_or_add(const char* id) {
    for (uint32_t i = 0; i < variant_registry.count; i++) {
        if (std::strcmp(variant_registry.records[i].id, id) == 0) return &variant_registry.records[i];
    }
    if (variant_registry.count >= kMaxVariants) {
        std::fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", unsigned(kMaxVariants), id);
        return nullptr;
    }
    VariantRecord* record = &variant_registry.records[variant_registry.count++];
    std::memset(record, 0, sizeof *record);
    copy_field(record->id, sizeof record->id, id);
    return record;
}

// The id goes into a local first because the record is then overwritten from source and its id
// rewritten, truncated and terminated. An existing non-builtin record with the same id is
// overwritten in place. Empty names default to the id, an empty group to "default", and the boot
// poke count is capped at 8.
VariantRecord* variant_register_package(const VariantRecord& source) {
    if (!source.id[0]) return nullptr;
    char id[kVariantIdField];
    copy_field(id, sizeof id, source.id);
    for (uint32_t i = 0; i < variant_registry.count; i++) {
        if (std::strcmp(variant_registry.records[i].id, id) == 0 && variant_registry.records[i].builtin) {
            std::fprintf(stderr, "[variant] package variant '%s' collides with the title's builtin variant; ignored\n",
                         id);
            return nullptr;
        }
    }
    VariantRecord* record = variant_get_or_add(id);
    if (!record) return nullptr;
    *record = source;
    copy_field(record->id, sizeof record->id, id);
    if (!record->display_name[0]) copy_field(record->display_name, sizeof record->display_name, id);
    if (!record->save_namespace[0]) copy_field(record->save_namespace, sizeof record->save_namespace, id);
    if (!record->selector_group[0]) copy_field(record->selector_group, sizeof record->selector_group, "default");
    if (record->boot_poke_count > 8) record->boot_poke_count = 8;
    record->builtin = 0;
    copy_field(record->status, sizeof record->status, "not yet checked");
    record->spare = 0;
    return record;
}

// Moves the builtin records to the front in their order and remaps the selection. With records
// [builtin, package, builtin] and selected 2, the second builtin moves to index 1 and selected
// becomes 1. A selected package falls back to record 0 if any builtin is left, or to -1 if none
// is.
void variant_drop_packages() {
    uint32_t kept = 0;
    int selected = -1;
    for (uint32_t i = 0; i < variant_registry.count; i++) {
        if (!variant_registry.records[i].builtin) continue;
        if (int(i) == variant_registry.selected) selected = int(kept);
        if (kept != i) variant_registry.records[kept] = variant_registry.records[i];
        kept++;
    }
    variant_registry.count = kept;
    variant_registry.selected = selected;
    if (variant_registry.selected < 0 && kept > 0) variant_registry.selected = 0;
}
