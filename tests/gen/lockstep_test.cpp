// Generated bodies against the interpreter: the demo and CPU test ROMs run
// with their generated modules; the first time each body is called, the
// machine is snapshotted, the body runs (without a deadline), the snapshot
// comes back and the interpreter runs the same call. Registers, work RAM,
// the ordered bus write stream, the instructions counted and the CPU cycles
// must agree; the cycles and the instructions may differ only where the call
// polled the APU ports, whose answers come at a time that follows the guest
// clock, and compiled blocks charge their time up front. The CPU test ROMs then show their pass
// screens with the bodies on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "guest/body_runtime.h"
#include "guest/bridge.h"
#include "guest/cpu65816.h"
#include "guest/guest_cpu.h"
#include "guest/module_registry.h"
#include "guest/scheduler.h"
#include "machine/bus.h"
#include "persist/state_snapshot.h"
#include "reference_picture.h"
#include "report/rom_file_reader.h"

namespace {

// One bus write as the write hook saw it: the address packs the bank into bits 16 to 23 above the
// 16-bit offset. Equality compares all four fields, tag included, so two streams are equal only if
// they hold the same writes with the same widths and tags, in the same order.
struct BusWrite {
    uint32_t address;
    uint16_t value;
    int width;
    std::string tag;
    bool operator==(const BusWrite& o) const {
        return address == o.address && value == o.value && width == o.width && tag == o.tag;
    }
};

// Points at the vector that record_write fills. It points at the body's vector for the body run,
// then at the interpreter's vector for the interpreter run, and it is null outside a comparison,
// so the hook then drops writes.
std::vector<BusWrite>* recorded_writes = nullptr;

void record_write(uint8_t bank, uint16_t offset, uint16_t value, int width, const char* tag) {
    // Worked case: bank $7E and offset $1234 give $7E1234. A null tag is stored as an empty
    // string, so the equality check never compares against a null pointer.
    if (recorded_writes) recorded_writes->push_back({uint32_t(bank) << 16 | offset, value, width, tag ? tag : ""});
}

// It is cleared only before the body run, so after both runs it is true if either the body or the
// interpreter read an APU port.
bool apu_polled = false;

// Hands back the value it was given, so watching for polls does not change what the guest reads.
uint8_t note_apu_read(uint16_t, uint8_t value) {
    apu_polled = true;
    return value;
}

// The state left by one run of a call. cpu and wram are full copies, while cpu_cycles and
// instructions are deltas from the moment before the run.
struct Outcome {
    int result = 0;
    GuestCpu cpu{};
    std::vector<uint8_t> wram;
    std::vector<BusWrite> writes;
    uint64_t cpu_cycles = 0;
    uint64_t instructions = 0;  // in bodies and in the interpreter
};

// generated stays untouched. wrapped is a copy of it whose entries point at rows, where every
// non-null body is replaced by lockstep_body. checked holds the (entry address, mode) pairs
// already taken. depth is above zero while a comparison runs.
struct Lockstep {
    const ProgramModule* generated = nullptr;
    ProgramModule wrapped{};
    std::vector<EntryRow> rows;
    std::set<std::pair<uint32_t, int>> checked;
    std::vector<std::string> failures;
    int depth = 0;
    int compared = 0;
    int timed_polls = 0;  // calls whose cycles differ because they polled the APU
};

// CompiledBody takes only a GuestCpu, so lockstep_body reaches the test's state through this
// global. The test sets it only while its frames run.
Lockstep* active = nullptr;

// Searches the untouched generated module rather than the wrapped one, so it returns the real body
// and not lockstep_body. For a mirrored address the row at address ^ $800000 also matches, so a
// call to $808000 finds the row for $008000. It returns nullptr when no row matches.
CompiledBody real_body(uint32_t address, int mode) {
    for (uint32_t i = 0; i < active->generated->entry_count; i++) {
        const EntryRow& row = active->generated->entries[i];
        if (row.address == address || (has_mirror(address) && row.address == (address ^ 0x800000)))
            return row.body[mode];
    }
    return nullptr;
}

// Sums the interpreter's counter and the bodies' counter, so a call is counted the same way
// whichever path runs it.
uint64_t instructions_so_far() { return cpu_instructions_executed + body_instructions_executed; }

// Call this right after a run, with the counters taken just before it. The writes are moved out,
// which leaves the caller's vector in a moved-from state.
Outcome outcome_of(int result, uint64_t cycles_before, uint64_t instructions_before, std::vector<BusWrite>& writes) {
    Outcome o;
    o.instructions = instructions_so_far() - instructions_before;
    o.result = result;
    o.cpu = main_cpu;
    o.wram.assign(main_cpu.wram, main_cpu.wram + kWramSize);
    o.writes = std::move(writes);
    o.cpu_cycles = main_cpu.cpu_cycles - cycles_before;
    return o;
}

// Checks registers, then work RAM, then the write stream, then instructions, then cycles. It
// reports only the first difference and returns an empty string when all agree. timing_may_differ
// excuses only the last two checks.
std::string compare(const Outcome& body, const Outcome& interp, bool timing_may_differ) {
    const GuestCpu& a = body.cpu;
    const GuestCpu& b = interp.cpu;
    char text[256];
    if (a.a != b.a || a.x != b.x || a.y != b.y || a.s != b.s || a.d != b.d || a.db != b.db || a.pb != b.pb ||
        guest_cpu_pack_p(a) != guest_cpu_pack_p(b) || a.flag_e != b.flag_e) {
        std::snprintf(text, sizeof text,
                      "registers: body A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X PB=%02X P=%02X E=%d, interpreter "
                      "A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X PB=%02X P=%02X E=%d",
                      a.a, a.x, a.y, a.s, a.d, a.db, a.pb, guest_cpu_pack_p(a), a.flag_e, b.a, b.x, b.y, b.s, b.d,
                      b.db, b.pb, guest_cpu_pack_p(b), b.flag_e);
        return text;
    }
    // Stops at the first differing byte.
    for (size_t i = 0; i < kWramSize; i++) {
        if (body.wram[i] != interp.wram[i]) {
            std::snprintf(text, sizeof text, "work RAM $%05zX: body %02X, interpreter %02X", i, body.wram[i],
                          interp.wram[i]);
            return text;
        }
    }
    if (!(body.writes == interp.writes)) {
        // Finds where the streams part. With 5 body writes equal to the first 5 of 6 interpreter
        // writes, the message reads "#5 of 5/6".
        size_t i = 0;
        while (i < body.writes.size() && i < interp.writes.size() && body.writes[i] == interp.writes[i]) i++;
        std::snprintf(text, sizeof text, "bus writes differ at #%zu of %zu/%zu", i, body.writes.size(),
                      interp.writes.size());
        return text;
    }
    // A poll loop runs as many times as the APU's answers take.
    if (body.instructions != interp.instructions && !timing_may_differ) {
        std::snprintf(text, sizeof text, "instructions: body %llu, interpreter %llu",
                      (unsigned long long)body.instructions, (unsigned long long)interp.instructions);
        return text;
    }
    if (body.cpu_cycles != interp.cpu_cycles && !timing_may_differ) {
        std::snprintf(text, sizeof text, "CPU cycles: body %llu, interpreter %llu",
                      (unsigned long long)body.cpu_cycles, (unsigned long long)interp.cpu_cycles);
        return text;
    }
    return {};
}

// Stands in for every body of the module: the first call of each (entry,
// mode) runs both ways from one snapshot; every other call runs the body.
int lockstep_body(GuestCpu& cpu) {
    // The newest transfer-log entry names the target and the caller of this call. With
    // transfer_total at 1 the slot is 0, and the index wraps modulo kTransferLogSize.
    const TransferLogEntry& call = bridge_logs.transfers[(bridge_logs.transfer_total - 1) % kTransferLogSize];
    const uint32_t target = call.to;
    const int mode = guest_cpu_mode_index(cpu);
    CompiledBody body = real_body(target, mode);
    if (!body) return 0;
    // Calls made during a comparison, and repeat calls, run the real body directly. insert returns
    // false when the pair is already in checked.
    if (active->depth > 0 || !active->checked.insert({target, mode}).second) return body(cpu);
    // Read before the body runs, so the interpreter is given the same call kind this call came in
    // with.
    const int kind = cpu.call_kind;
    std::vector<uint8_t> snapshot(snapshot_size());
    // The buffer is sized to snapshot_size(), then cut to the bytes actually written. If nothing
    // was written the call runs uncompared, and because the pair is already in checked it is never
    // compared later.
    snapshot.resize(snapshot_to_memory(snapshot.data(), snapshot.size()));
    if (snapshot.empty()) return body(cpu);
    // Both runs take place with a zero deadline. The saved deadline and the saved hook are put
    // back once both runs are done.
    const uint64_t deadline = scheduler.deadline;
    BusWriteHook saved_hook = bus_write_hook;
    bus_write_hook = record_write;
    active->depth++;

    std::vector<BusWrite> writes;
    recorded_writes = &writes;
    apu_polled = false;
    // The hook stays installed through both runs and is removed only after the interpreter run.
    add_apu_port_read_hook(note_apu_read);
    scheduler.deadline = 0;
    uint64_t before = main_cpu.cpu_cycles;
    uint64_t instructions_before = instructions_so_far();
    const Outcome compiled = outcome_of(body(cpu), before, instructions_before, writes);

    // Restoring the snapshot undoes the body run, so the interpreter starts from the same machine
    // state.
    snapshot_from_memory(snapshot.data(), snapshot.size());
    scheduler.deadline = 0;
    std::vector<BusWrite> interp_writes;
    recorded_writes = &interp_writes;
    // With bodies off, interp_call_kind interprets the whole call, nested calls included, instead
    // of dispatching into bodies such as lockstep_body.
    set_module_bodies_enabled(false);
    before = main_cpu.cpu_cycles;
    instructions_before = instructions_so_far();
    uint32_t returned_to = 0;
    const int interp_result = interp_call_kind(target, call.from, kind, &returned_to);
    const Outcome interpreted = outcome_of(interp_result, before, instructions_before, interp_writes);
    set_module_bodies_enabled(true);

    remove_apu_port_read_hook(note_apu_read);
    recorded_writes = nullptr;
    bus_write_hook = saved_hook;
    active->depth--;
    scheduler.deadline = deadline;
    active->compared++;
    const std::string difference = compare(compiled, interpreted, apu_polled);
    // A call can pass with differing cycles only when apu_polled excused the difference, so this
    // counts exactly those calls.
    if (difference.empty() && compiled.cpu_cycles != interpreted.cpu_cycles) active->timed_polls++;
    if (!difference.empty()) {
        char name[64];
        // Example: target $008123 with mode 2 gives "$008123 M1X0: ".
        std::snprintf(name, sizeof name, "$%06X M%dX%d: ", target, mode >> 1, mode & 1);
        active->failures.push_back(name + difference);
    }
    // The run goes on from the interpreter's outcome.
    return interp_result;
}

// Clears the lookup module before machine_setup. It returns the module found afterwards only if
// that module's id is not "main" and bodies are enabled; otherwise it returns nullptr.
const ProgramModule* generated_module_for(const std::vector<uint8_t>& rom) {
    set_lookup_module(nullptr);
    if (!machine_setup(rom.data(), rom.size())) return nullptr;
    const ProgramModule* m = lookup_module();
    return m && std::strcmp(m->id, "main") != 0 && module_bodies_enabled() ? m : nullptr;
}

std::vector<uint8_t> read_rom(const std::string& path) {
    std::vector<uint8_t> bytes;
    read_rom_file(path.c_str(), bytes);
    return bytes;
}

struct RomCase {
    const char* name;
    std::string path;
    int frames;
};

void PrintTo(const RomCase& c, std::ostream* os) { *os << c.name; }

// Without the shared test data the build leaves out the modules of its ROMs.
bool shared_rom_missing(const std::string& path) {
    // rfind with a start position of 0 tests whether the path begins with the shared directory, so
    // missing ROMs outside that directory are not skipped.
    return path.rfind(CORVANE_SHARED_DIR, 0) == 0 && !std::filesystem::exists(path);
}

std::string peterlemon(const char* name) { return std::string(CORVANE_SHARED_DIR) + "/testdata/roms/peterlemon/" + name; }

// Each case names a ROM and how many frames it runs.
const RomCase kRoms[] = {
    {"demo", CORVANE_BUILD_DIR "/demo.sfc", 300},
    {"CPUADC", peterlemon("CPUADC.sfc"), 90},
    {"CPUCMP", peterlemon("CPUCMP.sfc"), 90},
    {"CPUSTR", peterlemon("CPUSTR.sfc"), 90},
};

class GeneratedBodies : public testing::TestWithParam<RomCase> {};

TEST_P(GeneratedBodies, EveryBodyRunsInLockstepWithTheInterpreter) {
    const RomCase& c = GetParam();
    if (shared_rom_missing(c.path)) GTEST_SKIP() << c.path << " is missing: the shared test data is not beside this checkout";
    const std::vector<uint8_t> rom = read_rom(c.path);
    ASSERT_FALSE(rom.empty()) << c.path;
    Lockstep lockstep;
    lockstep.generated = generated_module_for(rom);
    ASSERT_NE(lockstep.generated, nullptr) << "no generated module is active for " << c.name;
    ASSERT_GT(active_body_count(), 0u);
    // The rows are a copy, so the generated module's own table is never modified.
    lockstep.rows.assign(lockstep.generated->entries, lockstep.generated->entries + lockstep.generated->entry_count);
    for (EntryRow& row : lockstep.rows) {
        for (CompiledBody& body : row.body) {
            // Slots with no body stay null, so those modes keep going to the interpreter.
            if (body) body = lockstep_body;
        }
    }
    lockstep.wrapped = *lockstep.generated;
    // rows must outlive the frames, because wrapped points into it.
    lockstep.wrapped.entries = lockstep.rows.data();
    active = &lockstep;
    set_lookup_module(&lockstep.wrapped);
    set_module_bodies_enabled(true);
    for (int frame = 0; frame < c.frames; frame++) run_guest_frame(0);
    // The lookup and active are cleared before the results are checked.
    set_lookup_module(nullptr);
    active = nullptr;
    EXPECT_GT(lockstep.compared, 0);
    // Failures are gathered during the frames and reported only afterwards. ADD_FAILURE does not
    // stop the test, so every difference is listed.
    for (const std::string& failure : lockstep.failures) ADD_FAILURE() << failure;
    std::printf("[lockstep] %s: %d bodies compared, %zu differ, %d with other cycles from polling the APU\n", c.name,
                lockstep.compared, lockstep.failures.size(), lockstep.timed_polls);
}

INSTANTIATE_TEST_SUITE_P(Roms, GeneratedBodies, testing::ValuesIn(kRoms),
                         [](const testing::TestParamInfo<RomCase>& param) { return std::string(param.param.name); });

class GeneratedPassScreens : public testing::TestWithParam<const char*> {};

TEST_P(GeneratedPassScreens, ShowTheirPassScreenWithBodiesOn) {
    const std::string name = GetParam();
    const std::string path = peterlemon((name + ".sfc").c_str());
    if (shared_rom_missing(path)) GTEST_SKIP() << path << " is missing: the shared test data is not beside this checkout";
    const std::vector<uint8_t> rom = read_rom(path);
    std::vector<uint16_t> reference;
    ASSERT_TRUE(load_reference(peterlemon((name + ".png").c_str()), reference));
    ASSERT_NE(generated_module_for(rom), nullptr);
    // The CPU* captures went through a colour curve: one step of slack.
    expect_a_frame_matches(rom, reference, 1, 20, 90, [](int) { return 0u; },
                           std::string(CORVANE_BUILD_DIR) + "/generated_" + name + "_failure.png");
    // A nonzero dispatch count shows the pass screen was reached with compiled bodies in use.
    EXPECT_GT(bridge.dispatch_hits, 0u) << "no compiled body ran";
}

INSTANTIATE_TEST_SUITE_P(Roms, GeneratedPassScreens, testing::Values("CPUADC", "CPUCMP", "CPUSTR"));

}  // namespace
