#pragma once
// Coverage capture: every place where guest execution left compiled code for
// the interpreter floor (fallbacks from bodies, interpreted calls and indirect
// jumps without a body), routines that run from work RAM, and the cost of
// every interpreted instruction at its (address, width mode). Two files per
// capture: an append-only journal with one JSON line per newly seen event and
// a checkpoint, a complete JSON snapshot replaced atomically every few seconds
// and at exit. The code generator reads both.
#include <cstddef>
#include <cstdint>

struct ReportText;

// The cached decision. Hot paths test this before any recording work; it is
// only ever true after the decision was evaluated.
extern bool coverage_capture_on;

// Site kinds (stored as numbers, printed by name).
enum CoverageSiteKind : uint8_t {
    kSiteIndirectDispatch = 0,  // a fallback from compiled code
    kSiteIndirectGoto = 1,
    kSiteBankMiss = 2,
    kSiteCallGap = 3,           // an interpreted call not handed to a body
    kSiteGotoGap = 4,           // an interpreted indirect jump to a target without a body
};

// Outcomes of a fallback.
enum CoverageOutcome { kOutcomeBail = 0, kOutcomeCompleted = 1, kOutcomeYielded = 3 };

// Mode byte of the records: bit 0 X, bit 1 M, bit 2 emulation.
inline uint8_t coverage_mode3(uint8_t flag_x, uint8_t flag_m, uint8_t flag_e) {
    return uint8_t((flag_x & 1) | (flag_m & 1) << 1 | (flag_e & 1) << 2);
}

// The switch. Every call re-evaluates the decision at once. A value of -1
// means "not given".
void coverage_configure(int exposed, int configured, int launch_override);
void coverage_set_default(int on);
// The engine-owned mod package's "capture" feature (the mods subsystem calls
// this when the feature is switched or resolved).
void coverage_set_mod(int on);
bool coverage_enabled();
// What decided: "default", "mod", "config", "environment", "journal environment", "launch".
const char* coverage_source();
// The expose flag: the launcher lists the engine-owned package and offers its
// switch when it is set.
bool coverage_exposed();
// A short status for the engine-owned package's feature line: the deciding
// source, followed by "; files unavailable" when the capture files could not
// be created or written.
const char* coverage_status_text();
// A capture directory chosen by the caller (the headless tool's option); it
// takes the place of CORVANE_COVERAGE_DIR. Null or "" forgets it.
void coverage_set_directory(const char* directory);

// The directory the captures go under, one subdirectory per title: the
// caller's directory, CORVANE_COVERAGE_DIR, or "corvane-coverage" in
// LOCALAPPDATA (else the working directory). False when it does not fit.
bool coverage_capture_root(char* out, size_t size);

// Identity and life cycle (the machine set-up).
void coverage_reset();
void coverage_set_identity(const char* rom_sha256, const char* module_id, const char* program_digest,
                           const char* mapper);
void coverage_set_generation(const char* generation_digest);
// The ROM title the capture files are named after ("unknown" when null).
void coverage_set_title(const char* title);
using CoverageFlushCallback = void (*)();
void coverage_set_flush_callback(CoverageFlushCallback callback);
using CoverageReasonProvider = const char* (*)(uint32_t address, int mode);
void coverage_set_reason_provider(CoverageReasonProvider provider);

// Recording.
void coverage_pending(uint32_t site, uint32_t target, uint8_t mode3);
void coverage_outcome(uint32_t site, uint32_t target, uint8_t mode3, int outcome);
void coverage_observe(uint32_t site, uint32_t target, uint8_t mode3, int kind);
// One interpreted instruction; processor 0 the main CPU, 1 the SA-1's CPU;
// mode = X | M << 1 as the instruction was decoded.
void coverage_cost(int processor, uint32_t pc24, int mode, int emulation, uint32_t cycles);
void coverage_tick();
void coverage_checkpoint(const char* title);

// The crash report's summary line (async-signal-safe).
void coverage_execution_share(ReportText& out);

// Read-only views for tests and the crash report.
struct CoverageCounters {
    uint64_t tier_hits;
    int distinct_sites;
    uint64_t overflowed_tuples;
    uint64_t journal_write_failures;
    uint64_t dropped_cost_samples;
    uint64_t ram_routines_overflow;
    int ram_routines;
    uint64_t sequence;
};
CoverageCounters coverage_counters();
// Paths of the current capture files ("" before initialisation or after a failure).
const char* coverage_checkpoint_path();
const char* coverage_journal_path();
