#pragma once
// The bridge between the interpreter floor and the compiled bodies. Every
// piece of guest code the scheduler starts runs inside a bridge call; compiled
// bodies call back in here for code they have no body for, unexpected
// returns and yields at the frame deadline.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "guest/module_registry.h"

struct GuestCpu;
class StateStream;

constexpr int kYieldCode = 0x40000000;

enum ResumeReason : uint8_t {
    kResumeIrqPending = 0,
    kResumeDeadline = 1,
    kResumeD9Irq = 2,
    kResumeD9Deadline = 3,
    kResumeQuiescent = 4,
    kResumeStablePoll = 5,
    kResumeJoypadWait = 6,
    kResumeNestedHandoff = 7,
    kResumeYieldFlag = 8,
    kResumeWai = 9,
    kResumeDeadlineUnwind = 10,
    kResumeYieldUnwind = 11,
    kResumeYieldPrimitive = 12,
    kResumeStepCap = 13,
    kResumeExternal = 14,
    kResumeRollback = 15,
};

enum ResumeKind : uint8_t { kResumeSet = 0, kResumeUnwindArm = 1, kResumeUnwindConsume = 2, kResumeRestore = 3 };

enum TransferKind : uint8_t {
    kTransferBranch = 1,
    kTransferJump = 2,
    kTransferCall = 3,
    kTransferReturn = 4,
    kTransferVector = 5,
    kTransferExternal = 6,
    kTransferAotCall = 7,
    kTransferEntry = 8,
};

const char* resume_reason_name(int reason);
const char* resume_kind_name(int kind);
const char* transfer_kind_name(int kind);

struct ReadCacheEntry {
    uint32_t address;
    uint32_t value;
};

struct BridgeState {
    int owner_depth;
    int sched_depth;
    int bounce_owner;
    int bounce_stack_index;
    uint16_t s_enter;
    bool s_enter_valid;
    bool s_enter_sched;
    bool in_interpreter;
    bool unwind_armed;
    uint32_t unwind_pc;
    int unwind_owner;
    bool unwind_by_deadline;
    bool deadline_fired;
    uint32_t resume_record;
    bool wai_seen;
    uint64_t write_count;
    uint64_t watched_reads;
    uint64_t changed_reads;
    uint64_t io_reads;
    uint32_t bus_cycles;
    uint32_t bus_accesses;
    bool counting;
    uint64_t apu_pending;
    uint32_t interp_pc;
    uint64_t dispatch_hits;
    uint64_t dispatch_misses;
    ReadCacheEntry read_cache[64];  // last value seen per watched address, by address hash
};

extern BridgeState bridge;

// A read of a watched address (low work RAM, some I/O): counted, and a
// changed value noted, for the quiescence check.
[[gnu::always_inline]] inline void bridge_note_watched_read(uint32_t address, uint8_t value) {
    bridge.watched_reads++;
    ReadCacheEntry& seen = bridge.read_cache[(address * 0x9E3779B1u) >> 26];
    if (seen.address != address || seen.value != value) {
        seen = {address, value};
        bridge.changed_reads++;
    }
}

// Bridge entries.
// Scheduler mode at `resume_pc`; `*resume_out` receives where the main thread continues.
int bridge_main_thread(uint32_t resume_pc, uint32_t* resume_out);
// Handler mode: runs an interrupt handler until its RTI.
int bridge_interrupt(uint32_t vector);
int interp_call(uint32_t target, uint32_t site, uint16_t s_after);
int interp_resume(uint32_t target, uint32_t site);
int interp_call_kind(uint32_t target, uint32_t site, int return_bytes, uint32_t* out);

// Services for compiled bodies.
bool deadline_check(GuestCpu& cpu);
int yield_to(GuestCpu& cpu, uint32_t address);
int dispatch_call(uint32_t address, int kind);
int dispatch_goto(uint32_t address, uint16_t new_s, uint32_t site);
// A body may run for (address, current mode), directly or through its ROM mirror.
bool has_entry(uint32_t address);

// The bridge's view of compiled bodies' bus traffic: reads of watched
// addresses and writes count as on the interpreter floor, so that the
// quiescence check sees a body's effects; I/O register pairs take the bus's
// 16-bit access.
void bridge_note_body_read(uint8_t bank, uint16_t offset, uint8_t value);
uint16_t bridge_body_read16(GuestCpu& cpu, uint32_t low);
void bridge_body_write16(GuestCpu& cpu, uint32_t low, uint16_t value);

// Records a resume address with its reason and kind in the resume log.
void record_resume(int reason, int kind, uint32_t to);
// Clears the call bookkeeping after guest code was abandoned (the watchdog).
void bridge_abandon_calls();
// Drops every bridge log and counter (tests and a fresh machine).
void bridge_reset();

// The bridge's block of exact resumption ("SRBI", 584 bytes). A load fails
// the stream when the tag is not there; restoring a different resume address
// logs it.
constexpr size_t kBridgeStateSize = 584;
void bridge_state(StateStream& stream);

// Brings the machine to the guest clock of the last interpreted instruction
// when the interpreter floor has left that catch-up for later (anything that
// reads the beam calls this first).
void bridge_settle_machine();

// Interpreter bus callbacks (the context is the guest CPU state).
uint8_t bridge_read(void* context, uint32_t address);
void bridge_write(void* context, uint32_t address, uint8_t value);
bool bridge_read16(void* context, uint32_t low, uint32_t high, uint16_t* out);
bool bridge_write16(void* context, uint32_t low, uint32_t high, uint16_t value, bool read_modify_write);

// The bridge logs.
struct ResumeLogEntry {
    uint32_t from, to;
    uint32_t frame;
    uint16_t s;
    uint8_t reason, kind;
    int owner_depth, sched_depth;
};
struct TransferLogEntry {
    uint32_t first_frame, last_frame;
    uint8_t kind;
    uint32_t from, to;
    uint8_t opcode;
    uint16_t s;
    uint32_t count;
};
struct StepLogEntry {
    uint32_t frame;
    uint32_t pc;
    uint8_t opcode;
    uint16_t s;
};
constexpr int kResumeLogSize = 1024;
constexpr int kTransferLogSize = 16384;
constexpr int kStepLogSize = 8192;

struct BridgeLogs {
    ResumeLogEntry resume[kResumeLogSize];
    uint64_t resume_total;
    TransferLogEntry transfers[kTransferLogSize];
    uint64_t transfer_total;
    StepLogEntry steps[kStepLogSize];
    uint64_t step_total;
};
extern BridgeLogs bridge_logs;

void dump_recent_steps(int n, FILE* stream);
void dump_edges(int n, FILE* stream);
void dump_resume_log(int n, FILE* stream);
