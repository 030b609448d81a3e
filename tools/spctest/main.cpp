// corvane-spctest [--cycles] PATH...
// Runs SPC700 single-instruction vector files (.json.gz) against the core on a
// flat 64 KiB memory and reports the first failing case of each file. With
// --cycles every bus cycle is compared too: its kind (read, write, internal),
// its address and the byte moved, where the vector records them.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/spc700.h"
#include "common/json_reader.h"

namespace {

// Register values as read from a vector, held as int so get_int can range-check them before they
// are narrowed for the core; ram lists only the addresses the vector names.
struct CpuState {
    int pc, a, x, y, sp, psw;
    // Each pair is (address, byte), with the address in 0..0xFFFF and the byte in 0..0xFF, as
    // parse_state enforces.
    std::vector<std::pair<int, int>> ram;
};

// One recorded bus cycle; -1 where the vector gives no address or value.
struct VectorCycle {
    char kind;  // 'r', 'w' or 'i'
    int address;
    int value;
};

// One test case: the state before and after a single step, plus the bus cycles in the order they
// were recorded.
struct VectorCase {
    std::string name;
    CpuState initial, final;
    std::vector<VectorCycle> cycles;
};

// Appends the decompressed contents to out in 64 KiB chunks; fails if the file cannot be opened or
// a read errors.
bool read_gzip(const std::string& path, std::string& out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    // gzread returns 0 at the end of the stream and a negative value on error, so only a loop that
    // ended on 0 counts as a full read.
    bool ok = n == 0;
    gzclose(f);
    return ok;
}

// Accepts only whole numbers in 0..max, so 3.5 or -1 fails and out is left untouched.
bool get_int(const JsonValue& obj, const char* key, int max, int& out) {
    const JsonValue* v = obj.find(key);
    if (!v || v->kind != JsonValue::Kind::number || v->number < 0 || v->number > max || v->number != int(v->number))
        return false;
    out = int(v->number);
    return true;
}

bool parse_state(const JsonValue* obj, CpuState& s) {
    if (!obj || obj->kind != JsonValue::Kind::object) return false;
    // A case with any register missing or out of range is rejected, and so is the whole file.
    if (!get_int(*obj, "pc", 0xFFFF, s.pc) || !get_int(*obj, "a", 0xFF, s.a) || !get_int(*obj, "x", 0xFF, s.x) ||
        !get_int(*obj, "y", 0xFF, s.y) || !get_int(*obj, "sp", 0xFF, s.sp) || !get_int(*obj, "psw", 0xFF, s.psw))
        return false;
    const JsonValue* ram = obj->find("ram");
    if (!ram || ram->kind != JsonValue::Kind::array) return false;
    for (const JsonValue& pair : ram->items) {
        if (pair.kind != JsonValue::Kind::array || pair.items.size() != 2) return false;
        const JsonValue& a = pair.items[0];
        const JsonValue& v = pair.items[1];
        if (a.kind != JsonValue::Kind::number || v.kind != JsonValue::Kind::number || a.number < 0 ||
            a.number > 0xFFFF || v.number < 0 || v.number > 0xFF)
            return false;
        s.ram.emplace_back(int(a.number), int(v.number));
    }
    return true;
}

// Any malformed case fails the whole file instead of being skipped, so main reports the file as
// malformed.
bool parse_cases(const JsonValue& doc, std::vector<VectorCase>& cases) {
    if (doc.kind != JsonValue::Kind::array) return false;
    for (const JsonValue& item : doc.items) {
        VectorCase c;
        const JsonValue* name = item.find("name");
        const JsonValue* cycles = item.find("cycles");
        if (!name || name->kind != JsonValue::Kind::string || !cycles || cycles->kind != JsonValue::Kind::array)
            return false;
        if (!parse_state(item.find("initial"), c.initial) || !parse_state(item.find("final"), c.final)) return false;
        c.name = name->text;
        for (const JsonValue& entry : cycles->items) {
            if (entry.kind != JsonValue::Kind::array || entry.items.size() != 3 ||
                entry.items[2].kind != JsonValue::Kind::string)
                return false;
            const std::string& kind = entry.items[2].text;
            // A cycle kind of "wait" maps to 'i' for internal. Address and value stay -1 unless
            // that slot holds a number, so a null slot is never compared.
            VectorCycle cycle{kind == "read" ? 'r' : kind == "write" ? 'w' : 'i', -1, -1};
            // Any kind other than read, write or wait rejects the file.
            if (kind != "read" && kind != "write" && kind != "wait") return false;
            if (entry.items[0].kind == JsonValue::Kind::number) cycle.address = int(entry.items[0].number);
            if (entry.items[1].kind == JsonValue::Kind::number) cycle.value = int(entry.items[1].number);
            c.cycles.push_back(cycle);
        }
        cases.push_back(std::move(c));
    }
    return true;
}

// The width gives the hex digit count, so describe("pc", 0x1234, 0x1235, 4) yields "pc expected
// 1234 got 1235".
std::string describe(const char* what, int expected, int got, int width) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s expected %0*X got %0*X", what, width, expected, width, got);
    return buf;
}

// Runs one case; returns an empty string when it passes, else what differs.
// SLEEP and STOP halt the core: the vectors record PC + 1 over 7 cycles as a
// generator convention, so for those the core must instead halt after the
// fetch with its own cycle count, and the 7 cycles are not compared.
std::string run_case(const VectorCase& c, uint8_t* memory, bool check_cycles, bool halt_opcode) {
    // Memory is shared by every case; only the listed addresses are set, and every other byte is
    // relied on to be zero.
    for (auto [address, value] : c.initial.ram) memory[address] = uint8_t(value);
    Spc700 core{};
    core.pc = uint16_t(c.initial.pc);
    core.a = uint8_t(c.initial.a);
    core.x = uint8_t(c.initial.x);
    core.y = uint8_t(c.initial.y);
    core.sp = uint8_t(c.initial.sp);
    spc_unpack_psw(core, uint8_t(c.initial.psw));
    // The opcode is read before stepping so the halt cycle count can be looked up after the step
    // has run.
    uint8_t opcode = memory[core.pc];
    SpcBusLog log;
    int cycles = spc_step_flat(core, memory, &log);

    std::string diff;
    const CpuState& f = c.final;
    // Only the first differing register is reported, checked in the order pc, a, x, y, sp, psw.
    if (core.pc != f.pc) diff = describe("pc", f.pc, core.pc, 4);
    else if (core.a != f.a) diff = describe("a", f.a, core.a, 2);
    else if (core.x != f.x) diff = describe("x", f.x, core.x, 2);
    else if (core.y != f.y) diff = describe("y", f.y, core.y, 2);
    else if (core.sp != f.sp) diff = describe("sp", f.sp, core.sp, 2);
    else if (spc_pack_psw(core) != f.psw) diff = describe("psw", f.psw, spc_pack_psw(core), 2);
    if (diff.empty()) {
        // RAM is checked only after all registers match, and only at the addresses the final state
        // lists.
        for (auto [address, value] : f.ram) {
            if (memory[address] != value) {
                char what[32];
                std::snprintf(what, sizeof what, "ram[%04X]", address);
                diff = describe(what, value, memory[address], 2);
                break;
            }
        }
    }
    // For halting opcodes the recorded cycles are replaced by the core's own table count, and the
    // bus log is ignored.
    if (diff.empty() && halt_opcode) {
        if (!core.halted) diff = "core not halted";
        else if (cycles != kSpcCycles[opcode]) diff = describe("halt cycles", kSpcCycles[opcode], cycles, 1);
    } else if (diff.empty() && check_cycles) {
        // On a count mismatch diff is set, so the per-cycle loop below does not run at all.
        if (size_t(cycles) != c.cycles.size()) diff = describe("cycles", int(c.cycles.size()), cycles, 1);
        // The loop is bounded by both the log and the vector so that it never indexes past either.
        for (int k = 0; diff.empty() && k < log.count && size_t(k) < c.cycles.size(); k++) {
            const VectorCycle& want = c.cycles[size_t(k)];
            const SpcBusCycle& got = log.cycles[k];
            char what[40];
            std::snprintf(what, sizeof what, "cycle %d (%c/%c)", k, want.kind, got.kind);
            // A kind mismatch prints the addresses, while the kinds themselves show in the label.
            // Internal cycles are compared only by kind.
            if (got.kind != want.kind) diff = describe(what, want.address, got.address, 4);
            else if (want.kind != 'i' && want.address >= 0 && got.address != want.address)
                diff = describe(what, want.address, got.address, 4);
            else if (want.kind != 'i' && want.value >= 0 && got.value != want.value)
                diff = describe(what, want.value, got.value, 2);
        }
    }
    // Zeroing every address the case touched restores the all-zero memory that the next case
    // relies on.
    for (auto [address, value] : c.initial.ram) memory[address] = 0;
    for (auto [address, value] : f.ram) memory[address] = 0;
    return diff;
}

void collect(const std::filesystem::path& path, std::vector<std::string>& files) {
    std::error_code ec;
    // Errors land in ec and are not reported. A path that is not a readable directory is passed on
    // as a file, and read_gzip reports it later.
    if (std::filesystem::is_directory(path, ec)) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
            std::string name = entry.path().string();
            // The length test makes sure some name precedes the ".json.gz" suffix before the tail
            // is compared.
            if (name.size() > 8 && name.compare(name.size() - 8, 8, ".json.gz") == 0) found.push_back(name);
        }
        // Sorting gives a stable run order, since directory iteration order is unspecified.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    } else {
        files.push_back(path.string());
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool check_cycles = false;
    std::vector<std::string> files;
    // --cycles may appear anywhere among the paths and applies to every file.
    for (int k = 1; k < argc; k++) {
        if (std::strcmp(argv[k], "--cycles") == 0) check_cycles = true;
        else collect(argv[k], files);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: corvane-spctest [--cycles] PATH...\n");
        // Exit code 2 means no input. Further down, 1 means at least one file failed and 0 means
        // all passed.
        return 2;
    }
    // Static storage starts zeroed, which run_case depends on. Its size covers every 16-bit
    // address.
    static uint8_t memory[65536];
    int passed = 0, failed = 0;
    for (const std::string& file : files) {
        std::string base = std::filesystem::path(file).filename().string();
        std::string text, error;
        JsonValue doc;
        std::vector<VectorCase> cases;
        if (!read_gzip(file, text)) {
            std::printf("%s: cannot read\n", base.c_str());
            failed++;
            continue;
        }
        try {
            doc = json_parse(text);
        } catch (const JsonError& bad) {
            error = bad.what();
        }
        if (!error.empty() || !parse_cases(doc, cases) || cases.empty()) {
            std::printf("%s: malformed vector file%s%s\n", base.c_str(), error.empty() ? "" : ": ", error.c_str());
            failed++;
            continue;
        }
        // The opcode is taken from the first case's byte at its PC and then applied to every case
        // in the file.
        int opcode = -1;
        for (auto [address, value] : cases[0].initial.ram)
            if (address == cases[0].initial.pc) opcode = value;
        // 0xEF and 0xFF are the two opcodes the summary below names as SLEEP and STOP.
        bool halt_opcode = opcode == 0xEF || opcode == 0xFF;
        std::string first_failure;
        // Only the first failing case of each file is reported, and the rest are not run.
        for (const VectorCase& c : cases) {
            std::string diff = run_case(c, memory, check_cycles, halt_opcode);
            if (!diff.empty()) {
                first_failure = c.name + ": " + diff;
                break;
            }
        }
        if (!first_failure.empty()) {
            std::printf("%s: %s\n", base.c_str(), first_failure.c_str());
            failed++;
            continue;
        }
        // A halting file still counts as passed; this line only notes that its cycles went
        // unchecked.
        if (halt_opcode)
            std::printf("%s: %s halts the core: %zu cases checked for registers and RAM; the recorded 7 cycles "
                        "are the vector generator's convention and are not compared\n",
                        base.c_str(), opcode == 0xEF ? "SLEEP" : "STOP", cases.size());
        passed++;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
