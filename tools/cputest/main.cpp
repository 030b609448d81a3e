// corvane-cputest [--cycles] [--expect-departure KEY]... [--sa1 ROM] PATH...:
// runs 65816 single-instruction vector files (.json or .json.gz, or
// directories of them) against the interpreter core on a flat 16 MiB memory.
// A case that departs from its vector exactly as a known departure says is
// excused only under a rule the data set is declared to show with
// --expect-departure. With --sa1 the cases run on an SA-1's core while the
// main CPU runs ROM beside it, a frame every 100 cases; the main CPU must end
// exactly as it does running alone.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "coproc/sa1/sa1.h"
#include "guest/cpu65816.h"
#include "guest/scheduler.h"
#include "known_departures.h"

namespace {

// The 16 MiB array covers the whole 24-bit address space; touched lists every written address,
// duplicates included, so execute can zero just those bytes after each case instead of clearing
// the array.
struct FlatMemory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 24);
    std::vector<uint32_t> touched;  // cleared after each case instead of the whole array
};

// Addresses are masked to 24 bits, so anything the core issues lands inside the array.
uint8_t flat_read(void* context, uint32_t address)
{
    return static_cast<FlatMemory*>(context)->bytes[address & 0xFFFFFF];
}

// Initial RAM is loaded through this too, so the vector's own bytes are cleared after the case
// along with the instruction's writes.
void flat_write(void* context, uint32_t address, uint8_t value)
{
    auto* memory = static_cast<FlatMemory*>(context);
    memory->bytes[address & 0xFFFFFF] = value;
    memory->touched.push_back(address & 0xFFFFFF);
}

bool ends_with(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_vector_file(const std::filesystem::path& path)
{
    std::string name = path.filename().string();
    return ends_with(name, ".json") || ends_with(name, ".json.gz");
}

// gzread passes plain files through unchanged, so one path serves both forms.
bool read_file(const std::string& path, std::string& out)
{
    // Appends to out; false when the file cannot be opened or gzread returns a negative count,
    // true at a clean end of file.
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[1 << 16];
    int got;
    while ((got = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(got));
    bool ok = got == 0;
    gzclose(file);
    return ok;
}

// at throws JsonError for a missing register and integer for a non-whole value; each value is then
// cut to its field's width by the cast.
CaseRegisters registers_from(const JsonValue& state)
{
    CaseRegisters r;
    r.pc = uint16_t(state.at("pc").integer());
    r.s = uint16_t(state.at("s").integer());
    r.p = uint8_t(state.at("p").integer());
    r.a = uint16_t(state.at("a").integer());
    r.x = uint16_t(state.at("x").integer());
    r.y = uint16_t(state.at("y").integer());
    r.dbr = uint8_t(state.at("dbr").integer());
    r.d = uint16_t(state.at("d").integer());
    r.pbr = uint8_t(state.at("pbr").integer());
    r.e = uint8_t(state.at("e").integer());
    return r;
}

CaseRegisters registers_of(const Cpu65816& cpu)
{
    // Listed in CaseRegisters' field order: pc, s, a, x, y, d, p, dbr, pbr, e.
    return {cpu.pc, cpu.sp, cpu.a, cpu.x, cpu.y, cpu.dp, cpu_status_byte(cpu), cpu.dbr, cpu.k, cpu.e};
}

struct RamByte {
    uint32_t address;
    uint8_t value;
};

// Each entry must be an [address, value] pair; the address is masked to 24 bits to match the flat
// memory.
std::vector<RamByte> ram_from(const JsonValue& state)
{
    std::vector<RamByte> ram;
    for (const JsonValue& pair : state.at("ram").items) {
        if (pair.kind != JsonValue::Kind::array || pair.items.size() != 2) throw JsonError("bad ram entry");
        ram.push_back({uint32_t(pair.items[0].integer()) & 0xFFFFFF, uint8_t(pair.items[1].integer())});
    }
    return ram;
}

std::string describe(const CaseRegisters& r, int cycles, const std::vector<RamByte>& ram)
{
    char text[160];
    snprintf(text, sizeof text, "pc=%04X s=%04X p=%02X a=%04X x=%04X y=%04X dbr=%02X d=%04X pbr=%02X e=%d", r.pc,
             r.s, r.p, r.a, r.x, r.y, r.dbr, r.d, r.pbr, r.e);
    std::string out = text;
    // A negative count leaves the cycles field out, which is how callers show that cycles were not
    // checked.
    if (cycles >= 0) out += " cycles=" + std::to_string(cycles);
    for (const RamByte& byte : ram) {
        snprintf(text, sizeof text, " [%06X]=%02X", byte.address, byte.value);
        out += text;
    }
    return out;
}

struct Totals {
    long passed = 0;
    long failed = 0;
    // Each run starts from the full rule list; --expect-departure sets expected on the ones it
    // names.
    std::vector<DepartureTally> departures = departure_tallies();
};

// main replays this many frames with the main CPU alone to compare against.
long main_frames = 0;  // frames the main CPU ran beside the cases

// The core the cases run on: an SA-1's when set, else a fresh one.
Cpu65816* case_core = nullptr;

// One case as the vector states it.
struct VectorStates {
    CaseRegisters start, expected;
    std::vector<RamByte> start_ram, expected_ram;
    int expected_cycles;
};

// The expected cycle count is the number of entries in the vector's cycles list.
VectorStates states_from(const JsonValue& test)
{
    const JsonValue& initial = test.at("initial");
    const JsonValue& final_state = test.at("final");
    return {registers_from(initial), registers_from(final_state), ram_from(initial), ram_from(final_state),
            int(test.at("cycles").items.size())};
}

struct Outcome {
    CaseRegisters got;
    std::vector<RamByte> got_ram;   // at the vector's final addresses
    bool ram_match;
    int cycles;
};

// Executes one instruction from the vector's initial state. `copy_to`, when
// set, first receives the bank-0 byte at `copy_from`; its final value is then
// left out of the RAM comparison.
Outcome execute(const VectorStates& states, FlatMemory& memory, int copy_from = -1, int copy_to = -1)
{
    // Memory is all zero on entry, so every byte the vector does not list reads 0.
    for (RamByte byte : states.start_ram) flat_write(&memory, byte.address, byte.value);
    // The copy is taken after the initial RAM is in place, so it copies the case's own byte at
    // copy_from.
    if (copy_to >= 0) flat_write(&memory, uint32_t(copy_to), memory.bytes[uint32_t(copy_from)]);

    // Without an SA-1 a fresh core is created each call; the SA-1's core is reused, so its bus is
    // pointed at the flat memory and pending interrupt, wait and stop flags are cleared to keep
    // the previous case or the main CPU's run from carrying over.
    Cpu65816 own;
    Cpu65816& cpu = case_core ? *case_core : own;
    if (case_core) {
        cpu.bus_context = &memory;
        cpu.read = flat_read;
        cpu.write = flat_write;
        cpu.irq_wanted = cpu.nmi_wanted = cpu.waiting = cpu.stopped = 0;
    } else {
        cpu_create(cpu, &memory, flat_read, flat_write);
    }
    cpu.brk_report = 0;
    cpu.e = states.start.e;
    cpu_set_status(cpu, states.start.p);
    cpu.pc = states.start.pc;
    // In emulation mode the stack page is forced to 1: s=0x12FD starts as 0x01FD.
    cpu.sp = states.start.e ? uint16_t(0x0100 | (states.start.s & 0xFF)) : states.start.s;
    cpu.a = states.start.a;
    cpu.x = states.start.x;
    cpu.y = states.start.y;
    cpu.dbr = states.start.dbr;
    cpu.dp = states.start.d;
    cpu.k = states.start.pbr;

    Outcome outcome;
    outcome.cycles = cpu_step(cpu);
    outcome.got = registers_of(cpu);
    outcome.ram_match = true;
    // Only the vector's final addresses are compared, so a write anywhere else goes unnoticed; the
    // byte at copy_to is still reported but not compared.
    for (RamByte byte : states.expected_ram) {
        const uint8_t value = memory.bytes[byte.address];
        outcome.got_ram.push_back({byte.address, value});
        if (int(byte.address) != copy_to) outcome.ram_match = outcome.ram_match && value == byte.value;
    }
    // Zeroing the touched bytes returns memory to all zero for the next case or a rerun of this
    // one.
    for (uint32_t address : memory.touched) memory.bytes[address] = 0;
    memory.touched.clear();
    return outcome;
}

bool matches(const VectorStates& states, const Outcome& outcome, bool check_cycles)
{
    return outcome.got == states.expected && outcome.ram_match &&
           (!check_cycles || outcome.cycles == states.expected_cycles);
}

struct CaseResult {
    bool ok;
    std::string detail;  // expected vs got, when not ok
};

CaseResult run_case(const JsonValue& test, FlatMemory& memory, bool check_cycles, VectorCase& facts)
{
    const VectorStates states = states_from(test);
    // Resetting facts zeroes the code bytes, so instruction bytes the vector does not list read as
    // 0.
    facts = VectorCase{};
    facts.emulation = states.start.e;
    facts.pc = states.start.pc;
    facts.d = states.start.d;
    facts.x = states.start.x;
    for (RamByte byte : states.start_ram) {
        // The three instruction bytes are taken from pbr:pc on, wrapping inside the bank:
        // pbr=0x12, pc=0xFFFF gives 0x12FFFF, 0x120000, 0x120001.
        const uint32_t code_at = uint32_t(states.start.pbr) << 16 | states.start.pc;
        for (uint32_t i = 0; i < 3; i++)
            if (byte.address == ((code_at & 0xFF0000) | uint16_t(code_at + i))) facts.code[i] = byte.value;
    }

    const Outcome outcome = execute(states, memory);
    facts.expected = states.expected;
    facts.got = outcome.got;
    facts.ram_match = outcome.ram_match;
    facts.cycles_checked = check_cycles;
    facts.expected_cycles = states.expected_cycles;
    facts.got_cycles = outcome.cycles;
    // A passing case leaves matches_with_byte_copied empty, which is fine because rules are
    // consulted only for failures.
    if (matches(states, outcome, check_cycles)) return {true, {}};

    // Captures states by value and memory by reference; each call reruns the whole case through
    // execute on the same memory and core.
    facts.matches_with_byte_copied = [states, &memory, check_cycles](uint16_t from, uint16_t to) {
        return matches(states, execute(states, memory, from, to), check_cycles);
    };
    // -1 keeps cycle counts out of the message when they are not checked.
    const int expected_cycles = check_cycles ? states.expected_cycles : -1;
    return {false, "expected " + describe(states.expected, expected_cycles, states.expected_ram) + " | got " +
                       describe(outcome.got, check_cycles ? outcome.cycles : -1, outcome.got_ram)};
}

// Runs one file; prints its line when it has failures. Returns false when the
// file could not be read or parsed.
bool run_file(const std::string& path, bool check_cycles, FlatMemory& memory, Totals& totals)
{
    std::string text;
    if (!read_file(path, text)) {
        printf("%s: cannot read\n", path.c_str());
        return false;
    }
    long failures = 0, cases = 0;
    std::string first_failure;
    try {
        JsonReader reader(text);
        reader.begin_array();
        for (bool first = true; reader.next_element(first); first = false) {
            JsonValue test = reader.read_value();
            // at throws when a case has no name; a non-string name yields empty text.
            std::string name = test.at("name").text;
            cases++;
            VectorCase facts;
            CaseResult result = run_case(test, memory, check_cycles, facts);
            // Every hundredth case the main CPU runs one frame, interleaving main-CPU frames with
            // cases on the SA-1 core.
            if (case_core && cases % 100 == 0) {
                run_guest_frame(0);
                main_frames++;
            }
            if (result.ok) {
                totals.passed++;
                continue;
            }
            // Only the first rule whose kind of case this is gets asked; a case it does not
            // explain fails with its plain expected/got detail. An explained case is tallied
            // whether or not it is expected, but is excused only when the data set was declared to
            // show it.
            DepartureTally* tally = rule_covering(totals.departures, facts);
            if (tally && tally->explains(facts)) {
                if (tally->count++ == 0) tally->first_case = path + ": " + name;
                if (tally->expected) continue;
                result.detail = "departs as \"" + std::string(tally->rule) +
                                "\", which this data set is not expected to show (--expect-departure " +
                                tally->key + ")";
            }
            totals.failed++;
            if (failures++ == 0) first_failure = "\"" + name + "\" " + result.detail;
        }
        // Trailing data makes the whole file a bad states file; cases already run stay in the
        // totals.
        reader.expect_end();
    } catch (const JsonError& error) {
        // Also reached when at or integer throws for a malformed case, which ends the file at that
        // case.
        printf("%s: bad states file: %s\n", path.c_str(), error.what());
        return false;
    }
    if (failures) printf("%s: %ld of %ld failed; first %s\n", path.c_str(), failures, cases, first_failure.c_str());
    return true;
}

}  // namespace

// Everything the main CPU's run leaves behind that the SA-1 core could disturb.
std::string main_machine_state()
{
    // Raw bytes of the main WRAM, the main CPU structure up to its wram member, and the
    // coprocessor's iram when the main machine has a cartridge coprocessor; two snapshots compare
    // equal only when all of these match byte for byte.
    std::string state(reinterpret_cast<const char*>(main_wram), sizeof main_wram);
    state.append(reinterpret_cast<const char*>(&main_cpu), offsetof(GuestCpu, wram));
    if (const Sa1* chip = main_machine ? static_cast<const Sa1*>(main_machine->cart->coprocessor) : nullptr)
        state.append(reinterpret_cast<const char*>(chip->iram), sizeof chip->iram);
    return state;
}

bool load_main_rom(const std::string& path, std::vector<uint8_t>& rom)
{
    std::string text;
    if (!read_file(path, text)) return false;
    rom.assign(text.begin(), text.end());
    // The ROM bytes stay in the caller's vector; a null result from machine_setup counts as
    // failure.
    return machine_setup(rom.data(), rom.size()) != nullptr;
}

int main(int argc, char** argv)
{
    bool check_cycles = false;
    std::string beside;
    std::vector<std::string> files;
    Totals totals;
    // --sa1 and --expect-departure take the next argument; given last with nothing after, they
    // fall through and are treated as paths.
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--cycles") {
            check_cycles = true;
            continue;
        }
        if (arg == "--sa1" && i + 1 < argc) {
            beside = argv[++i];
            continue;
        }
        if (arg == "--expect-departure" && i + 1 < argc) {
            const std::string key = argv[++i];
            bool known = false;
            // Keys match exactly; an unknown key ends the run with status 2 before any case runs.
            for (DepartureTally& tally : totals.departures)
                if (key == tally.key) known = tally.expected = true;
            if (!known) {
                fprintf(stderr, "corvane-cputest: no departure named %s\n", key.c_str());
                return 2;
            }
            continue;
        }
        std::error_code error;
        // Directories are scanned one level deep for regular .json and .json.gz files, sorted so
        // files run in a fixed order; other arguments go through as files, and a missing one is
        // reported by run_file.
        if (std::filesystem::is_directory(arg, error)) {
            std::vector<std::string> found;
            for (const auto& entry : std::filesystem::directory_iterator(arg, error))
                if (entry.is_regular_file() && is_vector_file(entry.path())) found.push_back(entry.path().string());
            std::sort(found.begin(), found.end());
            // An empty directory only warns; the usage message appears only when no files at all
            // remain.
            if (found.empty()) fprintf(stderr, "%s: no vector files\n", arg.c_str());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        fprintf(stderr, "usage: corvane-cputest [--cycles] [--expect-departure pea-c2ae|short-branch|dx-erratum]... "
                        "[--sa1 ROM] PATH...\n");
        return 2;
    }

    std::vector<uint8_t> rom;
    Sa1* sa1 = nullptr;
    if (!beside.empty()) {
        if (!load_main_rom(beside, rom)) {
            fprintf(stderr, "%s: not a usable ROM\n", beside.c_str());
            return 2;
        }
        sa1 = sa1_create(rom.data(), 1u << 15, nullptr, 0);
        // From here every case runs on the SA-1's core instead of a fresh one.
        case_core = &sa1->core;
    }
    FlatMemory memory;
    bool all_read = true;
    // run_file is called first in the expression, so an unreadable file does not stop the
    // remaining ones.
    for (const std::string& file : files) all_read = run_file(file, check_cycles, memory, totals) && all_read;
    if (sa1) {
        // Snapshot after running beside the cases; the ROM is then set up again and run alone for
        // the same number of frames, and any difference counts as one failure.
        const std::string beside_cases = main_machine_state();
        load_main_rom(beside, rom);
        for (long n = 0; n < main_frames; n++) run_guest_frame(0);
        const bool alone_same = main_machine_state() == beside_cases;
        printf("main CPU beside the SA-1 core: %ld frames, %s\n", main_frames,
               alone_same ? "the same as alone" : "DIFFERENT from alone");
        if (!alone_same) totals.failed++;
        sa1_destroy(sa1);
    }

    // Only declared departures are listed here; undeclared ones were already counted as failures.
    for (const DepartureTally& tally : totals.departures)
        if (tally.count && tally.expected)
            printf("known departure (%s): %ld cases, first %s\n", tally.rule, tally.count, tally.first_case.c_str());
    printf("%ld passed, %ld failed\n", totals.passed, totals.failed);
    // Exit 1 when any case failed, the SA-1 comparison differed, or any file could not be read or
    // parsed.
    return totals.failed || !all_read ? 1 : 0;
}
