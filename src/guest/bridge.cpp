/*
 * Runs guest code on the 65816 interpreter wherever compiled bodies cannot, and moves control
 * between the two. run_bridge wraps bridge_loop, which steps the interpreter one instruction at a
 * time in one of three modes: the scheduler's main thread, an interrupt handler, or a callee
 * fallback from a compiled body. Calls the loop meets are bounced into compiled bodies through
 * handle_call and dispatch_call. A yield travels as an armed unwind in the shared BridgeState
 * until the bridge that owns it consumes it. The bus callbacks charge cycles per access and catch
 * the machine up lazily through MachineLag, while transfer, step and resume rings feed the
 * diagnostic dumps.
 */
#include "guest/bridge.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/apu_sync.h"
#include "guest/coverage_capture.h"
#include "guest/cpu65816.h"
#include "guest/guest_cpu.h"
#include "guest/recomp_stack.h"
#include "guest/scheduler.h"
#include "machine/bus.h"
#include "machine/cartridge.h"
#include "machine/machine.h"
#include "persist/state_stream.h"

// Shared by compiled bodies and every nested bridge; run_bridge saves and restores its S-entry
// fields around each nesting, and bridge_reset and bridge_abandon_calls clear it.
BridgeState bridge = {};
// Each ring is indexed by its running total modulo its size, so the newest entry is at total - 1
// and the oldest is overwritten first.
BridgeLogs bridge_logs = {};

namespace {

// Fall-through lengths with 8-bit immediates (BRK and COP count 2).
constexpr uint8_t kOpcodeLength[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
};

// Starts from the table length and adds one byte for a 16-bit immediate: opcodes whose low five
// bits are 0x09 take one with a 16-bit accumulator, and the LDY, LDX, CPY and CPX immediates take
// one with 16-bit index registers.
uint32_t fall_through_length(uint8_t op, bool m8, bool x8) {
    uint32_t length = kOpcodeLength[op];
    if ((op & 0x1F) == 0x09 && !m8) length++;
    if ((op == 0xA0 || op == 0xA2 || op == 0xC0 || op == 0xE0) && !x8) length++;
    return length;
}

// Fall-through lengths per width mode (index m8 | x8 << 1), looked up once per step.
struct FallThroughTable {
    uint8_t length[4][256];
    // Built once at static initialization. Bit 0 of the mode is m8 and bit 1 is x8, so mode 2
    // means a 16-bit accumulator with 8-bit index registers.
    FallThroughTable() {
        for (int mode = 0; mode < 4; mode++)
            for (int op = 0; op < 256; op++)
                length[mode][op] = uint8_t(fall_through_length(uint8_t(op), mode & 1, mode & 2));
    }
};
// bridge_loop looks up here, after each step, where the next instruction would start if no
// transfer happened.
const FallThroughTable fall_through_table;

// Opcodes the loop looks at after they ran; every other opcode passes one test.
enum : uint8_t { kOpCall = 1, kOpIndirectJump = 2, kOpReturn = 4, kOpRti = 8, kOpSoftInterrupt = 16 };
// Marks JSR, JSL and JSR (abs,X) as calls, the three indirect JMP/JML forms as indirect jumps, RTS
// and RTL as returns, RTI, and BRK and COP as soft interrupts; every other opcode is zero.
struct OpClassTable {
    uint8_t op_class[256] = {};
    OpClassTable() {
        op_class[0x20] = op_class[0x22] = op_class[0xFC] = kOpCall;
        op_class[0x6C] = op_class[0x7C] = op_class[0xDC] = kOpIndirectJump;
        op_class[0x60] = op_class[0x6B] = kOpReturn;
        op_class[0x40] = kOpRti;
        op_class[0x00] = op_class[0x02] = kOpSoftInterrupt;
    }
};
const OpClassTable op_classes;

// Classifies the opcode of a step that did not fall through, for the transfer log; any opcode not
// listed is logged as external.
uint8_t transfer_kind_of(uint8_t op) {
    switch (op) {
    case 0x00: case 0x02: return kTransferVector;
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x80: case 0x82:
    case 0x90: case 0xB0: case 0xD0: case 0xF0: return kTransferBranch;
    case 0x20: case 0x22: case 0xFC: return kTransferCall;
    case 0x40: case 0x60: case 0x6B: return kTransferReturn;
    case 0x4C: case 0x5C: case 0x6C: case 0x7C: case 0xDC: return kTransferJump;
    default: return kTransferExternal;
    }
}

// True when the variable is set and its first character is not '0'.
bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] != '0';
}

// Expects two hex numbers separated by a dash; on any other form it returns false and leaves the
// outputs untouched.
bool parse_range(const char* name, uint32_t* low, uint32_t* high) {
    const char* value = std::getenv(name);
    unsigned long a = 0, b = 0;
    if (!value || std::sscanf(value, "%lx-%lx", &a, &b) != 2) return false;
    *low = uint32_t(a);
    *high = uint32_t(b);
    return true;
}

// Every environment switch of the bridge, read once.
struct BridgeEnv {
    // Instructions without effect that a scheduler bridge runs before step_limit_exit; in other
    // modes every step counts.
    long step_cap = 2000000;
    // Master cycles of interpreted time owed to the APU before it is flushed in the middle of a
    // call.
    uint64_t apu_flush_threshold = 1024;
    // False keeps a scheduler bridge from bouncing calls into compiled bodies.
    bool bounce = true;
    std::vector<uint32_t> interp_targets;  // sorted; never bounced
    // Turns off the $D9 wait-loop fast path.
    bool no_d9 = false;
    bool deadline_diag = false;
    bool trap_yield = false;
    uint32_t trap_yield_low = 0, trap_yield_high = 0;
    bool trap_badpb = false;
    bool xce_trace = false;
    bool d_trace = false;
    bool regwrite_diag = false;
    bool interp_trace = false;
    long pc_trace = 0;
    bool cyc_watch = false;
    uint32_t cyc_low = 0, cyc_high = 0;
    bool yield_stack_diag = false;
    bool c2_watch = false;
    bool ibr_watch = false;
    uint32_t ibr_low = 0, ibr_high = 0;
    long ibr_frame = -1;  // -1: every frame
    bool step_diagnostics = false;  // any per-instruction trace or trap above
};

// Parses every switch once; a number that fails to parse leaves its default.
BridgeEnv load_env() {
    BridgeEnv env;
    if (const char* cap = std::getenv("CORVANE_INTERP_STEP_CAP")) {
        char* end = nullptr;
        const long value = std::strtol(cap, &end, 10);
        // A cap below 1000 is raised to 1000, so 50 becomes 1000.
        if (end != cap) env.step_cap = std::max(value, 1000L);
    }
    if (const char* thresh = std::getenv("CORVANE_LLE_APU_FLUSH_THRESH")) {
        long value = std::strtol(thresh, nullptr, 10);
        // A negative threshold becomes 0, which flushes the APU after every step.
        env.apu_flush_threshold = value < 0 ? 0 : uint64_t(value);
    }
    if (const char* bounce = std::getenv("CORVANE_LLE_BOUNCE")) env.bounce = bounce[0] != '0';
    // Takes one target from a variable and any number from a file, one hex address per line; lines
    // that do not start with a hex number are skipped.
    if (const char* target = std::getenv("CORVANE_LLE_INTERP_TARGET")) {
        char* end = nullptr;
        unsigned long value = std::strtoul(target, &end, 16);
        if (end != target) env.interp_targets.push_back(uint32_t(value));
    }
    if (const char* path = std::getenv("CORVANE_LLE_INTERP_TARGET_FILE")) {
        if (FILE* file = std::fopen(path, "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, file)) {
                char* end = nullptr;
                unsigned long value = std::strtoul(line, &end, 16);
                if (end != line) env.interp_targets.push_back(uint32_t(value));
            }
            std::fclose(file);
        }
    }
    // Sorted so never_bounced can binary-search; duplicates do no harm.
    std::sort(env.interp_targets.begin(), env.interp_targets.end());
    env.no_d9 = std::getenv("CORVANE_NO_D9FF") != nullptr;
    env.deadline_diag = env_set("CORVANE_DEADLINE_DIAG");
    env.trap_yield = parse_range("CORVANE_TRAP_YIELD", &env.trap_yield_low, &env.trap_yield_high);
    env.trap_badpb = std::getenv("CORVANE_TRAP_BADPB") != nullptr;
    env.xce_trace = std::getenv("CORVANE_XCE_TRACE") != nullptr;
    env.d_trace = std::getenv("CORVANE_INTERP_DTRACE") != nullptr;
    env.regwrite_diag = std::getenv("CORVANE_REGWRITE_DIAG") != nullptr;
    env.interp_trace = std::getenv("CORVANE_INTERP_TRACE") != nullptr;
    if (const char* n = std::getenv("CORVANE_INTERP_PCTRACE")) env.pc_trace = std::max(0L, std::strtol(n, nullptr, 10));
    env.cyc_watch = parse_range("CORVANE_CYC_WATCH", &env.cyc_low, &env.cyc_high);
    env.yield_stack_diag = std::getenv("CORVANE_YIELD_STACK_DIAG") != nullptr;
    env.c2_watch = std::getenv("CORVANE_C2WATCH") != nullptr;
    env.ibr_watch = parse_range("CORVANE_IBRWATCH", &env.ibr_low, &env.ibr_high);
    if (const char* frame = std::getenv("CORVANE_IBRWATCH_FRAME")) env.ibr_frame = std::strtol(frame, nullptr, 10);
    // Lets bridge_loop skip every per-step diagnostic with a single test.
    env.step_diagnostics = env.interp_trace || env.c2_watch || env.pc_trace > 0 || env.trap_badpb || env.cyc_watch ||
                           env.xce_trace || env.d_trace;
    return env;
}

// Loaded on first use and kept for the process, so changing the environment afterwards has no
// effect.
const BridgeEnv& bridge_env() {
    static const BridgeEnv env = load_env();
    return env;
}

// An empty list is checked first so the common case costs no search.
bool never_bounced(uint32_t target) {
    const std::vector<uint32_t>& list = bridge_env().interp_targets;
    return !list.empty() && std::binary_search(list.begin(), list.end(), target);
}

// "interp@$XXXXXX" names, one slot per entry address.
struct NameTable {
    char names[4096][20];
    uint32_t address[4096];
    bool used[4096];
};
NameTable name_table;

// Open addressing over 4096 slots: the probe starts at a slot derived from the address and walks
// upward, wrapping at 4096. It takes the first free slot or returns the name already stored for
// this address. Names live in the static table, so the pointer stays valid for as long as the
// recomp call stack holds it. Once every slot holds another address, all new addresses share one
// fixed name.
const char* bridge_call_name(uint32_t address) {
    for (uint32_t i = 0; i < 4096; i++) {
        uint32_t slot = (i - address * 1615u) & 0xFFF;
        if (!name_table.used[slot]) {
            name_table.used[slot] = true;
            name_table.address[slot] = address;
            std::snprintf(name_table.names[slot], sizeof name_table.names[slot], "interp@$%06X", address);
            return name_table.names[slot];
        }
        if (name_table.address[slot] == address) return name_table.names[slot];
    }
    return "interp@(table full)";
}

// The machine is reached through the main CPU, so main_cpu.machine must be set before any bridge
// code runs.
Machine& machine() { return *main_cpu.machine; }

// Keeps the bridge, bus and APU views of whether the interpreter is running in step with each
// other.
void set_in_interpreter(bool value) {
    bridge.in_interpreter = value;
    bus_from_interpreter = value;
    apu_set_interpreter_running(value);
}

// The debt is cleared before it is paid, so it is never paid twice.
void flush_apu() {
    if (bridge.apu_pending == 0) return;
    uint64_t pending = bridge.apu_pending;
    bridge.apu_pending = 0;
    apu_flush_interp_cycles(machine(), pending);
}

// The machine trails the guest clock lazily on the interpreter floor: after an
// instruction its catch-up waits while the beam cannot reach a line end, a
// timer IRQ point or a live HDMA dot, and happens before anything looks at the
// machine (I/O and cartridge accesses, the APU's beam stamps, compiled bodies,
// leaving the bridge). Within that stretch one catch-up does exactly what the
// per-instruction ones would have done.
struct MachineLag {
    bool pending;      // the machine still has to be caught up to `target`
    uint64_t target;   // the guest clock after the last interpreted instruction
    uint64_t horizon;  // a guest clock below this may wait; 0: the next catch-up may not
};
MachineLag machine_lag;

// Called after each interpreted instruction. Below the horizon it only records the target. At or
// past it, it catches up at once and sets a new horizon at the machine's next beam event: with the
// machine clock at 1000 and 340 cycles to the next event, the horizon is 1340, and instructions
// ending before 1340 defer. With a coprocessor the horizon stays 0, so every instruction catches
// up.
void machine_follows_step(Machine& m) {
    const uint64_t master = main_cpu.master;
    if (master < machine_lag.horizon) {
        machine_lag.pending = true;
        machine_lag.target = master;
        return;
    }
    machine_lag.pending = false;
    catch_up(m, int64_t(master));
    if (m.cart && m.cart->coprocessor) {
        run_coprocessor_to(*m.cart, master);
        machine_lag.horizon = 0;  // a coprocessor follows every instruction
        return;
    }
    machine_lag.horizon = uint64_t(m.master_clock) + cycles_until_beam_event(m);
}

// Brings the machine, then any coprocessor, fully to the guest clock. A deferred catch-up is
// settled first, and the horizon is cleared so the next step catches up again.
void run_machine_to_guest_clock() {
    bridge_settle_machine();
    machine_lag.horizon = 0;
    Machine& m = machine();
    catch_up(m, int64_t(main_cpu.master));
    if (m.cart) run_coprocessor_to(*m.cart, main_cpu.master);
}

uint32_t current_frame() { return scheduler.frame_counter; }

// Resume output of the innermost scheduler-mode bridge call.
uint32_t* scheduler_resume_out = nullptr;

// Looks back over the last eight entries for the same edge and kind. A match only gains a count
// and a new last frame, so a tight loop fills one entry instead of the ring. Otherwise a new entry
// overwrites the oldest slot.
void log_transfer(uint8_t kind, uint32_t from, uint32_t to, uint8_t opcode, uint16_t s) {
    BridgeLogs& logs = bridge_logs;
    uint64_t total = logs.transfer_total;
    uint64_t look = std::min<uint64_t>(total, 8);
    for (uint64_t i = 1; i <= look; i++) {
        TransferLogEntry& e = logs.transfers[(total - i) % kTransferLogSize];
        if (e.from == from && e.to == to && e.kind == kind) {
            e.count++;
            e.last_frame = current_frame();
            return;
        }
    }
    TransferLogEntry& e = logs.transfers[total % kTransferLogSize];
    e = {current_frame(), current_frame(), kind, from, to, opcode, s, 1};
    logs.transfer_total++;
}

// Every interpreted step is logged, whatever the diagnostics, for dump_recent_steps.
void log_step(uint32_t pc, uint8_t opcode, uint16_t s) {
    StepLogEntry& e = bridge_logs.steps[bridge_logs.step_total % kStepLogSize];
    e = {current_frame(), pc, opcode, s};
    bridge_logs.step_total++;
}

// Scheduler mode is the main thread, left at IRQs, deadlines, WAI and quiescence. Handler mode
// runs an interrupt vector and ends at its own RTI. Callee mode is a fallback from a compiled body
// and ends at the return that pops its entry frame.
enum class BridgeMode { kScheduler, kHandler, kCallee };

// resume_out receives the PC where the main thread should continue, and return_out the address a
// callee returned to; either may be null.
struct BridgeCall {
    BridgeMode mode;
    uint32_t entry;
    uint32_t* resume_out;
    uint32_t* return_out;
};

// One state of the quiescence ring, packed into words so that recording and
// comparing it costs a few instructions per step.
struct QuietState {
    uint64_t pc_a_x;       // PB:PC | A << 24 | X << 40
    uint64_t y_s_d_db_pb;  // Y | S << 16 | D << 32 | DB << 48 | PB << 56
    uint64_t flag_bytes;   // C, Z, V, N, I, D, X, M as the context keeps them
    uint8_t e;
    // The number of earlier matching sightings in the chain; quiet_record reports quiescence when
    // it reaches 2.
    uint32_t repeats;
    // The counters of the stretch the state was seen in, so two states with a write or a watched
    // read between them never match.
    uint64_t write_count;
    uint64_t watched_reads;
    uint64_t step;
};

// A state of the current stretch as the context holds it: its registers
// and flags copied as one block, packed only if the stretch ever needs the ring.
struct RawQuietState {
    uint8_t registers[24];  // the context from `a` to `e` (and the byte after it)
    uint64_t step;
};

struct QuietRing {
    // Written at slot step & 63; a slot may since hold a later state, which the match tests reject
    // unless it is equal.
    QuietState ring[64];
    int16_t bucket[64];  // ring slot of the last state per hash bucket, -1 none
    // Only states recorded since the counters last changed can repeat, so the
    // ring is filled lazily: the states of the current stretch are kept raw
    // until one of them shares its PC's low byte with an earlier one.
    uint64_t stretch_writes, stretch_reads;  // the counters of the current stretch
    bool hashed;                             // the ring holds the stretch's states
    int raw_count;
    RawQuietState raw[64];
    uint64_t low_pcs_seen[4];  // one bit per PC low byte among the raw states
};

// quiet_state_of copies the eight flag bytes from C onward with one memcpy, which needs them
// adjacent.
static_assert(offsetof(Cpu65816, mf) == offsetof(Cpu65816, c) + 7, "the context keeps C..M in eight bytes");
static_assert(offsetof(Cpu65816, e) - offsetof(Cpu65816, a) < sizeof(RawQuietState::registers),
              "the raw state block covers every register and flag");

// PB appears twice, above PC in the first word and in the top byte of the second.
QuietState quiet_state_of(const Cpu65816& ctx) {
    QuietState q;
    q.pc_a_x = (uint32_t(ctx.k) << 16 | ctx.pc) | uint64_t(ctx.a) << 24 | uint64_t(ctx.x) << 40;
    q.y_s_d_db_pb = ctx.y | uint64_t(ctx.sp) << 16 | uint64_t(ctx.dp) << 32 | uint64_t(ctx.dbr) << 48 |
                    uint64_t(ctx.k) << 56;
    std::memcpy(&q.flag_bytes, &ctx.c, 8);
    q.e = ctx.e;
    return q;
}

// Compares registers and flags only; quiet_record checks the counters and the step distance
// itself.
bool same_registers(const QuietState& a, const QuietState& b) {
    return a.pc_a_x == b.pc_a_x && a.y_s_d_db_pb == b.y_s_d_db_pb && a.flag_bytes == b.flag_bytes && a.e == b.e;
}

// Multiply-xorshift mixing: cheap, deterministic, and the top bits pick the
// bucket. The flags enter as bits N V M X D I Z C E, from bit 8 down.
uint64_t quiet_hash(const QuietState& q) {
    const auto bit = [&](int byte) { return q.flag_bytes >> (8 * byte) & 1; };  // bytes C Z V N I D X M
    const uint64_t flags = bit(3) << 8 | bit(2) << 7 | bit(7) << 6 | bit(6) << 5 | bit(5) << 4 | bit(4) << 3 |
                           bit(1) << 2 | bit(0) << 1 | (q.e & 1);
    // The top six bits of the result choose one of 64 buckets in quiet_record.
    uint64_t h = q.pc_a_x * 0x9E3779B97F4A7C15ull;
    h ^= q.y_s_d_db_pb + (h >> 29);
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= flags + (h >> 31);
    return h * 0x94D049BB133111EBull;
}

// Starts a stretch at the current write and watched-read counters and drops the raw states. The
// buckets are left alone and are reset only when the stretch's raw states are replayed into the
// ring.
void quiet_begin_stretch(QuietRing& quiet) {
    quiet.stretch_writes = bridge.write_count;
    quiet.stretch_reads = bridge.watched_reads;
    quiet.hashed = false;
    quiet.raw_count = 0;
    std::fill(std::begin(quiet.low_pcs_seen), std::end(quiet.low_pcs_seen), 0);
}

// Records `now` in the ring; true when it is the third sighting of a state.
bool quiet_record(QuietRing& quiet, QuietState now) {
    // Only the last state hashed to this bucket is compared, so a collision with a different state
    // breaks the chain and restarts its count at 0.
    int bucket = int(quiet_hash(now) >> 58);
    int slot = quiet.bucket[bucket];
    now.repeats = 0;
    if (slot >= 0) {
        const QuietState& seen = quiet.ring[slot];
        // A match needs the earlier sighting within 256 steps, equal registers and flags, and the
        // same stretch counters.
        if (now.step - seen.step <= 256 && same_registers(seen, now) &&
            seen.write_count == now.write_count && seen.watched_reads == now.watched_reads) {
            now.repeats = seen.repeats + 1;
        }
    }
    // On the third sighting the state is not stored, since bridge_loop leaves at once.
    if (now.repeats >= 2) return true;
    // The slot follows the step, so the ring holds the last 64 steps; step 130, for example, goes
    // to slot 2.
    int new_slot = int(now.step & 63);
    quiet.ring[new_slot] = now;
    quiet.bucket[bucket] = int16_t(new_slot);
    return false;
}

// The packed state with the counters of the stretch it belongs to.
QuietState quiet_state_at(const Cpu65816& ctx, const QuietRing& quiet, uint64_t step) {
    QuietState q = quiet_state_of(ctx);
    q.write_count = quiet.stretch_writes;
    q.watched_reads = quiet.stretch_reads;
    q.step = step;
    return q;
}

// Returns true when the main thread is spinning without effect: the same state
// seen twice before within 256 steps with no write and no watched read since.
bool quiescent(QuietRing& quiet, const Cpu65816& ctx, uint64_t step) {
    // Any write or watched read since the stretch began makes every earlier state unmatchable, so
    // a new stretch starts here.
    if (bridge.write_count != quiet.stretch_writes || bridge.watched_reads != quiet.stretch_reads)
        quiet_begin_stretch(quiet);
    // While every PC low byte in the stretch is new, no state can repeat yet, so the registers are
    // only copied raw. With low bytes $B2, $B4, $B6 and then $B2 again, the fourth step finds its
    // bit set and triggers the replay.
    if (!quiet.hashed) {
        const uint32_t low = ctx.pc & 0xFF;
        // The 256 possible low bytes map to four 64-bit words; byte $B4 (180) is bit 52 of word 2.
        uint64_t& seen = quiet.low_pcs_seen[low >> 6];
        const uint64_t bit = uint64_t(1) << (low & 63);
        // A 65th distinct low byte also forces hashing, since the raw array holds only 64 entries.
        if (!(seen & bit) && quiet.raw_count < 64) {
            seen |= bit;
            RawQuietState& raw = quiet.raw[quiet.raw_count++];
            std::memcpy(raw.registers, &ctx.a, sizeof raw.registers);
            raw.step = step;
            return false;
        }
        // Entries of earlier stretches can never match again, so an empty
        // ring filled with this stretch answers as the full history would.
        std::fill(std::begin(quiet.bucket), std::end(quiet.bucket), int16_t(-1));
        // Raw blocks are laid over a copy of the current context, so any field outside the block
        // takes its current value.
        Cpu65816 earlier = ctx;
        for (int i = 0; i < quiet.raw_count; i++) {
            std::memcpy(&earlier.a, quiet.raw[i].registers, sizeof quiet.raw[i].registers);
            quiet_record(quiet, quiet_state_at(earlier, quiet, quiet.raw[i].step));
        }
        // From here until the next stretch, each step is recorded straight into the ring.
        quiet.hashed = true;
    }
    return quiet_record(quiet, quiet_state_at(ctx, quiet, step));
}

// Selects the addresses whose reads go to bridge_note_watched_read. In banks without bit 6 these
// are low work RAM, $2134-$217F, $3000-$32FF, $4016, $4017 and $4212. In banks with bit 6 set,
// every address counts, but only on S-DD1 boards.
bool watched_address(uint8_t bank, uint16_t offset) {
    if (!(bank & 0x40)) {
        return offset < 0x2000 || (offset >= 0x2134 && offset <= 0x217F) || (offset >= 0x3000 && offset <= 0x32FF) ||
               offset == 0x4016 || offset == 0x4017 || offset == 0x4212;
    }
    const Cartridge* cart = main_cpu.machine ? main_cpu.machine->cart : nullptr;
    return cart && cart->board_type == kBoardSdd1;
}

// Both tests only match banks without bit 6: $00:2140 and $80:2140 are APU ports, while $40:2140
// is not.
bool in_io_window(uint8_t bank, uint16_t offset) { return !(bank & 0x40) && offset >= 0x2000 && offset < 0x8000; }
bool apu_port(uint8_t bank, uint16_t offset) { return !(bank & 0x40) && offset >= 0x2140 && offset <= 0x217F; }

// Work RAM or plain ROM behind a CPU-bus read: no call and no machine involved.
inline const uint8_t* plain_read_byte(const GuestCpu& cpu, const Cartridge& cart, uint32_t address) {
    // Banks $7E-$7F map all 128 KiB of work RAM, and banks without bit 6 mirror its first 8 KiB
    // below $2000. Everything else goes to bus_rom_byte, and a null from it sends callers to their
    // slow path.
    if ((address & 0xFE0000) == 0x7E0000) return cpu.wram + (address & 0x1FFFF);
    if ((address & 0x40E000) == 0) return cpu.wram + (address & 0x1FFF);
    return bus_rom_byte(cart, address);
}

// access_cost for the addresses plain_read_byte answers.
inline uint32_t plain_access_cost(uint32_t address) {
    // Costs 6 master cycles only with FastROM on, bank bit 7 set, and either bank bit 6 or offset
    // bit 15 set. For example, $80:8000 costs 6, while $80:0100 and $7E:0000 cost 8.
    return bus_fastrom && (address & 0x800000) && (address & 0x408000) ? 6 : 8;
}

// Counts only while a step is being timed; the per-step totals feed the master-cycle delta in
// bridge_loop.
void count_access(uint32_t address) {
    if (!bridge.counting) return;
    bridge.bus_accesses++;
    bridge.bus_cycles += uint32_t(access_cost(address));
}

// io_reads counts any read in the $2000-$7FFF window of banks without bit 6, watched or not.
void note_read(uint8_t bank, uint16_t offset, uint8_t value) {
    if (in_io_window(bank, offset)) bridge.io_reads++;
    if (watched_address(bank, offset)) bridge_note_watched_read(uint32_t(bank) << 16 | offset, value);
}

void write_back(const Cpu65816& ctx) { copy_out(ctx, main_cpu); }

// Takes everything from main_cpu except the 16-bit PC, which the context keeps.
void reload(Cpu65816& ctx) {
    uint16_t pc = ctx.pc;
    copy_in(ctx, main_cpu);
    ctx.pc = pc;
}

// Charges `cycles` CPU cycles worth `master_cycles` of time without interpreting.
void charge(uint32_t cycles, uint32_t master_cycles) {
    main_cpu.cpu_cycles += cycles;
    main_cpu.master += master_cycles;
    main_cpu.block_start = main_cpu.master;
    bridge.apu_pending += master_cycles;
    run_machine_to_guest_clock();
}

// The wait loop "LDA $D9 / BEQ -4" at $C0:84B2 that waits for the V-IRQ.
bool d9_loop_present() {
    static int present = -1;
    if (present < 0) {
        static const uint8_t code[4] = {0xA5, 0xD9, 0xF0, 0xFC};
        present = 1;
        for (uint32_t i = 0; i < 4; i++) {
            if (bus_read(machine(), 0xC084B2 + i) != code[i]) present = 0;
        }
    }
    return present == 1;
}

enum class D9Outcome { kNotHere, kStepped, kIrq, kDeadline };

D9Outcome d9_fast_path(Cpu65816& ctx) {
    if (ctx.i || !ctx.mf || ctx.e || ctx.dp != 0 || ctx.k != 0xC0) return D9Outcome::kNotHere;
    if (ctx.pc != 0x84B2 && ctx.pc != 0x84B4) return D9Outcome::kNotHere;
    const Machine& m = machine();
    if (!m.v_irq_enable || m.v_time != 216 || !d9_loop_present()) return D9Outcome::kNotHere;
    // The LDA loads the low byte of A from work RAM $D9 and sets Z and N. If the IRQ flag is up or
    // the deadline has passed, it stops after the load with PC at the BEQ.
    if (ctx.pc == 0x84B2) {
        charge(3, 18);
        uint8_t value = main_cpu.wram[0xD9];
        ctx.a = uint16_t((ctx.a & 0xFF00) | value);
        ctx.z = value == 0;
        ctx.n = value >> 7;
        ctx.pc = 0x84B4;
        if (machine().irq_flag) return D9Outcome::kIrq;
        if (scheduler.deadline && main_cpu.master >= scheduler.deadline) return D9Outcome::kDeadline;
    }
    // The BEQ is two bytes: not taken, execution continues at $84B6.
    if (ctx.z) {
        // A zero byte takes the branch back to the LDA for 3 cycles; otherwise the BEQ falls
        // through in 2 cycles.
        ctx.pc = 0x84B2;
        charge(3, 18);
    } else {
        ctx.pc = 0x84B6;
        charge(2, 12);
    }
    return D9Outcome::kStepped;
}

// CPU cycles from the end of a general DMA before an instruction's last cycle
// (where the chip polls) can see an interrupt that came due during it, plus that cycle.
constexpr uint32_t kCyclesBeforeInterruptAfterDma = 3;

// Per-call trace: the first steps of the call, for the step-limit report.
struct CallTrace {
    // The head holds the first eight steps, and the ring the last 256, indexed by total & 255.
    // total counts every step even without tracing.
    uint32_t head_pc[8];
    uint8_t head_op[8];
    int head_count;
    // With CORVANE_INTERP_TRACE: the call's last 256 steps.
    uint32_t ring_pc[256];
    uint8_t ring_op[256];
    long total;
    bool ibr;  // CORVANE_IBRWATCH covers this call
};

// Prints up to count steps, oldest first, ending with the step before the current one, because the
// current step is written only after this runs.
void print_prior_steps(const CallTrace& trace, int count) {
    long available = std::min<long>(trace.total, 256);
    long n = std::min<long>(available, count);
    for (long i = n; i >= 1; i--) {
        long index = (trace.total - i) & 255;
        std::fprintf(stderr, " $%06X/%02X", trace.ring_pc[index], trace.ring_op[index]);
    }
    std::fprintf(stderr, "\n");
}

// Shows at most 48 of the ring's steps, fewer when the call has run fewer.
void dump_bail_trace(uint32_t entry, const CallTrace& trace) {
    std::fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry, trace.total);
    std::fprintf(stderr, "[interp_trace] entry path:\n");
    for (int i = 0; i < trace.head_count; i++) {
        std::fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, trace.head_pc[i], trace.head_op[i]);
    }
    long tail = std::min<long>(std::min<long>(trace.total, 256), 48);
    std::fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", tail);
    for (long i = tail; i >= 1; i--) {
        long index = (trace.total - i) & 255;
        std::fprintf(stderr, "    $%06X op=$%02X\n", trace.ring_pc[index], trace.ring_op[index]);
    }
}

// I/O registers and coprocessor windows whose reads change state (latches,
// counters, flags cleared on read, data ports that advance). In banks with
// bit 6 set nothing here applies.
bool read_has_side_effects(const Cartridge& cart, uint8_t bank, uint16_t offset) {
    if ((bank & 0x40) || offset < 0x2000 || offset >= 0x8000) return false;
    if (offset < 0x2400) return true;  // MSU-1, PPU, APU ports, work-RAM port, SA-1 registers
    if (offset >= 0x3000 && offset < 0x3500) return cart.board_type == kBoardSuperFx;
    if (offset == 0x4016 || offset == 0x4017) return true;
    if (offset >= 0x4200 && offset < 0x4400) return true;
    if (offset >= 0x4800 && offset < 0x4808) return true;  // S-DD1
    if (offset >= 0x6000) {
        if (cart.board_type == kBoardCx4) return true;
        // For DSP-1 boards only banks whose low seven bits are below $20 apply: $00 and $80
        // qualify, $30 does not.
        if (cart.board_type == kBoardDsp1 || cart.board_type == kBoardDsp1HiRom) return (bank & 0x7F) < 0x20;
    }
    return false;
}

// A byte of guest memory as the CPU would read it, for the bridge's own
// decisions and diagnostics: the open-bus byte, the cartridge's last address
// and the I/O counters stay as they were. Registers whose reads change state
// are not read; they give the open-bus byte.
uint8_t peek_byte(uint32_t address) {
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t offset = uint16_t(address);
    if ((bank & 0xFE) == 0x7E) return main_cpu.wram[uint32_t(bank & 1) << 16 | offset];
    if (!(bank & 0x40) && offset < 0x2000) return main_cpu.wram[offset];
    Cartridge& cart = *machine().cart;
    if (read_has_side_effects(cart, bank, offset)) return main_cpu.open_bus;
    if (offset >= 0x8000) {
        if (const uint8_t* rom = rom_byte_pointer(cart, bank, offset)) return *rom;
    }
    const uint8_t saved_open_bus = main_cpu.open_bus;
    const uint32_t saved_address = cart.last_cpu_address;
    const uint64_t saved_io = bus_io_access_count, saved_apu = bus_apu_port_access_count;
    const uint8_t value = read8(main_cpu, bank, offset);
    main_cpu.open_bus = saved_open_bus;
    cart.last_cpu_address = saved_address;
    bus_io_access_count = saved_io;
    bus_apu_port_access_count = saved_apu;
    return value;
}

// Limits the step-cap reports to 32, and prints the PC diagnostic only when the capped PC differs
// from the last one.
struct CapReport {
    uint32_t last_pc = 0xFFFFFFFF;
    int printed = 0;
};
CapReport cap_report;

// Settles the machine before reporting and always returns 0, which run_fallback counts as a bail
// and interp_call answers by resetting S.
int step_limit_exit(const BridgeCall& call, Cpu65816& ctx, uint8_t op, const CallTrace& trace) {
    bridge_settle_machine();
    uint32_t pc = uint32_t(ctx.k) << 16 | ctx.pc;
    if (cap_report.printed < 32) {
        cap_report.printed++;
        std::fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
                     call.entry, pc, op, ctx.mf, ctx.xf, ctx.dbr, ctx.sp, ctx.a, cpu_status_byte(ctx));
        std::fprintf(stderr, "[interp_cap] head:");
        for (int i = 0; i < trace.head_count; i++) std::fprintf(stderr, " $%06X/%02X", trace.head_pc[i], trace.head_op[i]);
        std::fprintf(stderr, "\n[interp_cap] edges:");
        uint64_t total = bridge_logs.transfer_total;
        for (uint64_t i = std::min<uint64_t>(total, 8); i >= 1; i--) {
            const TransferLogEntry& e = bridge_logs.transfers[(total - i) % kTransferLogSize];
            std::fprintf(stderr, " $%06X>$%06X(%s x%u)", e.from, e.to, transfer_kind_name(e.kind), e.count);
        }
        std::fprintf(stderr, "\n");
    }
    if (bridge_env().interp_trace) {
        dump_bail_trace(call.entry, trace);
        dump_edges(64, stderr);
        dump_resume_log(32, stderr);
    }
    // A handler's cap leaves the resume record alone.
    if (call.mode != BridgeMode::kHandler) record_resume(kResumeStepCap, kResumeSet, pc);
    write_back(ctx);
    flush_apu();
    if (pc != cap_report.last_pc) {
        cap_report.last_pc = pc;
        const uint8_t at = peek_byte(pc);
        std::fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", pc,
                     at, ctx.mf, ctx.xf, ctx.dbr, ctx.a, ctx.x, ctx.y, ctx.sp);
        // For CMP absolute ($CD), it also shows the operand and the byte at that operand in the
        // data bank, all read with peek_byte.
        if (at == 0xCD) {
            const uint32_t bank = pc & 0xFF0000;
            const uint16_t operand =
                uint16_t(peek_byte(bank | uint16_t(pc + 1)) | peek_byte(bank | uint16_t(pc + 2)) << 8);
            std::fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", operand, peek_byte(uint32_t(ctx.dbr) << 16 | operand));
        }
    }
    std::fflush(stderr);
    return 0;
}

// Ends a scheduler bridge at the current PC with a resume reason, writing back registers and the
// APU debt first; the result is always 1.
int leave_with(int reason, Cpu65816& ctx) {
    record_resume(reason, kResumeSet, uint32_t(ctx.k) << 16 | ctx.pc);
    write_back(ctx);
    flush_apu();
    return 1;
}

// A stopped CPU runs nothing more: the scheduler lets the time pass. A callee
// bridge yields so that no compiled caller carries on after the STP; the
// bridge that owns the chain takes the yield and stops here in turn.
int stopped_exit(const BridgeCall& call, Cpu65816& ctx) {
    // resume_out is written here because the loop writes it only at steps where j is 0.
    const uint32_t pc = uint32_t(ctx.k) << 16 | ctx.pc;
    write_back(ctx);
    flush_apu();
    if (call.resume_out) *call.resume_out = pc;
    if (call.mode == BridgeMode::kCallee) yield_to(main_cpu, pc);
    return 1;
}

// What the call handling tells the loop.
constexpr int kContinueInterpreting = -1;

// Runs a call the interpreter has just executed as a compiled body, with the context's PC at the
// call target. It returns kContinueInterpreting to carry on, or a value for bridge_loop to return.
int handle_call(const BridgeCall& call, Cpu65816& ctx, uint8_t op, uint32_t site, bool ibr) {
    const uint32_t target = uint32_t(ctx.k) << 16 | ctx.pc;
    const bool scheduler_mode = call.mode == BridgeMode::kScheduler;
    const BridgeEnv& env = bridge_env();
    // A scheduler bridge bounces only with the bounce switch on, and targets on the never-bounce
    // list stay interpreted in every mode.
    bool allowed = (!scheduler_mode || env.bounce) && !never_bounced(target);
    if (!allowed || !has_entry(target)) {
        if (coverage_capture_on) coverage_observe(site, target, coverage_mode3(ctx.xf, ctx.mf, ctx.e), kSiteCallGap);
        if (ibr) {
            std::fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", op, site,
                         target, ctx.sp);
        }
        return kContinueInterpreting;
    }
    const uint16_t sp_pre = ctx.sp;
    if (bridge.apu_pending >= env.apu_flush_threshold) flush_apu();
    bridge_settle_machine();
    machine_lag.horizon = 0;
    // For the body's run, the bounce point and owner become the current recomp stack depth and
    // this bridge, then they are restored. This lets deadline_check, yield_to and interp_resume
    // see which bridge a yield would unwind to.
    const int saved_index = bridge.bounce_stack_index;
    const int saved_owner = bridge.bounce_owner;
    const bool saved_in = bridge.in_interpreter;
    bridge.bounce_stack_index = recomp_stack.depth;
    bridge.bounce_owner = bridge.owner_depth;
    // The machine has just been settled and the horizon cleared, so the body sees it current and
    // the next interpreted step catches up again.
    set_in_interpreter(false);
    bridge.deadline_fired = false;
    log_transfer(kTransferAotCall, site, target, op, ctx.sp);
    bridge.interp_pc = 0;
    // The kind is 3 for JSL and 2 for both JSR forms, matching the bytes pushed; the body reads it
    // at entry to find its return address.
    int result = dispatch_call(target, op == 0x22 ? 3 : 2);
    machine_lag.horizon = 0;
    set_in_interpreter(saved_in);
    bridge.bounce_owner = saved_owner;
    bridge.bounce_stack_index = saved_index;
    // The body changed S and the registers in main_cpu, and the context's PC still points at the
    // target.
    reload(ctx);
    if (ibr) {
        std::fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", op, site,
                     target, sp_pre, result, ctx.sp);
    }

    // Skips the call instruction, 4 bytes for JSL and 3 otherwise, plus inline_operand_length for
    // the target, in the caller's bank. A JSR at $C0:1000 with no inline bytes resumes at
    // $C0:1003.
    auto continue_after_call = [&]() {
        uint32_t next = site + (op == 0x22 ? 4u : 3u) + inline_operand_length(target);
        ctx.k = uint8_t(site >> 16);
        ctx.pc = uint16_t(next);
        return kContinueInterpreting;
    };
    // A result of 0 means the body returned through its own return.
    if (result == 0) return continue_after_call();
    if (!bridge.unwind_armed) {
        // A result of 1 under a non-scheduler bridge whose S has not risen above its entry S means
        // the frames the body left belong to this bridge, so interpretation carries on after the
        // call.
        if (result == 1 && bridge.s_enter_valid && !bridge.s_enter_sched && main_cpu.s <= bridge.s_enter) {
            return continue_after_call();
        }
        // A scheduler bridge contains the exit: it writes the context back and returns 0 instead
        // of passing the result up, and reports this at most eight times.
        if (scheduler_mode) {
            static int reported = 0;
            if (reported < 8) {
                reported++;
                std::fprintf(stderr,
                             "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d "
                             "site=$%06X sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                             result, target, int(current_frame()), site, sp_pre, main_cpu.s, bridge.s_enter);
            }
            write_back(ctx);
            flush_apu();
            return 0;
        }
        // Otherwise the result passes up. The outermost bridge returns 1, and a nested one returns
        // result + 2, which its fallback caller decodes by subtracting 2: a body result of 1 gives
        // 3, and interp_call returns 1.
        return bridge.owner_depth < 2 ? 1 : result + 2;
    }
    // Only the scheduler's bridge may take a deadline yield: a nested bridge
    // that consumed it would run on past the frame's end.
    if (bridge.unwind_by_deadline) {
        if (scheduler_mode) {
            record_resume(kResumeDeadlineUnwind, kResumeSet, bridge.unwind_pc);
            bridge.unwind_armed = false;
            bridge.unwind_by_deadline = false;
        }
        // Every bridge returns 1 so the unwind keeps travelling outward; only the scheduler's
        // bridge disarms it and records the resume.
        write_back(ctx);
        return 1;
    }
    // A yield armed for another bridge passes through this one.
    if (bridge.owner_depth != bridge.unwind_owner) return 1;
    record_resume(kResumeYieldUnwind, kResumeUnwindConsume, bridge.unwind_pc);
    // This bridge owns the yield, so it disarms it and resumes interpreting at the yield PC with
    // the registers the body left.
    uint32_t resume_at = bridge.unwind_pc;
    if (ibr) {
        std::fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", resume_at,
                     main_cpu.s, resume_at, bridge.sched_depth, bridge.owner_depth);
    }
    if (env.yield_stack_diag && current_frame() > 5389) {
        std::fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
                     int(current_frame()), target, sp_pre, main_cpu.s, resume_at);
    }
    bridge.unwind_armed = false;
    bridge.unwind_by_deadline = false;
    reload(ctx);
    ctx.k = uint8_t(resume_at >> 16);
    ctx.pc = uint16_t(resume_at);
    return kContinueInterpreting;
}

// Prints the bad bank and the recent steps, then ends the process with status 43.
[[noreturn]] void trap_bad_program_bank(const Cpu65816& ctx, uint8_t op) {
    std::fprintf(stderr,
                 "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X \xE2\x80\x94 corrupted "
                 "control transfer\n",
                 ctx.k, uint32_t(ctx.k) << 16 | ctx.pc, op, int(current_frame()), ctx.sp);
    dump_recent_steps(64, stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(43);
}

// CORVANE_INTERP_TRACE: execution that drops below $8000 and COP, with the steps before them.
void trace_before_step(const CallTrace& trace, uint32_t pc, uint8_t op, uint32_t previous_pc, bool have_previous,
                       const Cpu65816& ctx) {
    // Each kind of report prints at most eight times per process.
    static int low_reports = 0, cop_reports = 0;
    if (have_previous && uint16_t(pc) < 0x8000 && uint16_t(previous_pc) >= 0x8000 && low_reports < 8) {
        low_reports++;
        std::fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:",
                     previous_pc, trace.total > 0 ? trace.ring_op[(trace.total - 1) & 255] : 0, pc, ctx.mf, ctx.xf,
                     ctx.dbr, ctx.sp, ctx.a);
        print_prior_steps(trace, 64);
    }
    if (op == 0x02 && cop_reports < 8) {
        cop_reports++;
        std::fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc, ctx.mf, ctx.xf,
                     ctx.dbr, ctx.sp, ctx.a);
        print_prior_steps(trace, 16);
    }
}

// CORVANE_C2WATCH: instructions at $C2:FD40..$C3:0000 with the S-DD1's registers
// (255 each: no S-DD1 model answers them here).
void c2_watch_step(uint32_t pc, uint8_t op, const Cpu65816& ctx) {
    // Reports at most 3000 steps per process, and only inside the watched range.
    static int reports = 0;
    if (pc < 0xC2FD40 || pc > 0xC30000 || reports >= 3000) return;
    reports++;
    uint8_t next[3];
    for (int i = 0; i < 3; i++) next[i] = peek_byte((pc & 0xFF0000) | uint16_t(pc + 1 + i));
    std::fprintf(stderr,
                 "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X "
                 "r4805=%02X r4806=%02X r4807=%02X\n",
                 int(current_frame()), pc, ctx.mf, ctx.xf, ctx.e, ctx.dbr, ctx.sp, ctx.a, op, next[0], next[1],
                 next[2], 255, 255, 255, 255);
}

// Coverage capture: an interpreted indirect jump to a target without a body.
void observe_goto_gap(uint32_t site, const Cpu65816& ctx) {
    // Records only targets that have no runnable body in the current mode.
    const uint32_t target = uint32_t(ctx.k) << 16 | ctx.pc;
    if (!has_entry(target)) coverage_observe(site, target, coverage_mode3(ctx.xf, ctx.mf, ctx.e), kSiteGotoGap);
}

// Interprets from call.entry until one of the mode's exits: a stop, an IRQ or deadline,
// quiescence, WAI, the handler's own RTI, the callee's own return, a call result that ends the
// bridge, or the step cap. Each exit writes the context back to main_cpu.
int bridge_loop(const BridgeCall& call) {
    const BridgeEnv& env = bridge_env();
    const bool scheduler_mode = call.mode == BridgeMode::kScheduler;
    Cpu65816 ctx;
    cpu_create(ctx, &main_cpu, bridge_read, bridge_write);
    ctx.read16 = bridge_read16;
    ctx.write16 = bridge_write16;
    copy_in(ctx, main_cpu);
    // Starts at the call's entry; copy_in supplies every other register.
    ctx.k = uint8_t(call.entry >> 16);
    ctx.pc = uint16_t(call.entry);
    // S above this value means the frame the bridge was entered with has been popped; callee
    // returns and handler RTIs test against it.
    const uint16_t entry_s = main_cpu.s;
    // COP and BRK taken inside this handler whose RTI has not come yet.
    int soft_interrupts = 0;
    log_transfer(kTransferEntry, bridge.interp_pc, call.entry, 0, entry_s);

    CallTrace trace;
    trace.head_count = 0;
    trace.total = 0;
    trace.ibr = env.ibr_watch && call.entry >= env.ibr_low && call.entry <= env.ibr_high &&
                (env.ibr_frame < 0 || env.ibr_frame == long(current_frame()));
    if (trace.ibr) {
        std::fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", int(current_frame()),
                     call.entry, bridge.s_enter, main_cpu.s);
    }
    // Ring slots are only reached through a bucket, so only the buckets need clearing.
    QuietRing quiet;
    // Only a scheduler bridge checks quiescence, so other modes leave the ring untouched.
    if (scheduler_mode) {
        std::fill(std::begin(quiet.bucket), std::end(quiet.bucket), int16_t(-1));
        quiet_begin_stretch(quiet);
    }
    Machine& m = machine();
    const Cartridge& cart = *m.cart;
    machine_lag.horizon = 0;
    // j counts steps toward the cap. A scheduler bridge resets it to -1 after any write or changed
    // read, and resume_out is written whenever j is 0, so it holds the entry PC at first and then
    // the PC after the last step with an effect.
    long j = 0;
    uint64_t step = 0;
    // The chip polls for interrupts at the start of an instruction's last
    // cycle, so a CLI lets one more instruction run before a pending IRQ; and
    // one that came due during a general DMA is seen only by a poll from the
    // third CPU cycle after the transfer on (the frame's end, its NMI, too).
    bool i_before_last = ctx.i;
    // Starts at the threshold so the interrupt and deadline checks are live from the first step.
    uint32_t cycles_since_dma = kCyclesBeforeInterruptAfterDma;
    uint32_t previous_pc = 0, previous_fall_through = 0;
    uint8_t previous_op = 0;
    bool have_previous = false;
    for (;; step++) {
        // Checked before anything else, so a stopped CPU never steps.
        if (ctx.stopped) return stopped_exit(call, ctx);
        // The previous step ended with a tick; unless something moved the
        // clock since, this one would change nothing.
        if (main_cpu.master != scheduler.refresh_base) refresh_tick();
        // The rest of the registers is written back wherever code outside
        // the loop can see them; the off-rails report reads these mid-step.
        main_cpu.pb = ctx.k;
        main_cpu.db = ctx.dbr;
        main_cpu.s = ctx.sp;
        uint32_t pc = uint32_t(ctx.k) << 16 | ctx.pc;
        if (j == 0 && call.resume_out) *call.resume_out = pc;
        // Interrupt and deadline exits are held off until three CPU cycles after a general DMA.
        if (scheduler_mode && cycles_since_dma >= kCyclesBeforeInterruptAfterDma) {
            // step > 0 makes every entry run one instruction first. After a CLI, i_before_last
            // still holds the set flag at the next check, so the instruction after the CLI runs
            // before the bridge leaves for the IRQ.
            if (step > 0 && !ctx.i && !i_before_last && irq_line_active(m))
                return leave_with(kResumeIrqPending, ctx);
            if (scheduler.deadline && main_cpu.master >= scheduler.deadline) return leave_with(kResumeDeadline, ctx);
        }
        // The fast path runs before the quiescence check; a stepped iteration skips the rest of
        // the loop, including the j and step-cap accounting.
        if (scheduler_mode) {
            if (!env.no_d9) {
                D9Outcome d9 = d9_fast_path(ctx);
                if (d9 == D9Outcome::kIrq) return leave_with(kResumeD9Irq, ctx);
                if (d9 == D9Outcome::kDeadline) return leave_with(kResumeD9Deadline, ctx);
                if (d9 == D9Outcome::kStepped) continue;
            }
            // A spin with no effect ends the bridge at its current PC.
            if (quiescent(quiet, ctx, step)) {
                record_resume(kResumeQuiescent, kResumeSet, pc);
                flush_apu();
                write_back(ctx);
                return 1;
            }
        }

        // The opcode is read here only for logs and classification; plain memory gives it
        // directly, and anything else is peeked without side effects.
        const uint8_t* code = plain_read_byte(main_cpu, cart, pc);
        const uint8_t op = code ? *code : peek_byte(pc);
        log_step(pc, op, ctx.sp);
        // A PC other than the previous instruction's fall-through address means a transfer, logged
        // under the previous opcode's kind.
        if (have_previous && pc != previous_fall_through) {
            log_transfer(transfer_kind_of(previous_op), previous_pc, pc, previous_op, ctx.sp);
        }
        if (trace.head_count < 8) {
            trace.head_pc[trace.head_count] = pc;
            trace.head_op[trace.head_count++] = op;
        }
        bool pc_traced = false;
        if (env.step_diagnostics) {
            if (env.interp_trace) {
                trace_before_step(trace, pc, op, previous_pc, have_previous, ctx);
                trace.ring_pc[trace.total & 255] = pc;
                trace.ring_op[trace.total & 255] = op;
            }
            trace.total++;
            if (env.c2_watch) c2_watch_step(pc, op, ctx);
            pc_traced = env.pc_trace > 0 && (trace.total <= 4 || trace.total % env.pc_trace == 0);
            if (pc_traced) {
                std::fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", trace.total, pc, op);
                std::fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", trace.total, pc);
            }
            // Banks $40-$7D and $C0 and above count as bad here.
            if (env.trap_badpb && ((ctx.k >= 0x40 && ctx.k <= 0x7D) || ctx.k >= 0xC0)) trap_bad_program_bank(ctx, op);
        } else {
            // total advances even without diagnostics, because the step-limit report prints it.
            trace.total++;
        }

        // Emulation mode forces 8-bit widths; these are the widths before the step, which the
        // fall-through length needs.
        const bool m8 = ctx.mf || ctx.e, x8 = ctx.xf || ctx.e;
        const uint8_t e_before = ctx.e;
        const uint16_t d_before = ctx.dp, s_before = ctx.sp;
        const uint64_t writes_before = bridge.write_count, changed_before = bridge.changed_reads;
        bridge.interp_pc = pc;
        // While counting is on, each bus access adds its cost to bus_cycles and its count to
        // bus_accesses, and the loop turns those into master time below.
        main_cpu.block_start = main_cpu.master;
        bridge.counting = true;
        bridge.bus_cycles = 0;
        bridge.bus_accesses = 0;
        i_before_last = ctx.i;
        const uint64_t dma_starts_before = bus_general_dma_starts;
        const int cycles = cpu_step(ctx);
        bridge.counting = false;

        if (pc_traced) {
            std::fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", trace.total, cycles, ctx.k,
                         ctx.pc);
        }
        // At least one cycle is charged, even when cpu_step reports none.
        const uint32_t c = uint32_t(std::max(cycles, 1));
        if (coverage_capture_on) coverage_cost(0, pc, int(x8) | int(m8) << 1, e_before, c);
        main_cpu.cpu_cycles += c;
        if (bus_general_dma_starts != dma_starts_before) {
            // If a DMA started during this step, the distance is measured from the DMA's recorded
            // cycle, so part or all of the three-cycle window may already have passed.
            cycles_since_dma = uint32_t(main_cpu.cpu_cycles - bus_general_dma_cycle);
        } else if (cycles_since_dma < kCyclesBeforeInterruptAfterDma) {
            cycles_since_dma += c;
        }
        // Accesses cost their measured master cycles, and each remaining internal cycle costs 6.
        // An instruction of 4 cycles with 3 accesses at 8 gives 24 + 6 = 30.
        const uint64_t delta = bridge.bus_cycles + 6ull * (c > bridge.bus_accesses ? c - bridge.bus_accesses : 0);
        main_cpu.master += delta;
        refresh_tick();
        main_cpu.block_start = main_cpu.master;
        // Charged only after the clock has moved, so the catch-up target includes this
        // instruction.
        machine_follows_step(m);

        // APU debt accumulates by master cycles and is paid once it reaches the threshold.
        bridge.apu_pending += delta;
        if (bridge.apu_pending >= env.apu_flush_threshold) flush_apu();
        if (env.step_diagnostics) {
            if (env.cyc_watch && pc >= env.cyc_low && pc <= env.cyc_high) {
                std::fprintf(stderr,
                             "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u "
                             "master_delta=%llu\n",
                             int(current_frame()), pc, op, cycles, bridge.bus_accesses,
                             (unsigned long long)bridge.bus_cycles, c > bridge.bus_accesses ? c - bridge.bus_accesses : 0,
                             (unsigned long long)delta);
            }
            if (env.xce_trace && op == 0xFB) {
                std::fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", int(current_frame()), pc, e_before,
                             ctx.e, ctx.sp);
            }
            if (env.d_trace && ctx.dp != d_before) {
                std::fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n",
                             int(current_frame()), pc, op, d_before, ctx.dp, s_before, ctx.sp);
            }
        }

        previous_pc = pc;
        previous_op = op;
        // The address wraps within the bank: a 3-byte instruction at $C0:FFFE falls through to
        // $C0:0001.
        previous_fall_through = (pc & 0xFF0000) | uint16_t(pc + fall_through_table.length[m8 | x8 << 1][op]);
        have_previous = true;

        // The step cap counts instructions without effect. The APU is not
        // flushed here: its owed time is exact however it is split, and every
        // access to its ports catches it up first.
        if (scheduler_mode && (bridge.write_count != writes_before || bridge.changed_reads != changed_before)) j = -1;
        // WAI ends only a scheduler bridge, which sets wai_seen; handler and callee bridges clear
        // the flag and run on.
        if (ctx.waiting) {
            ctx.waiting = 0;
            if (scheduler_mode) {
                write_back(ctx);
                record_resume(kResumeWai, kResumeSet, uint32_t(ctx.k) << 16 | ctx.pc);
                bridge.wai_seen = true;
                return 1;
            }
        }
        // Most opcodes have class 0 and skip this whole block.
        if (const uint8_t op_class = op_classes.op_class[op]) {
            // The handler ends at the RTI that returns from its own interrupt,
            // not at one that returns from a COP or BRK taken inside it.
            bool handler_ends = false;
            // An RTI with no COP or BRK outstanding, or one that lifts S above the entry S, ends
            // the handler; otherwise it closes one soft interrupt.
            if (call.mode == BridgeMode::kHandler) {
                if (op_class == kOpSoftInterrupt) soft_interrupts++;
                if (op_class == kOpRti) {
                    handler_ends = soft_interrupts == 0 || ctx.sp > entry_s;
                    if (!handler_ends) soft_interrupts--;
                }
            }
            if (handler_ends) {
                write_back(ctx);
                return 1;
            }
            // Registers are written back for observers; the jump itself is left to the
            // interpreter, which has already taken it.
            if (op_class == kOpIndirectJump) {
                write_back(ctx);
                if (coverage_capture_on) observe_goto_gap(pc, ctx);
            }
            // The call has already pushed its return address; handle_call may replace the
            // interpreted call with a compiled body.
            if (op_class == kOpCall) {
                write_back(ctx);
                int outcome = handle_call(call, ctx, op, pc, trace.ibr);
                if (outcome != kContinueInterpreting) return outcome;
            }
            if (trace.ibr && (op_class & (kOpReturn | kOpRti))) {
                const bool exits = call.mode == BridgeMode::kHandler ? handler_ends : ctx.sp > entry_s;
                std::fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, pc,
                             ctx.sp, entry_s, exits ? 1 : 0);
            }
            // Only a return that lifts S above the entry S belongs to this callee; returns from
            // deeper interpreted calls leave S at or below it.
            if (call.mode == BridgeMode::kCallee && op_class == kOpReturn && ctx.sp > entry_s) {
                if (call.return_out) *call.return_out = uint32_t(ctx.k) << 16 | ctx.pc;
                write_back(ctx);
                return 1;
            }
        }
        // With the default cap this is two million steps without effect in scheduler mode, or two
        // million steps of any kind otherwise.
        if (++j >= env.step_cap) return step_limit_exit(call, ctx, op, trace);
        // A handler that runs on is also cut off by guest time: DMA it starts
        // charges time without steps, and the frame has to end. It carries on
        // from here next time, as on the console: its interrupt frame stays
        // stacked for its own RTI.
        if (call.mode == BridgeMode::kHandler && scheduler.deadline &&
            main_cpu.master >= scheduler.deadline + kMasterCyclesPerFrame) {
            // A handler is cut off once guest time passes the deadline by kMasterCyclesPerFrame.
            record_resume(kResumeDeadline, kResumeSet, uint32_t(ctx.k) << 16 | ctx.pc);
            return step_limit_exit(call, ctx, op, trace);
        }
    }
}

// Nests: it saves the S-entry fields, the innermost resume output and the interpreter flag, sets
// them for this bridge, and restores them afterwards, so an outer bridge sees its own values after
// a nested one returns. owner_depth counts active bridges and identifies this one to handle_call
// and yield_to.
int run_bridge(BridgeMode mode, uint32_t entry, uint32_t* resume_out, uint32_t* return_out) {
    const bool scheduler_mode = mode == BridgeMode::kScheduler;
    const bool saved_in = bridge.in_interpreter;
    set_in_interpreter(true);
    if (scheduler_mode) bridge.sched_depth++;
    const uint16_t saved_s_enter = bridge.s_enter;
    const bool saved_valid = bridge.s_enter_valid, saved_sched = bridge.s_enter_sched;
    uint32_t* const saved_resume_out = scheduler_resume_out;
    bridge.s_enter = main_cpu.s;
    bridge.s_enter_valid = true;
    bridge.s_enter_sched = scheduler_mode;
    if (scheduler_mode) scheduler_resume_out = resume_out;
    bridge.owner_depth++;
    stack_push_bridge(bridge_call_name(entry));

    int result = bridge_loop({mode, entry, resume_out, return_out});
    // Deferred machine catch-up and APU debt are both paid before the bridge state is restored.
    bridge_settle_machine();
    // Whatever runs next (a frame end, an interrupt, a compiled body) finds
    // the APU paid for every interpreted instruction.
    flush_apu();

    bridge.interp_pc = 0;
    stack_pop();
    bridge.owner_depth--;
    set_in_interpreter(saved_in);
    bridge.s_enter = saved_s_enter;
    bridge.s_enter_valid = saved_valid;
    bridge.s_enter_sched = saved_sched;
    scheduler_resume_out = saved_resume_out;
    if (scheduler_mode) {
        bridge.sched_depth--;
        // A yield still armed when the scheduler's bridge ends has no owner left to consume it, so
        // it is dropped with a report.
        if (bridge.unwind_armed) {
            bridge.unwind_armed = false;
            bridge.unwind_by_deadline = false;
            bridge.deadline_fired = false;
            std::fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
                         bridge.unwind_pc);
        }
    }
    return result;
}

// The recomp call stack frames above the bridge's bounce point all share that frame's entry S.
bool frames_above_bounce_share_entry_s() {
    // An index outside the recomp stack counts as shared.
    int index = bridge.bounce_stack_index;
    if (index < 0 || index >= recomp_stack.depth) return true;
    uint16_t s = recomp_stack.frames[index].entry_s;
    for (int i = index + 1; i < recomp_stack.depth && i < kRecompStackCapacity; i++) {
        if (recomp_stack.frames[i].entry_s != s) return false;
    }
    return true;
}

// Bodies are chosen by width mode. If none exists at the address, the mirror with bit 23 flipped
// is tried, for example $00:8000 to $80:8000, but only when has_mirror reports one.
CompiledBody runnable_body(uint32_t address) {
    if (!module_bodies_enabled()) return nullptr;
    int mode = guest_cpu_mode_index(main_cpu);
    if (CompiledBody body = body_for(address, mode)) return body;
    if (has_mirror(address)) return body_for(address ^ 0x800000, mode);
    return nullptr;
}

}  // namespace

// Reason numbers 0 to 15 map to names; anything else prints "?".
const char* resume_reason_name(int reason) {
    static const char* const names[] = {"irq_pending", "deadline",       "d9_irq",         "d9_deadline",
                                        "quiescent",   "stable_poll",    "joypad_wait",    "nested_handoff",
                                        "yield_flag",  "wai",            "deadline_unwind", "yield_unwind",
                                        "yield_primitive", "step_cap",   "external",       "rollback"};
    return reason >= 0 && reason < 16 ? names[reason] : "?";
}

const char* resume_kind_name(int kind) {
    static const char* const names[] = {"set", "unwind_arm", "unwind_consume", "restore"};
    return kind >= 0 && kind < 4 ? names[kind] : "?";
}

// Kind 0 and anything above 8 print "?".
const char* transfer_kind_name(int kind) {
    static const char* const names[] = {"?", "branch", "jump", "call", "return", "vector", "external", "aot_call", "entry"};
    return kind >= 1 && kind <= 8 ? names[kind] : "?";
}

// Each entry keeps the previous resume target as its source, so the log reads as a chain. The new
// target also goes to the innermost scheduler bridge's resume output, if there is one.
void record_resume(int reason, int kind, uint32_t to) {
    ResumeLogEntry& e = bridge_logs.resume[bridge_logs.resume_total % kResumeLogSize];
    e = {bridge.resume_record, to, current_frame(), main_cpu.s, uint8_t(reason), uint8_t(kind), bridge.owner_depth,
         bridge.sched_depth};
    bridge_logs.resume_total++;
    bridge.resume_record = to;
    if (scheduler_resume_out) *scheduler_resume_out = to;
}

namespace {

// A fallback from a compiled body into the interpreter, with its coverage record.
int run_fallback(uint32_t target, uint32_t site, uint32_t* returned_to) {
    // Coverage sees the widths and emulation flag the body was entered with.
    const uint8_t mode3 = coverage_mode3(main_cpu.flag_x, main_cpu.flag_m, main_cpu.flag_e);
    coverage_pending(site, target, mode3);
    const int result = run_bridge(BridgeMode::kCallee, target, nullptr, returned_to);
    // Counts as yielded when an unwind is armed or a WAI was seen, as completed on a nonzero
    // result, and as a bail on 0.
    const int outcome = bridge.unwind_armed || bridge.wai_seen ? kOutcomeYielded
                        : result != 0                          ? kOutcomeCompleted
                                                               : kOutcomeBail;
    coverage_outcome(site, target, mode3, outcome);
    return result;
}

}  // namespace

// resume_out is written first, so it holds the starting PC even if the bridge records nothing.
int bridge_main_thread(uint32_t resume_pc, uint32_t* resume_out) {
    *resume_out = resume_pc;
    return run_bridge(BridgeMode::kScheduler, resume_pc, resume_out, nullptr);
}

int bridge_interrupt(uint32_t vector) { return run_bridge(BridgeMode::kHandler, vector, nullptr, nullptr); }

// Decodes the bridge result for a compiled caller. An armed unwind becomes kYieldCode, and 2 and
// above are a passed-up body result less 2. A bail (0) sets S to s_after as if the target had
// returned, and 1 keeps the S the interpreter left; both give 0.
int interp_call(uint32_t target, uint32_t site, uint16_t s_after) {
    uint32_t returned_to = 0;
    int result = run_fallback(target, site, &returned_to);
    if (bridge.unwind_armed) return kYieldCode;
    if (result > 1) return result - 2;
    if (result == 0) main_cpu.s = s_after;
    return 0;
}

int interp_resume(uint32_t target, uint32_t site) {
    // Yields instead of nesting when a bridge owns a bounce and every frame above the bounce point
    // shares its entry S. One more condition must also hold: the bounce index is below 1, the S
    // entry is invalid or belongs to the scheduler, or S has not risen above it.
    if (bridge.bounce_owner > 0 && frames_above_bounce_share_entry_s() &&
        (bridge.bounce_stack_index < 1 || !bridge.s_enter_valid || bridge.s_enter_sched ||
         main_cpu.s <= bridge.s_enter)) {
        return yield_to(main_cpu, target);
    }
    const uint16_t s_before = main_cpu.s;
    uint32_t returned_to = 0;
    int result = run_fallback(target, site, &returned_to);
    if (bridge.unwind_armed) return kYieldCode;
    if (result > 1) return result - 2;
    // An exit through a return picks the compiled ancestor matching the new S, at least 1 so the
    // calling body ends.
    if (result == 1) return std::max(ancestor_for_stack(main_cpu.s), 1);
    // A bail restores S to its value before the fallback.
    main_cpu.s = s_before;
    return 0;
}

// Return bytes give the S the caller expects after a normal return. A JSL entered at S $1FF0
// expects $1FF3, and an exit at any other S ends bodies up to the matching ancestor. A bail forces
// S to the expected value.
int interp_call_kind(uint32_t target, uint32_t site, int return_bytes, uint32_t* out) {
    const uint16_t entry_s = main_cpu.s;
    uint32_t returned_to = 0;
    int result = run_fallback(target, site, &returned_to);
    if (out) *out = returned_to;
    if (bridge.unwind_armed) return kYieldCode;
    if (result > 1) return result - 2;
    const uint16_t expected_s = uint16_t(entry_s + return_bytes);
    if (result == 1) {
        if (main_cpu.s != expected_s) return std::max(ancestor_for_stack(main_cpu.s), 1);
        return 0;
    }
    main_cpu.s = expected_s;
    return 0;
}

// Being past the deadline counts only while a scheduler bridge is active and some bridge owns the
// current bounce. deadline_fired then marks the next yield_to as a deadline unwind. The
// diagnostics print at most eight suppressed and four fired cases.
bool deadline_check(GuestCpu& cpu) {
    const uint64_t deadline = scheduler.deadline;
    if (!deadline || cpu.master < deadline) return false;
    const bool allowed = bridge.sched_depth > 0 && bridge.bounce_owner > 0;
    if (bridge_env().deadline_diag) {
        static int suppressed = 0, fired = 0;
        if (!allowed && suppressed < 8) {
            suppressed++;
            std::fprintf(stderr,
                         "[deadline_diag] past deadline but suppressed: sched_depth=%d bounce_owner_depth=%d "
                         "master=%llu deadline=%llu\n",
                         bridge.sched_depth, bridge.bounce_owner, (unsigned long long)cpu.master,
                         (unsigned long long)deadline);
        } else if (allowed && fired < 4) {
            fired++;
            std::fprintf(stderr,
                         "[deadline_diag] FIRED master=%llu deadline=%llu sched=%d bounce=%d S=%04X X=%04X Y=%04X "
                         "DB=%02X D=%04X PB=%02X m=%u x=%u\n",
                         (unsigned long long)cpu.master, (unsigned long long)deadline, bridge.sched_depth,
                         bridge.bounce_owner, cpu.s, cpu.x, cpu.y, cpu.db, cpu.d, cpu.pb, cpu.flag_m, cpu.flag_x);
        }
    }
    if (!allowed) return false;
    bridge.deadline_fired = true;
    return true;
}

// Arms an unwind for the current bounce owner and carries over whether a deadline caused it;
// handle_call and run_bridge consume or clear it.
int yield_to(GuestCpu& cpu, uint32_t address) {
    stack_mark_not_call();
    record_resume(kResumeYieldPrimitive, kResumeUnwindArm, address);
    bridge.unwind_armed = true;
    bridge.unwind_pc = address;
    bridge.unwind_owner = bridge.bounce_owner;
    bridge.unwind_by_deadline = bridge.deadline_fired;
    bridge.deadline_fired = false;
    const BridgeEnv& env = bridge_env();
    if (env.trap_yield && address >= env.trap_yield_low && address <= env.trap_yield_high) {
        std::fprintf(stderr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n",
                     int(current_frame()), address, cpu.s, recomp_stack.last_name, bridge.unwind_by_deadline ? 1 : 0,
                     recomp_stack.depth);
    }
    return kYieldCode;
}

// kind is 2 or 3, the bytes the call pushed. A miss returns 0, and handle_call then continues
// after the call.
int dispatch_call(uint32_t address, int kind) {
    CompiledBody body = runnable_body(address);
    if (!body) {
        bridge.dispatch_misses++;
        return 0;
    }
    bridge.dispatch_hits++;
    main_cpu.call_kind = uint8_t(kind);
    return body(main_cpu);
}

// PB is set before anything runs, so a body or the interpreter starts in the target's bank.
int dispatch_goto(uint32_t address, uint16_t new_s, uint32_t site) {
    main_cpu.pb = uint8_t(address >> 16);
    if (CompiledBody body = runnable_body(address)) {
        main_cpu.call_kind = 0;
        return body(main_cpu);
    }
    // A known entry without a body for the current mode is interpreted as a call that restores S
    // to new_s if it bails.
    if (find_entry(address) || (has_mirror(address) && find_entry(address ^ 0x800000))) {
        main_cpu.call_kind = 0;
        return interp_call(address, site, new_s);
    }
    // With no entry at all, S is set and 0 returned, so the caller continues.
    main_cpu.s = new_s;
    return 0;
}

// Means a body runnable in the current width mode, not merely a known entry.
bool has_entry(uint32_t address) { return runnable_body(address) != nullptr; }

// Drops every active bridge's ownership and any armed unwind at once, without running anything;
// the logs are kept.
void bridge_abandon_calls() {
    bridge.owner_depth = 0;
    bridge.sched_depth = 0;
    bridge.bounce_owner = 0;
    bridge.bounce_stack_index = -1;
    bridge.s_enter_valid = false;
    bridge.s_enter_sched = false;
    bridge.unwind_armed = false;
    bridge.unwind_by_deadline = false;
    bridge.deadline_fired = false;
    bridge.interp_pc = 0;
    bridge.counting = false;
    set_in_interpreter(false);
    scheduler_resume_out = nullptr;
}

// Also clears the log totals and the machine lag. bounce_stack_index is set to -1 after the value
// reset because 0 would name a real stack frame.
void bridge_reset() {
    bridge = BridgeState{};
    machine_lag = MachineLag{};
    bridge.bounce_stack_index = -1;
    set_in_interpreter(false);
    scheduler_resume_out = nullptr;
    bridge_logs.resume_total = 0;
    bridge_logs.transfer_total = 0;
    bridge_logs.step_total = 0;
}

namespace {

// The bus callbacks' slow paths, kept out of line so the work-RAM and ROM
// paths stay small leaf code. The machine is caught up before anything else.
[[gnu::noinline]] uint8_t read_outside_plain_memory(GuestCpu& cpu, uint32_t address) {
    // bus_cpu_cycle is the CPU cycle of this access within the instruction: with two accesses
    // already counted, this third one sits at cpu_cycles + 3.
    count_access(address);
    bus_cpu_cycle = cpu.cpu_cycles + bridge.bus_accesses;
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t offset = uint16_t(address);
    // The machine is settled before the read, and the horizon cleared after it, so the next step
    // catches up past any effect the read had.
    bridge_settle_machine();
    // APU ports see the APU brought up to the guest clock before they are read.
    if (apu_port(bank, offset)) flush_apu();
    uint8_t value = read8(cpu, bank, offset);
    note_read(bank, offset, value);
    machine_lag.horizon = 0;
    return value;
}

// Same ordering as reads. An APU port write pays the APU's debt first and syncs it to the guest
// clock afterwards.
[[gnu::noinline]] void write_outside_ram(GuestCpu& cpu, uint8_t bank, uint16_t offset, uint8_t value) {
    bus_cpu_cycle = cpu.cpu_cycles + bridge.bus_accesses;
    bridge_settle_machine();
    machine_lag.horizon = 0;
    if (apu_port(bank, offset)) {
        flush_apu();
        write8(cpu, bank, offset, value);
        apu_sync_to_guest_clock(machine());
        return;
    }
    // Read once per process.
    static const bool regwrite_diag = bridge_env().regwrite_diag;
    if (regwrite_diag && offset >= 0x2100 && offset <= 0x42FF) {
        std::fprintf(stderr, "[regwrite] -> $%04X = %02X\n", offset, value);
        write8(cpu, bank, offset, value);
        std::fprintf(stderr, "[regwrite]    $%04X done\n", offset);
        return;
    }
    write8(cpu, bank, offset, value);
}

// Both bytes must lie in $2000-$5FFF of a bank without bit 6: $00:2118/$00:2119 qualify,
// $00:5FFF/$00:6000 do not.
bool io_pair(uint32_t low, uint32_t high) {
    const uint8_t bank = uint8_t(low >> 16);
    const uint16_t offset = uint16_t(low);
    return !(bank & 0x40) && high == low + 1 && offset >= 0x2000 && offset <= 0x5FFE;
}
}  // namespace

// Catches up only to the last deferred target, not to the current guest clock.
void bridge_settle_machine() {
    if (!machine_lag.pending) return;
    machine_lag.pending = false;
    catch_up(machine(), int64_t(machine_lag.target));
}

uint8_t bridge_read(void* context, uint32_t address) {
    GuestCpu& cpu = *static_cast<GuestCpu*>(context);
    Cartridge& cart = *cpu.machine->cart;
    address &= 0xFFFFFF;
    const uint8_t* direct = plain_read_byte(cpu, cart, address);
    // On S-DD1 boards reads of the upper banks, work RAM included, are watched.
    if (direct && !(cart.board_type == kBoardSdd1 && (address & 0x400000))) {
        if (bridge.counting) {
            bridge.bus_accesses++;
            bridge.bus_cycles += plain_access_cost(address);
        }
        const uint8_t value = *direct;
        // Like a real read, the fast path updates the cartridge's last address and the open-bus
        // byte.
        cart.last_cpu_address = address;
        cpu.open_bus = value;
        // Low work RAM reads are watched even on the fast path.
        if ((address & 0x40E000) == 0) bridge_note_watched_read(address, value);
        return value;
    }
    return read_outside_plain_memory(cpu, address);
}

void bridge_write(void* context, uint32_t address, uint8_t value) {
    GuestCpu& cpu = *static_cast<GuestCpu*>(context);
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t offset = uint16_t(address);
    // Every write counts, RAM included, which is what resets a scheduler bridge's step cap and
    // quiescence stretch.
    bridge.write_count++;
    if ((bank & 0xFE) == 0x7E || (!(bank & 0x40) && offset < 0x2000)) {
        if (bridge.counting) {
            bridge.bus_accesses++;
            bridge.bus_cycles += plain_access_cost(address);
        }
        write8(cpu, bank, offset, value);
        return;
    }
    count_access(address);
    write_outside_ram(cpu, bank, offset, value);
}


bool bridge_read16(void* context, uint32_t low, uint32_t high, uint16_t* out) {
    // Pairs outside the I/O window return false without touching any state.
    if (!io_pair(low, high)) return false;
    bridge_settle_machine();
    machine_lag.horizon = 0;
    GuestCpu& cpu = *static_cast<GuestCpu*>(context);
    const uint8_t bank = uint8_t(low >> 16);
    const uint16_t offset = uint16_t(low);
    count_access(low);
    count_access(high);
    // After both accesses are counted, this points at the first byte's cycle: with two earlier
    // accesses, the pair's are 3 and 4, and 3 is used.
    bus_cpu_cycle = cpu.cpu_cycles + bridge.bus_accesses - 1;
    if (apu_port(bank, offset) || apu_port(bank, uint16_t(offset + 1))) flush_apu();
    uint16_t value = read16(cpu, bank, offset);
    note_read(bank, offset, uint8_t(value));
    note_read(bank, uint16_t(offset + 1), uint8_t(value >> 8));
    *out = value;
    return true;
}

bool bridge_write16(void* context, uint32_t low, uint32_t high, uint16_t value, bool read_modify_write) {
    // Read-modify-write pairs and non-I/O pairs are refused with false.
    if (read_modify_write || !io_pair(low, high)) return false;
    bridge_settle_machine();
    machine_lag.horizon = 0;
    GuestCpu& cpu = *static_cast<GuestCpu*>(context);
    const uint8_t bank = uint8_t(low >> 16);
    const uint16_t offset = uint16_t(low);
    count_access(low);
    count_access(high);
    bus_cpu_cycle = cpu.cpu_cycles + bridge.bus_accesses - 1;
    bridge.write_count += 2;
    const bool ports = apu_port(bank, offset) || apu_port(bank, uint16_t(offset + 1));
    if (ports) flush_apu();
    write16(cpu, bank, offset, value);
    if (ports) apu_sync_to_guest_clock(machine());
    return true;
}

// Lets compiled bodies feed the same read counters and watched reads as interpreted code.
void bridge_note_body_read(uint8_t bank, uint16_t offset, uint8_t value) { note_read(bank, offset, value); }

uint16_t bridge_body_read16(GuestCpu& cpu, uint32_t low) {
    const uint8_t bank = uint8_t(low >> 16);
    const uint16_t offset = uint16_t(low);
    const uint16_t value = read16(cpu, bank, offset);
    note_read(bank, offset, uint8_t(value));
    note_read(bank, uint16_t(offset + 1), uint8_t(value >> 8));
    return value;
}

// Counts two writes, like bridge_write16, so bodies and the interpreter agree on write_count.
void bridge_body_write16(GuestCpu& cpu, uint32_t low, uint16_t value) {
    bridge.write_count += 2;
    write16(cpu, uint8_t(low >> 16), uint16_t(low), value);
}

// Layout: tag, 4 spare, apu_pending, write_count, watched_reads, changed_reads
// (u64), bus_cycles, bus_accesses, counting, resume_record, wai_seen (u32),
// 4 spare, the deadline (u64), then 64 read-cache entries (address, value).
void bridge_state(StateStream& s) {
    const uint32_t resume_before = bridge.resume_record;
    s.tag("SRBI");
    s.pad(4);
    s.u64(bridge.apu_pending);
    s.u64(bridge.write_count);
    s.u64(bridge.watched_reads);
    s.u64(bridge.changed_reads);
    s.u32(bridge.bus_cycles);
    s.u32(bridge.bus_accesses);
    // Locals carry the flags and the resume record through the stream in both directions, then are
    // copied back on load.
    uint32_t counting = bridge.counting, wai_seen = bridge.wai_seen;
    s.u32(counting);
    uint32_t resume = bridge.resume_record;
    s.u32(resume);
    s.u32(wai_seen);
    s.pad(4);
    s.u64(scheduler.deadline);
    for (ReadCacheEntry& e : bridge.read_cache) {
        s.u32(e.address);
        s.u32(e.value);
    }
    // Saving, or a failed load, stops here.
    if (!s.loading() || !s.ok()) return;
    bridge.counting = counting != 0;
    bridge.wai_seen = wai_seen != 0;
    // The machine is caught up lazily from here on, as after any bridge entry.
    machine_lag = MachineLag{};
    // record_resume both logs the rollback and sets resume_record to the loaded value; an
    // unchanged value is left unlogged.
    if (resume != resume_before) record_resume(kResumeRollback, kResumeRestore, resume);
}

void dump_recent_steps(int n, FILE* stream) {
    if (!stream) stream = stderr;
    uint64_t recorded = std::min<uint64_t>(bridge_logs.step_total, kStepLogSize);
    // An n below 1 or above what is recorded shows every recorded step.
    if (n < 1 || uint64_t(n) > recorded) n = int(recorded);
    std::fprintf(stream, "[interp_recent] last %d interp steps (of %llu total):\n", n,
                 (unsigned long long)bridge_logs.step_total);
    for (int i = n; i >= 1; i--) {
        const StepLogEntry& e = bridge_logs.steps[(bridge_logs.step_total - uint64_t(i)) % kStepLogSize];
        std::fprintf(stream, "  f%-6d $%06X op=%02X sp=%04X\n", int(e.frame), e.pc, e.opcode, e.s);
    }
    // The edges shown are a quarter of n, or n itself when that quarter is 0.
    dump_edges(n / 4 < 1 ? n : n / 4, stream);
    dump_resume_log(64, stream);
}

namespace {

// How many of the newest ring entries a dump asking for `n` can show.
int entries_to_dump(int n, uint64_t total, uint64_t capacity) {
    // A negative n gives 0, and more than recorded gives the recorded count: n 100 with 40
    // recorded gives 40.
    const uint64_t recorded = std::min(total, capacity);
    return n < 0 ? 0 : uint64_t(n) > recorded ? int(recorded) : n;
}

}  // namespace

// Entries print oldest first, with their first and last frames and their repeat count.
void dump_edges(int n, FILE* stream) {
    if (!stream) stream = stderr;
    n = entries_to_dump(n, bridge_logs.transfer_total, kTransferLogSize);
    std::fprintf(stream, "[interp_edges] last %d control transfers (of %llu recorded):\n", n,
                 (unsigned long long)bridge_logs.transfer_total);
    for (int i = n; i >= 1; i--) {
        const TransferLogEntry& e = bridge_logs.transfers[(bridge_logs.transfer_total - uint64_t(i)) % kTransferLogSize];
        std::fprintf(stream, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", int(e.first_frame),
                     int(e.last_frame), transfer_kind_name(e.kind), e.from, e.to, e.opcode, e.s, e.count);
    }
}

// Entries print oldest first, each with the resume reason and kind as names.
void dump_resume_log(int n, FILE* stream) {
    if (!stream) stream = stderr;
    n = entries_to_dump(n, bridge_logs.resume_total, kResumeLogSize);
    std::fprintf(stream, "[interp_resume] last %d resume-PC writes (of %llu total):\n", n,
                 (unsigned long long)bridge_logs.resume_total);
    for (int i = n; i >= 1; i--) {
        const ResumeLogEntry& e = bridge_logs.resume[(bridge_logs.resume_total - uint64_t(i)) % kResumeLogSize];
        std::fprintf(stream, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", int(e.frame),
                     resume_reason_name(e.reason), resume_kind_name(e.kind), e.from, e.to, e.s, e.owner_depth,
                     e.sched_depth);
    }
}
