// corvane-headless: runs the machine model without a window for inspection
// and automated checks. Each mode is one option in the table below.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "guest/guest_cpu.h"
#include "machine/cartridge.h"
#include "machine/machine.h"

namespace {

struct Options {
    std::string rom_path;
    bool info = false;
};

struct OptionSpec {
    const char* name;
    const char* value_name;  // null: a flag without a value
    const char* help;
    void (*apply)(Options& options, const char* value);
};

const OptionSpec kOptions[] = {
    {"--info", nullptr, "print the cartridge header and board the ROM loads as",
     [](Options& o, const char*) { o.info = true; }},
    {"--rom", "PATH", "the ROM image (may also be given as the one positional argument)",
     [](Options& o, const char* value) { o.rom_path = value; }},
};

void print_usage(FILE* out) {
    std::fprintf(out, "usage: corvane-headless MODE [options] ROM\n");
    for (const OptionSpec& spec : kOptions) {
        std::string left = spec.name;
        if (spec.value_name) left += std::string(" ") + spec.value_name;
        std::fprintf(out, "  %-16s %s\n", left.c_str(), spec.help);
    }
}

const OptionSpec* find_option(const std::string& name) {
    for (const OptionSpec& spec : kOptions)
        if (name == spec.name) return &spec;
    return nullptr;
}

// Accepts "--name", "--name value" and "--name=value". False after printing why.
bool parse_arguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            if (!options.rom_path.empty()) {
                std::fprintf(stderr, "corvane-headless: more than one ROM given: %s\n", arg.c_str());
                return false;
            }
            options.rom_path = arg;
            continue;
        }
        std::string name = arg;
        const char* inline_value = nullptr;
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            inline_value = argv[i] + eq + 1;
        }
        const OptionSpec* spec = find_option(name);
        if (spec == nullptr) {
            std::fprintf(stderr, "corvane-headless: unknown option %s\n", name.c_str());
            return false;
        }
        const char* value = nullptr;
        if (spec->value_name) {
            value = inline_value;
            if (value == nullptr && i + 1 < argc) value = argv[++i];
            if (value == nullptr) {
                std::fprintf(stderr, "corvane-headless: %s needs %s\n", spec->name, spec->value_name);
                return false;
            }
        } else if (inline_value) {
            std::fprintf(stderr, "corvane-headless: %s takes no value\n", spec->name);
            return false;
        }
        spec->apply(options, value);
    }
    return true;
}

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
    std::fflush(stdout);
    if (!loaded) {
        std::fprintf(stderr, "corvane-headless: %s is not a usable ROM\n", path.c_str());
        return false;
    }
    return true;
}

// The machine every mode runs on, over its own work RAM and CPU state.
struct HeadlessMachine {
    std::vector<uint8_t> wram = std::vector<uint8_t>(kWramSize);
    GuestCpu cpu{};
    Machine* machine = machine_create(wram.data(), &cpu);
    ~HeadlessMachine() { machine_destroy(machine); }
};

int run_info(const Options& options) {
    HeadlessMachine headless;
    if (!load_rom(options.rom_path, *headless.machine)) return 1;
    const Cartridge* cart = headless.machine->cart;
    const CartHeader& h = cart->header;
    std::string title = h.name;
    title.erase(title.find_last_not_of(' ') + 1);
    std::printf("title: %s\n", title.c_str());
    std::printf("board: %d %s\n", cart->board_type, board_type_name(cart->board_type));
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
        print_usage(stderr);
        return 2;
    }
    if (options.rom_path.empty() || !options.info) {
        print_usage(stderr);
        return 2;
    }
    return run_info(options);
}
