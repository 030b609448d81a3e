// corvane-headless: runs the machine model without a window for inspection
// and automated checks. Each mode is one option in the table below.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "guest/guest_cpu.h"
#include "host/config.h"
#include "host/platform.h"
#include "machine/cartridge.h"
#include "machine/machine.h"
#include "run_mode.h"

namespace {

// Everything the command line sets. info and frames_given record which mode was asked for, because
// main requires exactly one of them, and run gathers the settings handed on to headless_run.
struct Options {
    bool info = false;
    bool frames_given = false;
    HeadlessRun run;
};

// The directory of this executable with its trailing separator, or "" when unknown.
std::string executable_directory() {
    char path[4096];
    if (!platform_executable_path(path, sizeof path)) return "";
    std::string dir = path;
    // Keeps the path up to and including its last '/'. With no '/', find_last_of gives npos, npos
    // + 1 wraps to 0, and the result is empty.
    return dir.substr(0, dir.find_last_of('/') + 1);
}

// Accepts a decimal count from 0 to 100000000 and returns -1 for anything else, such as "12x" or
// "-3", so main can reject it later. An empty string leaves end at its terminating zero and parses
// as 0.
int parse_count(const char* value) {
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    return (end && *end == 0 && n >= 0 && n <= 100000000) ? int(n) : -1;
}

// One row of the option table. It drives both parsing (find_option matches name, and value_name
// decides whether a value is consumed) and the usage text, so a new option needs only a new row.
struct OptionSpec {
    const char* name;
    const char* value_name;  // null: a flag without a value
    const char* help;
    void (*apply)(Options& options, const char* value);
};

// The value parsers never fail on their own; bad counts and unknown aspects are stored as -1, and
// main checks those fields after parsing.
const OptionSpec kOptions[] = {
    {"--info", nullptr, "print the cartridge header and board the ROM loads as",
     [](Options& o, const char*) { o.info = true; }},
    {"--rom", "PATH", "the ROM image (may also be given as the one positional argument)",
     [](Options& o, const char* value) { o.run.rom_path = value; }},
    {"--frames", "N", "run N guest frames and print frames per second",
     [](Options& o, const char* value) {
         // Recorded separately because frames defaults to 0, which is also a valid count, so the
         // value alone cannot show the option was given.
         o.frames_given = true;
         o.run.frames = parse_count(value);
     }},
    {"--trace", "FILE", "with --frames: write one state-trace line per frame",
     [](Options& o, const char* value) { o.run.trace_path = value; }},
    {"--wav", "FILE", "with --frames: write the sound output as a 32,040 Hz stereo WAV",
     [](Options& o, const char* value) { o.run.wav_path = value; }},
    {"--shot", "FILE.png", "with --frames: write the picture of one frame as PNG",
     [](Options& o, const char* value) { o.run.shot_path = value; }},
    {"--shot-frame", "N", "the frame --shot captures (default: the last)",
     [](Options& o, const char* value) { o.run.shot_frame = parse_count(value); }},
    {"--widescreen", "16:9|16:10", "apply the title's widescreen display mode",
     [](Options& o, const char* value) {
         const std::string aspect = value;
         // Only the two exact strings are accepted, and anything else becomes -1 for main to
         // reject. Without the option, the default 0 stays.
         o.run.display_aspect = aspect == "16:9" ? 1 : aspect == "16:10" ? 2 : -1;
     }},
    {"--render", nullptr, "with --frames: draw every frame (measures rendering too)",
     [](Options& o, const char*) { o.run.render = true; }},
    {"--load-state", "FILE", "with --frames: load this save state before the first frame",
     [](Options& o, const char* value) { o.run.load_state = value; }},
    {"--save-state", "FILE", "with --frames: write the save state after frame --save-at",
     [](Options& o, const char* value) { o.run.save_state = value; }},
    {"--save-at", "K", "the guest frame after which --save-state writes (default: the last)",
     [](Options& o, const char* value) { o.run.save_at = parse_count(value); }},
    {"--run-ahead", "N", "with --frames: run N frames ahead of each frame (0-4), as the program's RunAhead",
     [](Options& o, const char* value) { o.run.run_ahead = parse_count(value); }},
    {"--script", "FILE", "with --frames: take each frame's buttons from an input script; its quit ends the run",
     [](Options& o, const char* value) { o.run.script_path = value; }},
    {"--coverage-capture", "DIR", "with --frames: record a coverage capture under DIR",
     [](Options& o, const char* value) { o.run.coverage_dir = value; }},
};

void print_usage(FILE* out) {
    std::fprintf(out, "usage: corvane-headless (--info | --frames N) [options] [ROM]\n"
                      "  without a ROM the demo cartridge beside the executable runs\n");
    for (const OptionSpec& entry : kOptions) {
        std::string left = entry.name;
        if (entry.value_name) left += std::string(" ") + entry.value_name;
        // %-22s pads the option column to 22 characters so the help texts line up.
        std::fprintf(out, "  %-22s %s\n", left.c_str(), entry.help);
    }
}

const OptionSpec* find_option(const std::string& name) {
    for (const OptionSpec& entry : kOptions)
        if (name == entry.name) return &entry;
    return nullptr;
}

// Accepts "--name", "--name value" and "--name=value". False after printing why.
bool parse_arguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Anything not starting with "--" is the ROM path. A positional argument after --rom is
        // rejected as a second ROM, while --rom after a positional one silently replaces it.
        if (arg.rfind("--", 0) != 0) {
            if (!options.run.rom_path.empty()) {
                std::fprintf(stderr, "corvane-headless: more than one ROM given: %s\n", arg.c_str());
                return false;
            }
            options.run.rom_path = arg;
            continue;
        }
        std::string name = arg;
        const char* inline_value = nullptr;
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            // Splits at the first '='. inline_value points into argv itself, which stays valid for
            // the whole program.
            inline_value = argv[i] + eq + 1;
        }
        const OptionSpec* entry = find_option(name);
        if (entry == nullptr) {
            std::fprintf(stderr, "corvane-headless: unknown option %s\n", name.c_str());
            return false;
        }
        const char* value = nullptr;
        if (entry->value_name) {
            value = inline_value;
            // Without an inline value, the next argument is consumed even if it starts with "--",
            // so "--rom --info" takes "--info" as the path.
            if (value == nullptr && i + 1 < argc) value = argv[++i];
            // "--frames=" gives an empty string, not null, so it passes here; parse_count then
            // reads it as 0.
            if (value == nullptr) {
                std::fprintf(stderr, "corvane-headless: %s needs %s\n", entry->name, entry->value_name);
                return false;
            }
        } else if (inline_value) {
            std::fprintf(stderr, "corvane-headless: %s takes no value\n", entry->name);
            return false;
        }
        entry->apply(options, value);
    }
    return true;
}

// Appends the file to bytes in 64 KiB chunks. Returns false if the file cannot be opened or a read
// error ends the loop, in which case bytes may already hold a partial prefix.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

// Loads the ROM into the machine's cartridge; false after one line on stderr.
bool load_rom(const std::string& path, Machine& machine) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes)) {
        std::fprintf(stderr, "corvane-headless: cannot read ROM file %s\n", path.c_str());
        return false;
    }
    bool loaded = load_cartridge(machine, bytes.data(), bytes.size());
    // Flushes anything buffered on stdout before a possible error line goes to stderr, so the two
    // streams appear in order.
    std::fflush(stdout);
    if (!loaded) {
        std::fprintf(stderr, "corvane-headless: %s is not a usable ROM\n", path.c_str());
        return false;
    }
    return true;
}

// The machine every mode runs on, over its own work RAM and CPU state.
struct HeadlessMachine {
    // Members initialize in declaration order, so wram and cpu exist before machine_create
    // receives their addresses. The destructor body runs before they are destroyed, so the machine
    // is released while its RAM is still valid.
    std::vector<uint8_t> wram = std::vector<uint8_t>(kWramSize);
    GuestCpu cpu{};
    Machine* machine = machine_create(wram.data(), &cpu);
    ~HeadlessMachine() { machine_destroy(machine); }
};

int run_info(const Options& options) {
    HeadlessMachine headless;
    if (!load_rom(options.run.rom_path, *headless.machine)) return 1;
    const Cartridge* cart = headless.machine->cart;
    const CartHeader& h = cart->header;
    std::string title = h.name;
    // Strips trailing spaces from the header name. An all-space name gives npos + 1 = 0 and erases
    // everything.
    title.erase(title.find_last_not_of(' ') + 1);
    std::printf("title: %s\n", title.c_str());
    std::printf("board: %d %s\n", cart->board_type, board_type_name(cart->board_type));
    // Every map_guess other than 2 prints LoROM. The byte shown joins two nibble fields: map_hi 2
    // and map_lo 1 give $21.
    std::printf("map: %s ($%02X)\n", h.map_guess == 2 ? "HiROM" : "LoROM", h.map_hi * 16 + h.map_lo);
    std::printf("rom size: %u (file %u)\n", cart->rom_size, cart->file_rom_size);
    std::printf("sram size: %u\n", cart->sram_size);
    std::printf("copier header: %s\n", cart->copier_header_stripped ? "stripped" : "none");
    std::printf("region: $%02X%s\n", h.region, cart->pal ? " (PAL)" : "");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_arguments(argc, argv, options)) {
        // Exit status 2 marks command-line errors; failures while running return 1.
        print_usage(stderr);
        return 2;
    }
    const HeadlessRun& run = options.run;
    // info == frames_given rejects both "no mode" and "both modes". The negative checks catch the
    // -1 left by parse_count or the aspect parser, and run-ahead is limited to 0..4.
    if (options.info == options.frames_given || run.frames < 0 || run.shot_frame < 0 || run.display_aspect < 0 ||
        run.save_at < 0 || run.run_ahead < 0 || run.run_ahead > 4) {
        print_usage(stderr);
        return 2;
    }
    // The default ROM is resolved only after validation. When the executable path is unknown, this
    // becomes "demo.sfc" relative to the working directory.
    if (options.run.rom_path.empty()) options.run.rom_path = executable_directory() + "demo.sfc";
    if (options.info) return run_info(options);
    // Restored before a frame run so the renderer flags read in prepare_output start from known
    // values.
    settings_restore_defaults(g_settings);
    return headless_run(options.run);
}
