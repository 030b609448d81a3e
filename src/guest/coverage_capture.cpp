/*
 * Counts guest control transfers by a (site, target, mode, kind) tuple, snapshots RAM-resident
 * targets and tallies interpreted cost per instruction address, then exports all of it as JSON.
 * `evaluate` resolves the on/off switch from the title default, the mod flag, config, environment
 * and a launch override. While it is on, each row writes at most one journal line per outcome kind
 * to a JSON-lines file. The full tables go to a checkpoint written through a temporary file and a
 * rename. `capture_init` picks the paths lazily on the first journal line or checkpoint, and
 * checkpoints need a non-empty ROM digest from `coverage_set_identity`; `coverage_cost` calls
 * `coverage_tick`, which flushes and checkpoints by the wall clock.
 */
#include "guest/coverage_capture.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "guest/cpu65816.h"
#include "guest/scheduler.h"
#include "host/platform.h"
#include "report/report_text.h"

// Mirror of `switch_state.enabled`, written only by `evaluate`, so callers elsewhere can test
// capture with one load.
bool coverage_capture_on = false;

namespace {

// Slot counts are masked with `count - 1`, so `kIndexSlots` and `kCostSlots` must stay powers of
// two; with at most `kMaxRows` (half of `kIndexSlots`) rows, the index always keeps an empty slot.
constexpr int kIndexSlots = 131072;
constexpr int kMaxRows = 65536;
constexpr int kMaxRamRoutines = 64;
constexpr int kRamRoutineBytes = 512;
constexpr int kCostSlots = 131072;
constexpr int kCostProbes = 32;
// `coverage_cost` calls `coverage_tick` once per this many recorded instructions; 2^32 is a
// multiple of it, so the cadence survives the counter wrapping.
constexpr uint32_t kTickEveryInstructions = 16384;
constexpr size_t kPathSize = 1024;
constexpr size_t kJournalBufferSize = 65536;

// One row per distinct tuple; `mode3` keeps the M and X flags in bits 1 and 0 and the emulation
// flag in bit 2.
struct SiteRow {
    uint32_t site_pc24;
    uint32_t target_pc24;
    uint8_t mode3;
    uint8_t kind;
    uint64_t completed_hits;
    uint64_t observed_hits;
    uint64_t yielded_hits;
    uint64_t pending_hits;
    uint64_t sequence;
    // Bitmask of `JournalBit` values already journaled, so a row produces at most five journal
    // lines.
    uint32_t journaled;
    // Pointer kept as returned by the reason provider, not copied, so that string must stay valid
    // while rows exist.
    const char* fallback_reason;
    uint64_t bail_hits;
    int32_t first_frame, last_frame;
};

// One bit per outcome kind, used by `journal_once` to journal each kind once per row.
enum JournalBit : uint32_t { kJournalPending = 1, kJournalBail = 2, kJournalCompleted = 4, kJournalObserved = 8,
                             kJournalYielded = 16 };

// Snapshot of up to 512 bytes of work RAM at a bank 7E/7F target, rechecked later to flag code
// that changes between calls.
struct RamRoutine {
    uint32_t entry_pc24;
    uint32_t first_caller;
    uint8_t mode3;
    // Set to 1 once a recheck finds different bytes and never cleared; rechecks then stop.
    uint8_t nondeterministic;
    uint16_t likely_len;
    uint32_t hash;
    uint64_t hits;
    int32_t first_frame;
    uint8_t bytes[kRamRoutineBytes];
};

// Open-addressed slot of the cost table; `used` is 0 for an empty slot, which `calloc` guarantees
// at allocation.
struct CostRecord {
    uint32_t pc24;
    uint8_t mode;
    uint8_t emulation;
    uint8_t used;
    uint8_t processor;
    uint64_t count;
    uint64_t cycles;
};

// Inputs and result of the capture switch; -1 in `configured` or `launch_override` means no
// opinion, and only 0 or 1 take effect.
struct Switch {
    bool evaluated = false;
    bool enabled = false;
    const char* source = "default";
    int title_default = 0;
    int mod_flag = 0;
    int configured = -1;
    int launch_override = -1;
    bool exposed = false;
    char status[64] = "default";
};

// Strings copied into the export headers; `set_identity`, `set_generation` and `set_title` store
// them through `store_clean`, so none can break the JSON quoting.
struct Identity {
    char rom_sha256[65] = "";
    char module_id[128] = "main";
    char program_digest[65] = "";
    char build_digest[65] = "";
    char generation_digest[65] = "";
    char mapper[32] = "unknown";
    char title[128] = "unknown";
};

struct Files {
    bool initialised = false;
    // True when `capture_init` ran while capture was off; then no digest was taken and no
    // directory created, so turning capture on forces a fresh `capture_init`.
    bool initialised_while_disabled = false;
    bool failed = false;
    bool archive_failed = false;
    char checkpoint_path[kPathSize] = "";
    char journal_path[kPathSize] = "";
    FILE* journal = nullptr;
    char* journal_buffer = nullptr;
    bool journal_close_registered = false;
    char capture_id[160] = "";
    unsigned capture_counter = 0;
    time_t last_checkpoint = 0;
    bool checkpoint_clock_started = false;
    time_t last_second = 0;
    char directory_override[kPathSize] = "";
};

// Site rows live in a growable array; `index` maps hash slots to row number plus one, with 0
// meaning empty.
struct Tables {
    SiteRow* rows = nullptr;
    int row_count = 0;
    int capacity = 0;
    uint32_t* index = nullptr;
    uint64_t overflowed_tuples = 0;
    uint64_t tier_hits = 0;
    uint64_t journal_write_failures = 0;
    RamRoutine ram[kMaxRamRoutines];
    int ram_count = 0;
    uint64_t ram_routines_overflow = 0;
    CostRecord* costs = nullptr;
    uint64_t dropped_cost_samples = 0;
    uint32_t recorded_instructions = 0;
};

Switch switch_state;
Identity identity;
Files files;
Tables tables;
// Shared by row updates and checkpoints: each row event and each checkpoint takes the next value,
// which orders journal lines and exports.
uint64_t sequence = 0;
CoverageFlushCallback flush_callback = nullptr;
CoverageReasonProvider reason_provider = nullptr;

// Control characters, the double quote and the backslash become "_".
void store_clean(char* out, size_t size, const char* text) {
    // Copies at most `size - 1` characters and always terminates; a null `text` gives "". Example:
    // size 4 and `a"bc` give `a_b`.
    size_t n = 0;
    if (text) {
        for (; text[n] && n + 1 < size; n++) {
            const unsigned char c = static_cast<unsigned char>(text[n]);
            out[n] = (c < 0x20 || c == 0x7F || c == '"' || c == '\\') ? '_' : char(c);
        }
    }
    out[n] = 0;
}

// Frame counter truncated to 32 bits signed for the row and routine frame fields.
int32_t guest_frame() { return int32_t(scheduler.frame_counter); }

// Only the low two bits of `mode3` select the name, so an emulation bit in bit 2 does not change
// it; 5 gives "M0X1".
const char* mode_name(uint8_t mode3) {
    static const char* const names[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
    return names[mode3 & 3];
}

// Names follow kind values 0 to 4; any larger kind prints "unknown".
const char* kind_name(uint8_t kind) {
    static const char* const names[5] = {"indirect_dispatch", "indirect_goto", "bank_miss", "call_gap", "goto_gap"};
    return kind < 5 ? names[kind] : "unknown";
}

// "1", "true", "on", "yes" -> 1; "0", "false", "off", "no" -> 0; else -1.
int parse_boolean(const char* lowered) {
    // Expects already lower-cased input; `evaluate` lowers the environment value before calling.
    for (const char* word : {"1", "true", "on", "yes"})
        if (std::strcmp(lowered, word) == 0) return 1;
    for (const char* word : {"0", "false", "off", "no"})
        if (std::strcmp(lowered, word) == 0) return 0;
    return -1;
}

bool env_nonempty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// A failed flush sets `files.failed`, which makes `open_journal` refuse further lines until a
// fresh `capture_init` clears it.
void flush_journal() {
    if (files.journal && std::fflush(files.journal) != 0) {
        std::fprintf(stderr, "[coverage] journal flush failed\n");
        files.failed = true;
    }
}

// The stream is detached before `fclose` so no path can reuse a closing handle; the custom buffer
// is freed only after `fclose`, which still writes from it.
void close_journal() {
    if (!files.journal) return;
    FILE* journal = files.journal;
    files.journal = nullptr;
    if (std::fclose(journal) != 0) {
        std::fprintf(stderr, "[coverage] journal close failed\n");
        files.failed = true;
    }
    std::free(files.journal_buffer);
    files.journal_buffer = nullptr;
}

// Later sources override earlier ones: title default or mod flag, then config, then
// `CORVANE_TIER2_CAPTURE` (or `CORVANE_TIER2` when that is unset or empty), then a set journal
// path when the environment decided nothing, then the launch override.
void evaluate() {
    const bool was_on = switch_state.evaluated && switch_state.enabled;
    // Example: title default 1, config 0, environment "ON" and launch -1 give on, source
    // "environment"; launch 0 would then turn it off with source "launch".
    bool on = switch_state.title_default != 0 || switch_state.mod_flag != 0;
    const char* source = switch_state.mod_flag ? "mod" : "default";
    if (switch_state.configured == 0 || switch_state.configured == 1) {
        on = switch_state.configured == 1;
        source = "config";
    }
    const char* env = std::getenv("CORVANE_TIER2_CAPTURE");
    if (!env || !*env) env = std::getenv("CORVANE_TIER2");
    bool env_decided = false;
    // Values of eight or more characters are skipped silently, which also keeps `lowered` in
    // bounds; a short unknown word such as "enabled" is reported and ignored.
    if (env && *env && std::strlen(env) < 8) {
        char lowered[8];
        size_t n = 0;
        for (; env[n]; n++) lowered[n] = char(std::tolower(static_cast<unsigned char>(env[n])));
        lowered[n] = 0;
        const int value = parse_boolean(lowered);
        if (value < 0) {
            std::fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", lowered);
        } else {
            on = value == 1;
            source = "environment";
            env_decided = true;
        }
    }
    // A journal path other than "0" turns capture on, but only when the boolean variables did not
    // decide.
    if (!env_decided) {
        const char* journal = std::getenv("CORVANE_TIER2_JOURNAL");
        if (journal && *journal && std::strcmp(journal, "0") != 0) {
            on = true;
            source = "journal environment";
        }
    }
    if (switch_state.launch_override == 0 || switch_state.launch_override == 1) {
        on = switch_state.launch_override == 1;
        source = "launch";
    }
    switch_state.evaluated = true;
    switch_state.source = source;
    if (was_on && !on) {
        // The last checkpoint is written while capture still counts as on.
        if (flush_callback) flush_callback();
        flush_journal();
    }
    // Capture set up while off has no digest and no directories, so it is marked uninitialised for
    // `capture_init` to redo.
    if (on && files.initialised && files.initialised_while_disabled) files.initialised = false;
    switch_state.enabled = on;
    coverage_capture_on = on;
}

void ensure_evaluated() {
    if (!switch_state.evaluated) evaluate();
}

// The SHA-256 of the running executable as 64 lower-case hexadecimal digits; "" on failure.
void digest_executable(char out[65]) {
    // Starts as "", so every early return leaves an empty digest.
    out[0] = 0;
    char path[kPathSize];
    if (!platform_executable_path(path, sizeof path)) return;
    FILE* file = std::fopen(path, "rb");
    if (!file) return;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    uint64_t total = 0;
    // Static 64 KiB chunk keeps the buffer off the stack; the function is therefore not reentrant.
    static uint8_t chunk[1 << 16];
    size_t got;
    while (ok && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        total += got;
        // Stops hashing once more than 256 MiB have been read, and an empty file also fails, so
        // the digest always covers a whole, non-empty executable.
        ok = total <= (uint64_t(256) << 20) && EVP_DigestUpdate(context, chunk, got) == 1;
    }
    ok = ok && !std::ferror(file) && total >= 1;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &size) == 1 && size == 32;
    EVP_MD_CTX_free(context);
    std::fclose(file);
    if (!ok) return;
    // Each `snprintf` writes two digits and a terminator; the last one leaves `out[64]` as the
    // final NUL.
    for (unsigned i = 0; i < 32; i++) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

// An existing directory is fine; anything else that stops mkdir fails.
bool make_directory(const char* path) {
    // Mode bits are still reduced by the process umask.
    if (mkdir(path, 0777) == 0) return true;
    struct stat info;
    return errno == EEXIST && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// `snprintf` returns the length it needed, so a value at or above `size` means truncation and a
// negative one an error.
bool fits(int written, size_t size) { return written >= 0 && size_t(written) < size; }

// With `CORVANE_TIER2_MANIFEST`, that exact path is the checkpoint; otherwise it is `<root>/<clean
// title>/<capture id>.json`, and directories are created only while capture is on.
bool choose_paths(const char* clean_title) {
    const char* manifest = std::getenv("CORVANE_TIER2_MANIFEST");
    if (manifest && *manifest) {
        int n;
        // After a failed archive, this capture writes beside the old file under a name with the
        // capture id, so the unarchived checkpoint is not overwritten; the flag is used up once.
        if (files.archive_failed) {
            n = std::snprintf(files.checkpoint_path, kPathSize, "%s.%s.json", manifest, files.capture_id);
            files.archive_failed = false;
        } else {
            n = std::snprintf(files.checkpoint_path, kPathSize, "%s", manifest);
        }
        if (!fits(n, kPathSize)) return false;
    } else {
        char directory[kPathSize];
        if (!coverage_capture_root(directory, sizeof directory)) return false;
        if (switch_state.enabled && !make_directory(directory)) return false;
        char title_directory[kPathSize];
        if (!fits(std::snprintf(title_directory, sizeof title_directory, "%s/%s", directory, clean_title),
                  sizeof title_directory))
            return false;
        if (switch_state.enabled && !make_directory(title_directory)) return false;
        if (!fits(std::snprintf(files.checkpoint_path, kPathSize, "%s/%s.json", title_directory, files.capture_id),
                  kPathSize))
            return false;
    }
    // Unset, empty or "0" derives the journal from the checkpoint path: "A/X_100_p7_s1.json"
    // becomes "A/X_100_p7_s1.jsonl".
    const char* journal = std::getenv("CORVANE_TIER2_JOURNAL");
    if (!journal || !*journal || std::strcmp(journal, "0") == 0) {
        char stem[kPathSize];
        std::snprintf(stem, sizeof stem, "%s", files.checkpoint_path);
        const size_t length = std::strlen(stem);
        if (length >= 5 && std::strcmp(stem + length - 5, ".json") == 0) stem[length - 5] = 0;
        return fits(std::snprintf(files.journal_path, kPathSize, "%s.jsonl", stem), kPathSize);
    }
    return fits(std::snprintf(files.journal_path, kPathSize, "%s", journal), kPathSize);
}

// Runs once per initialisation; `coverage_set_directory`, `coverage_set_identity` and `evaluate`
// clear `initialised` to force new paths and a new capture id.
void capture_init(const char* title) {
    if (files.initialised) return;
    files.initialised = true;
    files.initialised_while_disabled = !switch_state.enabled;
    if (switch_state.enabled && !identity.build_digest[0]) digest_executable(identity.build_digest);
    files.failed = false;
    char clean_title[80];
    const char* source_title = title && *title ? title : "unknown";
    size_t n = 0;
    // Keeps letters, digits and '-', up to 79 characters; anything else becomes '_', so the title
    // is safe as a directory name.
    for (; source_title[n] && n < 79; n++) {
        const char c = source_title[n];
        clean_title[n] = (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
    }
    clean_title[n] = 0;
    // The counter grows with each initialisation, so two captures in the same second and process
    // still get distinct ids.
    files.capture_counter++;
    std::snprintf(files.capture_id, sizeof files.capture_id, "%s_%lld_p%ld_s%u", clean_title,
                  static_cast<long long>(std::time(nullptr)), static_cast<long>(getpid()), files.capture_counter);
    files.checkpoint_path[0] = files.journal_path[0] = 0;
    // On failure both paths are cleared and `failed` is set; checkpoints then stop early and
    // journal lines count as write failures.
    if (!choose_paths(clean_title)) {
        files.checkpoint_path[0] = files.journal_path[0] = 0;
        files.failed = true;
        std::fprintf(stderr, "[coverage] cannot create capture directory/path\n");
        return;
    }
    std::fprintf(stderr, "[coverage] %s (%s); export: %s\n", switch_state.enabled ? "enabled" : "disabled",
                 switch_state.source, files.checkpoint_path);
}

// Leaves the JSON object open after a trailing comma; the caller appends its own members and
// closes it.
void print_header(FILE* out, const char* schema) {
    char title[128];
    store_clean(title, sizeof title, identity.title);
    std::fprintf(out,
                 "{\"schema\":\"corvane tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%llu,"
                 "\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\",\"program_digest\":\"%s\","
                 "\"build_digest\":\"%s\",\"generation_digest\":\"%s\",\"mapper\":\"%s\"},",
                 schema, files.capture_id, title, static_cast<unsigned long long>(sequence), identity.rom_sha256,
                 identity.module_id, identity.program_digest, identity.build_digest, identity.generation_digest,
                 identity.mapper);
}

// Emulation is bit 2 of `mode3`: 5 prints entry_mx "M0X1" and emulation 1.
void print_row(FILE* out, const SiteRow& row) {
    std::fprintf(out,
                 "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
                 "\"site_kind\":\"%s\",\"fallback_reason\":\"%s\",\"observed_hits\":%llu,\"completed_hits\":%llu,"
                 "\"yielded_hits\":%llu,\"pending_hits\":%llu,\"bail_hits\":%llu,\"sequence\":%llu,"
                 "\"first_frame\":%d,\"last_frame\":%d}",
                 row.site_pc24, row.target_pc24, mode_name(row.mode3), unsigned(row.mode3 >> 2 & 1),
                 kind_name(row.kind), row.fallback_reason, static_cast<unsigned long long>(row.observed_hits),
                 static_cast<unsigned long long>(row.completed_hits), static_cast<unsigned long long>(row.yielded_hits),
                 static_cast<unsigned long long>(row.pending_hits), static_cast<unsigned long long>(row.bail_hits),
                 static_cast<unsigned long long>(row.sequence), row.first_frame, row.last_frame);
}

void close_journal_at_exit() { close_journal(); }

// Opens lazily in append mode, so journals of the same path accumulate; returns false while
// capture is off or paths failed.
bool open_journal() {
    if (!switch_state.enabled) return false;
    capture_init(identity.title);
    if (files.failed || !files.journal_path[0]) return false;
    if (files.journal) return true;
    files.journal = std::fopen(files.journal_path, "a");
    if (!files.journal) {
        std::fprintf(stderr, "[coverage] cannot open journal: %s\n", files.journal_path);
        files.failed = true;
        return false;
    }
    // A 64 KiB full buffer batches lines; when `malloc` fails the stream keeps its default
    // buffering.
    files.journal_buffer = static_cast<char*>(std::malloc(kJournalBufferSize));
    if (files.journal_buffer) std::setvbuf(files.journal, files.journal_buffer, _IOFBF, kJournalBufferSize);
    // Registered once per process, so the journal is flushed and closed at normal exit even
    // without a checkpoint.
    if (!files.journal_close_registered) {
        files.journal_close_registered = true;
        std::atexit(close_journal_at_exit);
    }
    return true;
}

// Each line is a complete object with the full header plus one row, so a line stands alone when
// the file is read back.
void journal_row(const SiteRow& row) {
    if (!open_journal()) {
        tables.journal_write_failures++;
        return;
    }
    print_header(files.journal, "discovery");
    std::fputs("\"row\":", files.journal);
    print_row(files.journal, row);
    std::fputs("}\n", files.journal);
    if (std::ferror(files.journal)) tables.journal_write_failures++;
}

// The bit is set before writing, so a failed write is counted once and not retried for that kind.
void journal_once(SiteRow& row, uint32_t bit) {
    if (row.journaled & bit) return;
    row.journaled |= bit;
    journal_row(row);
}

uint32_t tuple_slot(uint32_t site, uint32_t target, uint8_t mode3, uint8_t kind) {
    return ((target * uint32_t(-34383)) ^ (uint32_t(mode3) << 8) ^ kind ^ site) & (kIndexSlots - 1);
}

// Row number of the tuple, added when new; -1 while capture is off or when the table is full.
int site_row(uint32_t site, uint32_t target, uint8_t mode3, uint8_t kind) {
    // While capture is off no table is allocated and callers skip the row update.
    if (!switch_state.enabled) return -1;
    if (!tables.index) {
        // Zeroed allocation makes every slot empty.
        tables.index = static_cast<uint32_t*>(std::calloc(kIndexSlots, sizeof(uint32_t)));
        if (!tables.index) {
            tables.overflowed_tuples++;
            return -1;
        }
    }
    // Linear probing from the hash slot; the loop ends at the first empty slot, which is where a
    // new tuple goes.
    uint32_t slot = tuple_slot(site, target, mode3, kind);
    for (int probe = 0; probe < kIndexSlots; probe++, slot = (slot + 1) & (kIndexSlots - 1)) {
        const uint32_t entry = tables.index[slot];
        if (entry == 0) break;
        const SiteRow& row = tables.rows[entry - 1];
        if (row.site_pc24 == site && row.target_pc24 == target && row.mode3 == mode3 && row.kind == kind)
            return int(entry - 1);
    }
    // A non-empty slot here means the scan found no empty slot; both that and the 65536-row cap
    // count as overflow.
    if (tables.index[slot] != 0 || tables.row_count >= kMaxRows) {
        tables.overflowed_tuples++;
        return -1;
    }
    // Capacity grows 256, 512, 1024 and so on by `realloc`, which can move `rows`, so references
    // taken before another `site_row` call must not be reused.
    if (tables.row_count == tables.capacity) {
        const int grown = tables.capacity ? tables.capacity * 2 : 256;
        SiteRow* rows = static_cast<SiteRow*>(std::realloc(tables.rows, size_t(grown) * sizeof(SiteRow)));
        if (!rows) {
            tables.overflowed_tuples++;
            return -1;
        }
        tables.rows = rows;
        tables.capacity = grown;
    }
    SiteRow& row = tables.rows[tables.row_count];
    row = SiteRow{};
    row.site_pc24 = site;
    row.target_pc24 = target;
    row.mode3 = mode3;
    row.kind = kind;
    // A null provider or a null reason both fall back to "exact_entry_unavailable".
    row.fallback_reason = reason_provider ? reason_provider(target, mode3 & 3) : "exact_entry_unavailable";
    if (!row.fallback_reason) row.fallback_reason = "exact_entry_unavailable";
    row.first_frame = row.last_frame = guest_frame();
    // Row number plus one, so 0 keeps meaning empty.
    tables.index[slot] = uint32_t(tables.row_count + 1);
    return tables.row_count++;
}

// Work RAM is read directly: a report never touches the bus.
void read_ram_routine(uint32_t target, uint8_t* out) {
    // A null work RAM pointer reads as zeros.
    const uint8_t* wram = main_cpu.wram;
    // Bit 16 picks bank 7E or 7F and the offset wraps within 16 bits: target 0x7FFFF0 with i =
    // 0x20 reads `wram[0x10010]`.
    const uint32_t bank_base = uint32_t(target >> 16 & 1) << 16;
    for (uint32_t i = 0; i < kRamRoutineBytes; i++)
        out[i] = wram ? wram[bank_base | uint16_t(target + i)] : 0;
}

// FNV-1a: xor in each byte, then multiply.
uint32_t fnv1a32(const uint8_t* bytes, size_t length) {
    uint32_t hash = 0x811C9DC5u;
    for (size_t i = 0; i < length; i++) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

void note_ram_routine(uint32_t target, uint32_t caller, uint8_t mode3) {
    // Only targets in banks 0x7E and 0x7F are snapshotted; the mask folds both banks into one
    // test.
    if ((target >> 16 & 0xFE) != 0x7E) return;
    for (int i = 0; i < tables.ram_count; i++) {
        RamRoutine& routine = tables.ram[i];
        if (routine.entry_pc24 != target) continue;
        // Rechecks the bytes on the 2nd to 64th sighting, then whenever the stored hit count is a
        // multiple of 256.
        if (!routine.nondeterministic && (routine.hits <= 63 || routine.hits % 256 == 0)) {
            uint8_t bytes[kRamRoutineBytes];
            read_ram_routine(target, bytes);
            if (fnv1a32(bytes, sizeof bytes) != routine.hash || routine.likely_len != 0)
                routine.nondeterministic = 1;
        }
        routine.hits++;
        return;
    }
    // At most 64 routines are kept; later new targets are only counted.
    if (tables.ram_count >= kMaxRamRoutines) {
        tables.ram_routines_overflow++;
        return;
    }
    RamRoutine& routine = tables.ram[tables.ram_count++];
    routine = RamRoutine{};
    routine.entry_pc24 = target;
    routine.first_caller = caller;
    routine.mode3 = mode3;
    routine.first_frame = guest_frame();
    read_ram_routine(target, routine.bytes);
    routine.hash = fnv1a32(routine.bytes, sizeof routine.bytes);
    routine.hits = 1;
}

void free_cost_table() {
    std::free(tables.costs);
    tables.costs = nullptr;
}

// Writes to `<checkpoint>.tmp`, then renames over the checkpoint only when flush, `fsync` and
// close all succeeded, so the previous export stays whole on any failure.
bool write_checkpoint_file() {
    char temporary[1100];
    if (!fits(std::snprintf(temporary, sizeof temporary, "%s.tmp", files.checkpoint_path), sizeof temporary))
        return false;
    FILE* out = std::fopen(temporary, "w");
    if (!out) {
        std::fprintf(stderr, "[coverage] cannot write checkpoint: %s\n", temporary);
        return false;
    }
    // Each checkpoint takes a new sequence value, even one that later fails.
    sequence++;
    print_header(out, "coverage");
    std::fprintf(out,
                 "\"total_tier_hits\":%ld,\"distinct_sites\":%d,\"overflowed_tuples\":%llu,"
                 "\"journal_write_failures\":%llu,\"discoveries\":[",
                 static_cast<long>(tables.tier_hits), tables.row_count,
                 static_cast<unsigned long long>(tables.overflowed_tuples),
                 static_cast<unsigned long long>(tables.journal_write_failures + (files.failed ? 1 : 0)));
    for (int i = 0; i < tables.row_count; i++) {
        std::fputs(i == 0 ? "\n  " : ",\n  ", out);
        print_row(out, tables.rows[i]);
    }
    std::fprintf(out, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[",
                 static_cast<unsigned long long>(tables.ram_routines_overflow));
    for (int i = 0; i < tables.ram_count; i++) {
        const RamRoutine& r = tables.ram[i];
        const unsigned length = r.likely_len ? r.likely_len : kRamRoutineBytes;
        std::fputs(i == 0 ? "\n  " : ",\n  ", out);
        std::fprintf(out,
                     "{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\",\"hits\":%llu,"
                     "\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
                     "\"nondeterministic\":%s,\"bytes\":\"",
                     r.entry_pc24, length, r.likely_len ? "true" : "false", r.hash,
                     static_cast<unsigned long long>(r.hits), r.first_frame, r.first_caller, mode_name(r.mode3),
                     unsigned(r.mode3 >> 2 & 1), r.nondeterministic ? "true" : "false");
        for (unsigned b = 0; b < length; b++) std::fprintf(out, "%02X", r.bytes[b]);
        std::fputs("\"}", out);
    }
    std::fprintf(out, "],\"dropped_cost_samples\":%llu,\"costs\":[",
                 static_cast<unsigned long long>(tables.dropped_cost_samples));
    bool first = true;
    // Cost records are listed in slot order, not address order, and none when the table was never
    // allocated.
    for (int slot = 0; tables.costs && slot < kCostSlots; slot++) {
        const CostRecord& c = tables.costs[slot];
        if (!c.used) continue;
        if (!first) std::fputc(',', out);
        first = false;
        std::fprintf(out,
                     "{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":\"0x%06X\","
                     "\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"interpreted_instructions\":%llu,"
                     "\"guest_cycles\":%llu}",
                     c.processor ? "sa1" : "snes_cpu", c.pc24, unsigned(c.mode >> 1 & 1), unsigned(c.mode & 1),
                     unsigned(c.emulation), static_cast<unsigned long long>(c.count),
                     static_cast<unsigned long long>(c.cycles));
    }
    std::fputs("],\"checkpoint_complete\":true}\n", out);
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    ok = ok && fsync(fileno(out)) == 0;
    // `fclose` runs even after an earlier failure, so the stream is always released; the temporary
    // file stays behind on failure.
    ok = std::fclose(out) == 0 && ok;
    ok = ok && std::rename(temporary, files.checkpoint_path) == 0;
    return ok;
}

// The flush callback, when set, takes the checkpoint's place.
void checkpoint_at_exit() {
    if (flush_callback) flush_callback();
    else coverage_checkpoint(identity.title);
}

}  // namespace

// Stores the three switch inputs and re-resolves the switch at once; the other setters below do
// the same for their input.
void coverage_configure(int exposed, int configured, int launch_override) {
    switch_state.exposed = exposed != 0;
    switch_state.configured = configured;
    switch_state.launch_override = launch_override;
    evaluate();
}

void coverage_set_default(int on) {
    switch_state.title_default = on != 0;
    evaluate();
}

void coverage_set_mod(int on) {
    switch_state.mod_flag = on != 0;
    evaluate();
}

bool coverage_enabled() {
    ensure_evaluated();
    return switch_state.enabled;
}

const char* coverage_source() {
    ensure_evaluated();
    return switch_state.source;
}

bool coverage_exposed() { return switch_state.exposed; }

const char* coverage_status_text() {
    ensure_evaluated();
    std::snprintf(switch_state.status, sizeof switch_state.status, "%s%s", switch_state.source,
                  files.failed ? "; files unavailable" : "");
    return switch_state.status;
}

bool coverage_capture_root(char* out, size_t size) {
    int n;
    if (files.directory_override[0]) {
        n = std::snprintf(out, size, "%s", files.directory_override);
    } else if (env_nonempty("CORVANE_COVERAGE_DIR")) {
        n = std::snprintf(out, size, "%s", std::getenv("CORVANE_COVERAGE_DIR"));
    } else {
        const char* base = std::getenv("LOCALAPPDATA");
        n = std::snprintf(out, size, "%s/corvane-coverage", base && *base ? base : ".");
    }
    return fits(n, size);
}

// A null or empty directory drops the override; either way the next `capture_init` picks new
// paths.
void coverage_set_directory(const char* directory) {
    std::snprintf(files.directory_override, sizeof files.directory_override, "%s", directory ? directory : "");
    files.initialised = false;
}

// Writes a last checkpoint when an identity is set, then drops site rows and RAM routines; the
// cost table, its drop count and `sequence` are left as they are.
void coverage_reset() {
    if (identity.rom_sha256[0]) coverage_checkpoint(identity.title);
    std::free(tables.rows);
    std::free(tables.index);
    tables.rows = nullptr;
    tables.index = nullptr;
    tables.row_count = 0;
    tables.capacity = 0;
    tables.journal_write_failures = 0;
    tables.overflowed_tuples = 0;
    tables.ram_count = 0;
    tables.ram_routines_overflow = 0;
    tables.tier_hits = 0;
}

// Set before any checkpoint: an empty ROM digest makes `coverage_checkpoint` do nothing.
void coverage_set_identity(const char* rom_sha256, const char* module_id, const char* program_digest,
                           const char* mapper) {
    ensure_evaluated();
    // The journal belongs to the old capture's path and closes before the paths are cleared.
    close_journal();
    // Only in manifest mode, where every capture shares one path, is the old checkpoint renamed to
    // `<path>.<capture id>.previous.json`.
    if (identity.rom_sha256[0] && files.initialised && files.checkpoint_path[0] &&
        env_nonempty("CORVANE_TIER2_MANIFEST") && access(files.checkpoint_path, F_OK) == 0) {
        char archived[kPathSize + 200];
        std::snprintf(archived, sizeof archived, "%s.%s.previous.json", files.checkpoint_path, files.capture_id);
        if (std::rename(files.checkpoint_path, archived) != 0) {
            std::fprintf(stderr, "[coverage] could not archive prior checkpoint: %s\n", files.checkpoint_path);
            files.archive_failed = true;
        }
    }
    files.initialised = false;
    files.checkpoint_path[0] = files.journal_path[0] = 0;
    // Cost samples belong to one identity, so the table is freed and reallocated on the next
    // sample.
    free_cost_table();
    tables.dropped_cost_samples = 0;
    store_clean(identity.rom_sha256, sizeof identity.rom_sha256, rom_sha256);
    store_clean(identity.module_id, sizeof identity.module_id, module_id ? module_id : "main");
    store_clean(identity.program_digest, sizeof identity.program_digest, program_digest);
    store_clean(identity.mapper, sizeof identity.mapper, mapper);
}

void coverage_set_generation(const char* generation_digest) {
    store_clean(identity.generation_digest, sizeof identity.generation_digest, generation_digest);
}

void coverage_set_title(const char* title) {
    store_clean(identity.title, sizeof identity.title, title ? title : "unknown");
}

// Replacing the callback is allowed; the exit checkpoint is registered with `atexit` only on the
// first call.
void coverage_set_flush_callback(CoverageFlushCallback callback) {
    flush_callback = callback;
    static bool exit_checkpoint_registered = false;
    if (!exit_checkpoint_registered) {
        exit_checkpoint_registered = true;
        std::atexit(checkpoint_at_exit);
    }
}

void coverage_set_reason_provider(CoverageReasonProvider provider) { reason_provider = provider; }

void coverage_pending(uint32_t site, uint32_t target, uint8_t mode3) {
    // Counted even when no row is available, so the total includes overflowed tuples and calls
    // made while capture is off.
    tables.tier_hits++;
    const int index = site_row(site, target, mode3, kSiteIndirectDispatch);
    if (index < 0) return;
    SiteRow& row = tables.rows[index];
    row.pending_hits++;
    row.sequence = ++sequence;
    journal_once(row, kJournalPending);
}

// Closes a pending hit: completed and yielded outcomes count as such; any other value counts as a
// bail. Example: one pending then one completed leaves pending 0, completed 1, and two journal
// lines.
void coverage_outcome(uint32_t site, uint32_t target, uint8_t mode3, int outcome) {
    const int index = site_row(site, target, mode3, kSiteIndirectDispatch);
    if (index < 0) return;
    SiteRow& row = tables.rows[index];
    if (row.pending_hits > 0) row.pending_hits--;
    uint32_t bit = kJournalBail;
    if (outcome == kOutcomeCompleted) {
        row.completed_hits++;
        bit = kJournalCompleted;
    } else if (outcome == kOutcomeYielded) {
        row.yielded_hits++;
        bit = kJournalYielded;
    } else {
        row.bail_hits++;
    }
    row.sequence = ++sequence;
    row.last_frame = guest_frame();
    // The row is re-read by index for journaling after this call.
    note_ram_routine(target, site, mode3);
    journal_once(tables.rows[index], bit);
}

// Records a transfer of the given kind without touching pending counts.
void coverage_observe(uint32_t site, uint32_t target, uint8_t mode3, int kind) {
    const int index = site_row(site, target, mode3, uint8_t(kind));
    if (index < 0) return;
    SiteRow& row = tables.rows[index];
    row.observed_hits++;
    row.sequence = ++sequence;
    row.last_frame = guest_frame();
    note_ram_routine(target, site, mode3);
    journal_once(tables.rows[index], kJournalObserved);
}

// Each (processor, address, mode, emulation) key gets one record of instruction count and cycles,
// found within 32 probes of its hash slot.
void coverage_cost(int processor, uint32_t pc24, int mode, int emulation, uint32_t cycles) {
    if (!switch_state.enabled) return;
    if (!tables.costs) {
        tables.costs = static_cast<CostRecord*>(std::calloc(kCostSlots, sizeof(CostRecord)));
        if (!tables.costs) {
            tables.dropped_cost_samples++;
            return;
        }
    }
    // Separate base offsets keep the two processors' records apart for the same address.
    const uint32_t base = processor ? 97u : 0u;
    uint32_t slot = (base + uint32_t(mode) * 17u + uint32_t(emulation) - pc24 * 34383u) & (kCostSlots - 1);
    // The first empty slot on the probe path is claimed; a key that meets 32 other keys is dropped
    // and counted.
    for (int probe = 0; probe < kCostProbes; probe++, slot = (slot + 1) & (kCostSlots - 1)) {
        CostRecord& c = tables.costs[slot];
        if (!c.used) {
            c = CostRecord{pc24, uint8_t(mode), uint8_t(emulation), 1, uint8_t(processor), 0, 0};
        } else if (c.pc24 != pc24 || c.mode != mode || c.emulation != emulation || c.processor != processor) {
            continue;
        }
        c.count++;
        c.cycles += cycles;
        // This call is what drives periodic flushes and checkpoints while the interpreter runs.
        if (++tables.recorded_instructions % kTickEveryInstructions == 0) coverage_tick();
        return;
    }
    tables.dropped_cost_samples++;
}

// The first call starts the checkpoint clock; the journal flushes at most once per wall-clock
// second, and a checkpoint follows once more than four seconds have passed.
void coverage_tick() {
    if (!switch_state.enabled) return;
    const time_t now = std::time(nullptr);
    if (!files.checkpoint_clock_started) {
        files.checkpoint_clock_started = true;
        files.last_checkpoint = now;
    }
    if (now != files.last_second) {
        files.last_second = now;
        flush_journal();
    }
    if (now - files.last_checkpoint > 4) {
        files.last_checkpoint = now;
        if (flush_callback) flush_callback();
        else coverage_checkpoint(identity.title);
    }
}

void coverage_checkpoint(const char* title) {
    if (!switch_state.enabled || !identity.rom_sha256[0]) return;
    capture_init(title);
    // Without a usable path there is nothing to replace; the failure was reported once.
    if (files.failed && !files.checkpoint_path[0]) return;
    // Read once per process; any value not starting with '0' turns on the path message.
    static const bool verbose = [] {
        const char* value = std::getenv("CORVANE_TIER2_VERBOSE");
        return value && value[0] != '0';
    }();
    // A failed write leaves the previous checkpoint file in place; the journal is flushed either
    // way.
    if (!write_checkpoint_file()) {
        std::fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s\n", files.checkpoint_path);
    } else if (verbose) {
        std::fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", files.checkpoint_path);
    }
    flush_journal();
}

// The interpreted share is interpreter cycles over main CPU cycles, capped at 100, and the
// compiled share is the rest: 250 of 1000 gives 25 and 75; zero CPU cycles gives 0 and 0.
void coverage_execution_share(ReportText& out) {
    const uint64_t interp_cycles = cpu_cycles_executed;
    const uint64_t cpu_cycles = main_cpu.cpu_cycles;
    double pct = 0, aot = 0;
    if (cpu_cycles) {
        pct = double(interp_cycles) * 100.0 / double(cpu_cycles);
        if (pct > 100) pct = 100;
        aot = 100 - pct;
    }
    // Writes one member with a trailing comma, for use inside a larger report object.
    out.text("  \"execution_share\": {\"frame\": ").i64(int32_t(scheduler.frame_counter));
    out.text(", \"interp_insns\": ").u64(cpu_instructions_executed);
    out.text(", \"interp_cycles\": ").u64(interp_cycles);
    out.text(", \"cpu_cycles\": ").u64(cpu_cycles);
    out.text(", \"master_cycles\": ").u64(main_cpu.master);
    out.text(", \"interp_cycle_pct\": ").fixed4(pct);
    out.text(", \"aot_cycle_pct\": ").fixed4(aot);
    out.text("},\n");
}

// A snapshot of the counters, including `sequence`.
CoverageCounters coverage_counters() {
    return {tables.tier_hits,
            tables.row_count,
            tables.overflowed_tuples,
            tables.journal_write_failures,
            tables.dropped_cost_samples,
            tables.ram_routines_overflow,
            tables.ram_count,
            sequence};
}

// Both return internal buffers, empty until `capture_init` chooses paths or after a failure.
const char* coverage_checkpoint_path() { return files.checkpoint_path; }
const char* coverage_journal_path() { return files.journal_path; }
