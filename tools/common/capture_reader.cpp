/*
 * Turns coverage captures into CaptureFacts. collect_capture_files expands the given paths into
 * one sorted list without repeats, and drops a directory's journal when a checkpoint of the same
 * name sits beside it. read_capture_file and read_capture_text then send each file by its ending
 * to read_journal or read_checkpoint. Both parse with JsonReader and reject a file whose identity
 * digest differs from the ROM's. They pass discovery rows to add_row, which records routine
 * entries and indirect jump targets, and cost records to add_cost, which records executed entries,
 * each keyed by 24-bit address with one bit per M/X mode. The first bad file or record stops
 * reading with a message in error, but facts added from earlier records stay.
 */
#include "common/capture_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/json_reader.h"

namespace fs = std::filesystem;

namespace {

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "0x00ABCD" -> 0xABCD; -1 when the text is not such a number.
long parse_address(const JsonValue* value) {
    // Only a string of "0x" plus one to eight hex digits is accepted, in either case; "0x1000000"
    // parses but is refused for exceeding 24 bits.
    if (!value || value->kind != JsonValue::Kind::string) return -1;
    const std::string& t = value->text;
    if (t.size() < 3 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X') || t.size() > 10) return -1;
    long v = 0;
    for (size_t i = 2; i < t.size(); i++) {
        const char c = t[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v <= 0xFFFFFF ? v : -1;
}

// "M1X0" -> 2; -1 otherwise.
int parse_mode(const JsonValue* value) {
    // The result, 0 to 3, is used as a bit index, so each of the four modes owns one bit of an
    // entry's mask; "M0X1" gives 1.
    if (!value || value->kind != JsonValue::Kind::string) return -1;
    const std::string& t = value->text;
    if (t.size() != 4 || t[0] != 'M' || t[2] != 'X' || (t[1] != '0' && t[1] != '1') || (t[3] != '0' && t[3] != '1'))
        return -1;
    return (t[1] - '0') * 2 + (t[3] - '0');
}

bool emulation(const JsonValue& record) {
    // Only a nonzero number marks a record as emulation mode; a missing field, or a field of any
    // other kind, counts as native.
    const JsonValue* e = record.find("emulation");
    return e && e->kind == JsonValue::Kind::number && e->number != 0;
}

std::string identity_sha(const JsonValue& document) {
    const JsonValue* identity = document.find("identity");
    const JsonValue* sha = identity ? identity->find("rom_sha256") : nullptr;
    // Empty when the document has no identity or no rom_sha256 string, which wrong_rom reports as
    // "no ROM digest".
    return sha && sha->kind == JsonValue::Kind::string ? sha->text : std::string();
}

// A site row: calls and fallbacks that reached the interpreter name routine
// entries; interpreted indirect jumps name their targets.
bool add_row(const JsonValue& row, CaptureFacts& facts) {
    const long site = parse_address(row.find("site_pc24"));
    const long target = parse_address(row.find("target_pc24"));
    const int mode = parse_mode(row.find("entry_mx"));
    const JsonValue* kind = row.find("site_kind");
    // All fields are checked before the emulation test, so an emulation row still has to be
    // complete even though it adds nothing.
    if (site < 0 || target < 0 || mode < 0 || !kind || kind->kind != JsonValue::Kind::string) return false;
    if (emulation(row)) return true;
    // Site kinds other than these three are accepted and ignored.
    if (kind->text == "call_gap" || kind->text == "indirect_dispatch") {
        facts.entries[uint32_t(target)] |= uint8_t(1u << mode);
    } else if (kind->text == "goto_gap") {
        std::vector<uint32_t>& targets = facts.jump_targets[uint32_t(site)];
        // The find then the upper_bound insert keep each site's target list sorted and free of
        // repeats, so one target seen in several captures is stored once.
        if (std::find(targets.begin(), targets.end(), uint32_t(target)) == targets.end()) {
            targets.insert(std::upper_bound(targets.begin(), targets.end(), uint32_t(target)), uint32_t(target));
        }
    }
    return true;
}

bool add_cost(const JsonValue& cost, CaptureFacts& facts) {
    const long pc = parse_address(cost.find("target_pc24"));
    const int mode = parse_mode(cost.find("entry_mx"));
    const JsonValue* processor = cost.find("processor");
    if (pc < 0 || mode < 0 || !processor || processor->kind != JsonValue::Kind::string) return false;
    // A record from another processor, or from emulation mode, is valid but does not mark the
    // address as executed.
    if (processor->text != "snes_cpu" || emulation(cost)) return true;
    facts.executed[uint32_t(pc)] |= uint8_t(1u << mode);
    return true;
}

bool read_text(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    // Only a hard read error fails; reaching end of file is the normal way out of rdbuf.
    return !in.bad();
}

bool wrong_rom(const std::string& path, const std::string& sha, const std::string& rom_sha256, std::string& error) {
    // Returns true for a mismatch, with error already set, so callers can return false at once.
    if (sha == rom_sha256) return false;
    error = path + " is a capture of another ROM (" + (sha.empty() ? std::string("no ROM digest") : sha) + ")";
    return true;
}

bool read_checkpoint(const std::string& path, const std::string& text, const std::string& rom_sha256,
                     CaptureFacts& facts, std::string& error) {
    JsonValue document;
    try {
        JsonReader reader(text);
        document = reader.read_value();
        reader.expect_end();
    } catch (const JsonError& e) {
        error = path + " is damaged: " + e.what();
        return false;
    }
    const JsonValue* complete = document.find("checkpoint_complete");
    const JsonValue* discoveries = document.find("discoveries");
    const JsonValue* costs = document.find("costs");
    if (!complete || complete->kind != JsonValue::Kind::boolean || !complete->boolean || !discoveries ||
        discoveries->kind != JsonValue::Kind::array || !costs || costs->kind != JsonValue::Kind::array) {
        error = path + " is damaged: not a complete coverage checkpoint";
        return false;
    }
    // The digest is checked before any row is read, so a checkpoint of another ROM adds nothing to
    // facts.
    if (wrong_rom(path, identity_sha(document), rom_sha256, error)) return false;
    for (const JsonValue& row : discoveries->items) {
        if (!add_row(row, facts)) {
            error = path + " is damaged: a discovery row lacks its fields";
            return false;
        }
    }
    for (const JsonValue& cost : costs->items) {
        if (!add_cost(cost, facts)) {
            error = path + " is damaged: a cost record lacks its fields";
            return false;
        }
    }
    return true;
}

// A journal grows a line at a time: a last line without its newline is a
// write the run did not finish, and is skipped.
bool read_journal(const std::string& path, const std::string& text, const std::string& rom_sha256,
                  CaptureFacts& facts, std::string& error) {
    size_t start = 0;
    int line_number = 0;
    bool any = false;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        line_number++;
        // line_number counts empty lines too, so messages give the line's place in the file.
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        JsonValue document;
        try {
            JsonReader reader(line);
            document = reader.read_value();
            reader.expect_end();
        } catch (const JsonError& e) {
            error = path + " is damaged at line " + std::to_string(line_number) + ": " + e.what();
            return false;
        }
        // Each line is parsed and its row added before the line's digest is compared.
        const JsonValue* row = document.find("row");
        if (!row || !add_row(*row, facts)) {
            error = path + " is damaged at line " + std::to_string(line_number) + ": not a discovery record";
            return false;
        }
        if (wrong_rom(path, identity_sha(document), rom_sha256, error)) return false;
        any = true;
    }
    if (!any) {
        error = path + " holds no discovery record";
        return false;
    }
    return true;
}

}  // namespace

bool collect_capture_files(const std::vector<std::string>& paths, CaptureInput& input, std::string& error) {
    std::set<std::string> files;
    for (const std::string& path : paths) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (ec || !fs::exists(status)) {
            error = "cannot read the capture " + path;
            return false;
        }
        if (!fs::is_directory(status)) {
            files.insert(path);
            continue;
        }
        std::set<std::string> checkpoints, journals;
        // The error_code forms of the iterator are used so that an unreadable entry ends the loop
        // with ec set instead of throwing.
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            const std::string name = it->path().string();
            // These are skipped before the extension test, because "x.previous.json" also ends in
            // ".json".
            if (ends_with(name, ".previous.json") || ends_with(name, ".tmp")) continue;
            if (ends_with(name, ".json")) checkpoints.insert(name);
            else if (ends_with(name, ".jsonl")) journals.insert(name);
        }
        if (ec) {
            error = "cannot read the capture directory " + path;
            return false;
        }
        if (checkpoints.empty() && journals.empty()) {
            error = path + " holds no coverage capture";
            return false;
        }
        files.insert(checkpoints.begin(), checkpoints.end());
        for (const std::string& journal : journals) {
            // Dropping the final 'l' gives the checkpoint's name, so "run.jsonl" is kept only when
            // no "run.json" was found in the same scan.
            const std::string checkpoint = journal.substr(0, journal.size() - 1);
            // A path given directly and the same path found in a directory collapse into one set
            // entry, so it is read once.
            if (!checkpoints.count(checkpoint)) files.insert(journal);
        }
    }
    input.files.assign(files.begin(), files.end());
    return true;
}

bool read_capture_file(const std::string& path, const std::string& rom_sha256, CaptureFacts& facts,
                       std::string& error) {
    std::string text;
    if (!read_text(path, text)) {
        error = "cannot read the capture " + path;
        return false;
    }
    return read_capture_text(path, text, rom_sha256, facts, error);
}

bool read_capture_text(const std::string& path, const std::string& text, const std::string& rom_sha256,
                       CaptureFacts& facts, std::string& error) {
    // Any path not ending in ".jsonl" is read as a checkpoint, whatever its extension.
    if (ends_with(path, ".jsonl")) return read_journal(path, text, rom_sha256, facts, error);
    return read_checkpoint(path, text, rom_sha256, facts, error);
}
