// corvane-configfuzz [SECONDS [SEED]]: feeds random configuration files to the
// parser, the writer, the migrations and the binding reloads for a while, in a
// scratch directory. Meant for a sanitizer build; it reports how many files it
// tried and exits 0 unless the process dies first.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "host/config.h"

namespace {

const char* const kPieces[] = {
    "[Sound]", "[Graphics]", "[KeyMap]", "[GamepadMap]", "[Controller.9]", "[General]", "[x", "]", "=", " = ",
    "#", ";", "!include ", "!include config.ini", "!include config.local.ini", "\"", "Volume", "WindowSize",
    "1280x", "x0", "-", "999999999999", "-2147483649", "0x1F", "\n", "\r\n", "\t", " ", "EnableGamepad8",
    "SourceP", "Shader", "VolumeUp", "Shift+=", "Ctrl+", ",", "adaptive", "on", "off", "16:9", "DisplayAspect",
    "OutputMethod", "Renderer", "AudioFreq", "AudioSamples", "GamepadDeadzone", "Autosave", "", "\xff\xfe",
};

void write_text(const char* path, const std::string& text) {
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::perror(path);
        std::exit(1);
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

std::string random_text(std::mt19937& rng) {
    std::string text;
    const int pieces = int(rng() % 80);
    for (int i = 0; i < pieces; i++) {
        if (rng() % 8 == 0) {
            text += char(rng() & 0xFF);
        } else {
            text += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 180.0;
    std::mt19937 rng(argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1u);
    char scratch[] = "/tmp/corvane-configfuzz-XXXXXX";
    if (!mkdtemp(scratch) || chdir(scratch) != 0) {
        std::perror("scratch directory");
        return 1;
    }
    // The parser reports every bad line; only the verdict matters here.
    const int report_fd = dup(STDOUT_FILENO);
    if (report_fd < 0 || !std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) return 1;

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t files = 0;
    while (std::chrono::steady_clock::now() < end) {
        write_text("config.ini", random_text(rng));
        write_text("config.local.ini", random_text(rng));
        load_config("config.ini");
        load_local_config("config.local.ini");
        reload_keymap("config.ini");
        reload_gamepad_map("config.ini");
        run_config_migrations("config.ini");
        WriteConfigFile("config.ini");
        load_config("config.ini");
        files++;
    }
    unlink("config.ini");
    unlink("config.ini.bak");
    unlink("config.local.ini");
    rmdir(scratch);
    FILE* report = fdopen(report_fd, "w");
    if (!report) return 1;
    std::fprintf(report, "%llu configuration files parsed, rewritten and parsed again\n", (unsigned long long)files);
    std::fclose(report);
    return 0;
}
