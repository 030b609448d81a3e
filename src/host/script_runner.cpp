/*
 * Parses a text script, one command per line, into a list of entries, then steps through them one
 * guest frame per script_frame call. Waits do not become entries; they add a pre-delay to the next
 * entry. Frame entries (press, loadstate, savestate, reset and the pokes) occupy one or more
 * frames and return button bits. Immediate entries (until, dump, renderer, turbo, quit) run within
 * the same call and let the following entry start at once. All state lives in one file-wide runner
 * that load_script resets, and script_frame returns 0 until a script has been loaded.
 */
#include "host/script_runner.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "guest/scheduler.h"
#include "host/config.h"
#include "host/console_control.h"
#include "host/input_commands.h"
#include "host/video_output.h"
#include "video/ppu.h"
#include "video/state_dump.h"

namespace {

enum class EntryKind : uint8_t {
    kPress, kTurbo, kRenderer, kLoadState, kSaveState, kReset, kPoke, kPokeFor, kForcePoke, kUntil, kDump, kQuit,
};

// Each kind uses only its own fields. frames defaults to 1, and waited counts the failed checks of
// an until entry.
struct ScriptEntry {
    EntryKind kind;
    int pre_delay;
    int frames;
    uint32_t buttons;
    int slot;
    uint32_t address;
    std::vector<uint8_t> bytes;
    int width;                 // until: 1 or 2 bytes
    bool equal;                // until: "==" (else "!=")
    uint16_t value;
    int timeout;
    int waited;
    std::string name;          // dump
    bool turbo_on;
};

struct ForcedPoke {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// Each entry passes through two phases: pre-delay (running false) and then its own frames. left
// counts down within the current phase, and started marks that the phases have been set up for
// entries[current]. forced holds every forcepoke seen so far.
struct ScriptRunner {
    bool active;
    std::vector<ScriptEntry> entries;
    size_t current;
    bool running;              // false: in the pre-delay phase
    int left;                  // frames left in the phase
    bool started;              // the current entry's phase counter is set
    bool finished;
    bool failed;
    int players;
    std::vector<ForcedPoke> forced;
};

ScriptRunner runner;

// In frames, used when an until line gives no timeout of its own.
constexpr int kDefaultUntilTimeout = 36000;

// The array index is the bit number for player 1. Player 2 uses the same names shifted up by 12.
const char* const kButtonNames[12] = {"b", "y", "select", "start", "up", "down",
                                      "left", "right", "a", "x", "l", "r"};

// For example, "p2:start+a" sets bit 3 + 12 = 15 and bit 8, and makes players 3. A "p1:" with
// nothing after it is too short for the prefix test and is reported as an unknown button.
uint32_t parse_buttons(const char* text, int* players) {
    uint32_t bits = 0;
    std::string list(text);
    size_t start = 0;
    // The loop runs while start <= size so the last name is read. Doubled or trailing separators
    // produce empty names, which are skipped.
    while (start <= list.size()) {
        size_t end = list.find_first_of("+,|", start);
        if (end == std::string::npos) end = list.size();
        std::string name = list.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        int shift = 0;
        if (name.size() > 3 && name[0] == 'p' && (name[1] == '1' || name[1] == '2') && name[2] == ':') {
            shift = name[1] == '2' ? 12 : 0;
            name = name.substr(3);
        }
        int bit = -1;
        for (int i = 0; i < 12; ++i)
            if (name == kButtonNames[i]) bit = i;
        if (bit < 0) {
            fprintf(stderr, "script: unknown button '%s'\n", name.c_str());
            continue;
        }
        bits |= 1u << (bit + shift);
        *players |= shift ? 2 : 1;
    }
    return bits;
}

// `address` is already known to lie inside work RAM.
bool parse_hex_bytes(const std::string& text, uint32_t address, std::vector<uint8_t>& bytes) {
    const size_t length = text.size();
    // Requires an even count of at most 255 digits, which is at most 127 bytes, and every byte
    // must fit before the end of work RAM. At address kWramSize - 2, for example, only two bytes
    // are accepted.
    if (length == 0 || length % 2 != 0 || length > 255) return false;
    if (length / 2 > kWramSize - address) return false;
    bytes.clear();
    for (size_t i = 0; i < length; i += 2) {
        if (!isxdigit(uint8_t(text[i])) || !isxdigit(uint8_t(text[i + 1]))) return false;
        const char pair[3] = {text[i], text[i + 1], 0};
        bytes.push_back(uint8_t(strtoul(pair, nullptr, 16)));
    }
    return true;
}

// A whole hexadecimal word no larger than `max`; signs and overlong values are
// refused rather than wrapped.
bool parse_hex(const std::string& text, uint32_t max, uint32_t* value) {
    // Checking the first character also refuses leading spaces, which strtoull would otherwise
    // skip.
    if (text.empty() || !isxdigit(uint8_t(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = strtoull(text.c_str(), &end, 16);
    if (*end != '\0' || errno == ERANGE || parsed > max) return false;
    *value = uint32_t(parsed);
    return true;
}

// A decimal count read like scanf's %d (leading number, trailing text ignored)
// but saturated to the int range; false when there is no number.
bool parse_count(const std::string& text, int* value) {
    const char* start = text.c_str();
    char* end = nullptr;
    const long long parsed = strtoll(start, &end, 10);
    if (end == start) return false;
    *value = parsed > INT_MAX ? INT_MAX : parsed < INT_MIN ? INT_MIN : int(parsed);
    return true;
}

// Spaces, tabs, vertical tabs and form feeds separate words; line ends were removed before this is
// called.
std::vector<std::string> split_words(const char* line) {
    std::vector<std::string> words;
    while (*line) {
        line += strspn(line, " \t\v\f");
        const size_t length = strcspn(line, " \t\v\f");
        if (length) words.emplace_back(line, length);
        line += length;
    }
    return words;
}

// When called while parsing, this leaves the whole script inert, because script_frame returns 0
// once finished is set.
void fail_at_once() {
    runner.finished = true;
    runner.failed = true;
}

// One script line (comment and line end already removed); adds its entry.
void parse_line(const char* line, int& pending_wait) {
    const std::vector<std::string> words = split_words(line);
    if (words.empty()) return;
    const std::string& name = words[0];
    const std::string argument = words.size() >= 2 ? words[1] : "";
    int number = 0;
    const bool has_number = words.size() >= 3 && parse_count(words[2], &number);
    const auto bad_line = [&] { fprintf(stderr, "script: bad %s line: %s\n", name.c_str(), line); };
    ScriptEntry entry{};
    entry.frames = 1;
    // Consecutive waits add up, saturating at INT_MAX, and attach to the next entry. Waits after
    // the last entry are never used.
    if (name == "wait") {
        int count = 0;
        if (!parse_count(argument, &count) || count < 0) {
            bad_line();
            return;
        }
        pending_wait = count > INT_MAX - pending_wait ? INT_MAX : pending_wait + count;
        return;
    } else if (name == "press") {
        // A press with no argument is dropped silently. A frame count of zero or less gives no
        // button frames.
        if (words.size() < 2) return;
        entry.kind = EntryKind::kPress;
        entry.buttons = parse_buttons(argument.c_str(), &runner.players);
        entry.frames = has_number ? number : 1;
    } else if (name == "turbo") {
        if (argument != "on" && argument != "off") {
            fprintf(stderr, "script: expected 'turbo on' or 'turbo off': %s\n", line);
            fail_at_once();
            return;
        }
        entry.kind = EntryKind::kTurbo;
        entry.turbo_on = argument == "on";
    } else if (name == "renderer") {
        if (argument != "toggle") {
            fprintf(stderr, "script: expected 'renderer toggle': %s\n", line);
            fail_at_once();
            return;
        }
        entry.kind = EntryKind::kRenderer;
    } else if (name == "loadstate" || name == "savestate") {
        int slot = 0;
        // A slot that fails to parse stays 0. The wrap maps any integer into 0..15, so -1 becomes
        // 15 and 17 becomes 1.
        parse_count(argument, &slot);
        entry.kind = name == "loadstate" ? EntryKind::kLoadState : EntryKind::kSaveState;
        entry.slot = (slot % 16 + 16) % 16;
    } else if (name == "reset") {
        entry.kind = EntryKind::kReset;
    } else if (name == "poke" || name == "pokefor" || name == "forcepoke") {
        // A bad address or byte string drops the line without a message.
        if (words.size() < 3 || !parse_hex(words[1], kWramSize - 1, &entry.address) ||
            !parse_hex_bytes(words[2], entry.address, entry.bytes))
            return;
        entry.kind = name == "poke" ? EntryKind::kPoke : name == "pokefor" ? EntryKind::kPokeFor : EntryKind::kForcePoke;
        int count = 1;
        // Only a count above 1 changes pokefor's frames; other values keep 1.
        if (entry.kind == EntryKind::kPokeFor && words.size() >= 4 && parse_count(words[3], &count) && count > 1)
            entry.frames = count;
    } else if (name == "until" || name == "until16") {
        entry.width = name == "until16" ? 2 : 1;
        uint32_t value_bits = 0;
        // The upper address limit of kWramSize - width keeps the second byte of until16 inside
        // work RAM.
        if (words.size() < 4 || !parse_hex(words[1], kWramSize - entry.width, &entry.address) ||
            (words[2] != "==" && words[2] != "!=") ||
            !parse_hex(words[3], entry.width == 2 ? 0xFFFF : 0xFF, &value_bits)) {
            bad_line();
            return;
        }
        entry.kind = EntryKind::kUntil;
        entry.equal = words[2] == "==";
        entry.value = uint16_t(value_bits);
        entry.timeout = kDefaultUntilTimeout;
        // A timeout that does not parse keeps the default.
        if (words.size() >= 5) parse_count(words[4], &entry.timeout);
    } else if (name == "dump") {
        entry.kind = EntryKind::kDump;
        entry.name = words.size() >= 2 ? argument.substr(0, 63) : "dump";
    } else if (name == "quit") {
        entry.kind = EntryKind::kQuit;
    } else {
        fprintf(stderr, "script: unknown command '%s'\n", name.c_str());
        return;
    }
    // Only a line that became an entry takes the accumulated wait; the wait then resets for the
    // lines that follow.
    entry.pre_delay = pending_wait;
    pending_wait = 0;
    runner.entries.push_back(std::move(entry));
}

void write_wram(uint32_t address, const std::vector<uint8_t>& bytes) {
    memcpy(main_wram + address, bytes.data(), bytes.size());
}

bool is_immediate(EntryKind kind) {
    return kind == EntryKind::kUntil || kind == EntryKind::kDump || kind == EntryKind::kRenderer ||
           kind == EntryKind::kTurbo || kind == EntryKind::kQuit;
}

// Clearing started makes the next entry set up its own pre-delay on its first visit.
void advance() {
    runner.current++;
    runner.started = false;
}

// Runs an immediate entry; false when the runner must stop for this frame.
bool run_immediate(ScriptEntry& entry) {
    switch (entry.kind) {
        case EntryKind::kUntil: {
            uint16_t now = main_wram[entry.address];
            // Read as little-endian: the byte at address is the low half.
            if (entry.width == 2) now = uint16_t(now | main_wram[entry.address + 1] << 8);
            if ((now == entry.value) != entry.equal) {
                // With timeout T, the check fails T times while waited climbs to T; the failure
                // after that ends the script as failed.
                if (entry.waited >= entry.timeout) {
                    fprintf(stderr, "script f=%u until %05X timed out after %d frames\n", host_frame, entry.address,
                            entry.timeout);
                    fail_at_once();
                } else {
                    entry.waited++;
                }
                return false;
            }
            fprintf(stderr, "script f=%u until %05X ok after %d frames\n", host_frame, entry.address, entry.waited);
            return true;
        }
        case EntryKind::kDump: {
            const char* dir = getenv("CORVANE_DUMP_DIR");
            const Ppu* ppu = main_machine ? main_machine->ppu : nullptr;
            // An unset CORVANE_DUMP_DIR passes an empty string. With no machine, a null picture
            // and pitch 0 are passed. Any nonzero result is reported as "partial".
            const int result = state_dump(dir ? dir : "", entry.name.c_str(), ppu ? ppu->output : nullptr,
                                          ppu ? ppu->pitch : 0, frame_geometry.margin, frame_geometry.frame_height,
                                          host_frame);
            fprintf(stderr, "script f=%u dump %s %s\n", host_frame, entry.name.c_str(), result == 0 ? "ok" : "partial");
            return true;
        }
        case EntryKind::kRenderer:
            run_command(kCommandToggleRenderer, true);
            fprintf(stderr, "script f=%u renderer=%s\n", host_frame, g_settings.new_renderer ? "new" : "reference");
            return true;
        case EntryKind::kTurbo:
            host_flags.turbo = entry.turbo_on;
            fprintf(stderr, "script f=%u turbo %s\n", host_frame, entry.turbo_on ? "on" : "off");
            return true;
        case EntryKind::kQuit:
            fprintf(stderr, "script f=%u quit\n", host_frame);
            // Returning false stops this call. finished then stops every later call, without
            // marking the script failed.
            runner.finished = true;
            return false;
        default:
            return true;
    }
}

// One frame of a frame entry; returns its buttons.
uint32_t run_frame_entry(ScriptEntry& entry) {
    switch (entry.kind) {
        case EntryKind::kPress: return entry.buttons;
        case EntryKind::kLoadState:
            // A missing hook counts as a failed load. The failure is only reported, and the script
            // goes on.
            if (!host_command_hooks.load_slot || !host_command_hooks.load_slot(entry.slot))
                fprintf(stderr, "script f=%u loadstate %d: load failed\n", host_frame, entry.slot);
            return 0;
        case EntryKind::kSaveState:
            if (!host_command_hooks.save_slot || !host_command_hooks.save_slot(entry.slot))
                fprintf(stderr, "script f=%u savestate %d: save failed\n", host_frame, entry.slot);
            return 0;
        case EntryKind::kReset: console_reset(); return 0;
        case EntryKind::kPoke:
        case EntryKind::kPokeFor: write_wram(entry.address, entry.bytes); return 0;
        case EntryKind::kForcePoke:
            // Kept so script_frame rewrites these bytes at the start of every later frame.
            runner.forced.push_back({entry.address, entry.bytes});
            write_wram(entry.address, entry.bytes);
            return 0;
        default: return 0;
    }
}

}  // namespace

bool load_script(const char* path) {
    // Reset before opening, so an unopenable file leaves the runner inactive.
    runner = ScriptRunner{};
    runner.entries.reserve(64);
    runner.forced.reserve(8);
    FILE* file = fopen(path, "r");
    if (!file) {
        fprintf(stderr, "script: cannot open '%s'\n", path);
        return false;
    }
    runner.active = true;
    // Whole lines of any length, so the tail of a long line never runs as a command.
    char* line = nullptr;
    size_t capacity = 0;
    int pending_wait = 0;
    while (getline(&line, &capacity, file) >= 0) {
        // Everything from the first '#' onward is a comment, then CR and LF are cut off.
        if (char* comment = strchr(line, '#')) *comment = '\0';
        line[strcspn(line, "\r\n")] = '\0';
        parse_line(line, pending_wait);
    }
    free(line);
    fclose(file);
    if (!runner.entries.empty())
        fprintf(stderr, "script: loaded %d entries from '%s'\n", int(runner.entries.size()), path);
    // Succeeds even when no line produced an entry.
    return true;
}

bool script_active() { return runner.active; }

uint32_t script_frame() {
    if (!runner.active || runner.finished) return 0;
    // Forced pokes are applied before any entry runs, every frame until the script finishes.
    for (const ForcedPoke& poke : runner.forced) write_wram(poke.address, poke.bytes);
    // Immediate entries loop back here within the same call. Every other path returns after using
    // up one frame.
    while (runner.current < runner.entries.size() && !runner.finished) {
        ScriptEntry& entry = runner.entries[runner.current];
        if (!runner.started) {
            runner.started = true;
            runner.running = false;
            runner.left = entry.pre_delay;
        }
        if (!runner.running) {
            // A pre-delay of 3, for example, returns 0 on three calls, and the entry then starts
            // on the fourth.
            if (runner.left > 0) {
                runner.left--;
                return 0;
            }
            runner.running = true;
            runner.left = entry.frames;
        }
        if (is_immediate(entry.kind)) {
            if (!run_immediate(entry)) return 0;
            advance();
            continue;
        }
        // A frame entry with frames N returns its buttons on N calls. The next call takes this
        // branch and returns 0, so each frame entry spans N + 1 frames.
        if (runner.left <= 0) {
            advance();
            return 0;
        }
        runner.left--;
        return run_frame_entry(entry);
    }
    return 0;
}

bool script_finished() { return runner.finished; }

bool script_failed() { return runner.failed; }

int script_players() { return runner.players; }
