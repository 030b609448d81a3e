/*
 * Turns the process arguments into a CommandLineOptions record and prints the usage table.
 * parse_command_line consumes every option it knows and compacts the rest back into argv, with the
 * program name first. check_unknown_options then runs over that shortened argv and rejects
 * anything still shaped like an option. Path values are made absolute into fixed buffers inside
 * the record itself, so the pointers stay valid only as long as that record does.
 */
#include "app/command_line.h"

#include <cstring>
#include <string>

#include "host/platform.h"

namespace {

struct UsageRow {
    const char* option;
    // One-line rows leave lines[1] null through aggregate initialisation; print_usage tests for
    // that.
    const char* lines[2];
};

constexpr UsageRow kUsageRows[] = {
    {"<rom>", {"ROM to run. Optional: the launcher or a", "cached rom.cfg supplies one otherwise."}},
    {"--rom <path>", {"the same thing under a flag, for callers", "that build a command line programmatically."}},
    {"--no-launcher", {"boot straight into the game."}},
    {"--launcher", {"force the launcher even with a ROM given."}},
    {"--config <path>", {"use this config.ini instead of anchoring to", "the executable's directory."}},
    {"--expose-coverage-mod", {"show the optional Coverage Capture mod."}},
    {"--coverage-capture=on|off", {"override capture for this run."}},
    {"--paused", {"start paused."}},
    {"--script <path>", {"run an input script."}},
    {"--framedump <dir>", {"write frames to this directory."}},
    {"--resume-state <path>", {"load this save state before the first frame,", "then delete it (the in-game launcher's restart)."}},
    {"--rebuild", {"compile this ROM's coverage captures into a new", "program, then start it with the launcher."}},
    {"--help, -h", {"this message."}},
};

constexpr char kCoverageCapturePrefix[] = "--coverage-capture=";

// Descriptions start in column 25; an option too long for its column is
// followed by a single space instead.
constexpr int kOptionColumnWidth = 22;

void make_absolute(const char*& path, char* buffer) {
    // The path is replaced only when it is non-null, non-empty and the platform call succeeds;
    // otherwise the original pointer stays. The buffer must hold kOptionPathSize bytes.
    if (path && *path && platform_absolute_path(path, buffer, kOptionPathSize)) path = buffer;
}

}  // namespace

void print_usage(const char* program_name) {
    fprintf(stderr, "usage: %s [options] [<rom>]\n\n", program_name ? program_name : "<game>");
    for (const UsageRow& row : kUsageRows) {
        // With the two-space indent, padding to 22 starts every description in column 25.
        // "--coverage-capture=on|off" is 25 characters long, so it takes the single-space branch
        // instead.
        if (strlen(row.option) < kOptionColumnWidth)
            fprintf(stderr, "  %-*s%s\n", kOptionColumnWidth, row.option, row.lines[0]);
        else
            fprintf(stderr, "  %s %s\n", row.option, row.lines[0]);
        // A second line is padded with an empty option so that it lines up under the first.
        if (row.lines[1]) fprintf(stderr, "  %-*s%s\n", kOptionColumnWidth, "", row.lines[1]);
    }
}

int parse_command_line(int& argc, char** argv, CommandLineOptions& options) {
    // Zeroing clears every flag, path and buffer. coverage_capture then gets -1, the not-given
    // value.
    memset(&options, 0, sizeof options);
    options.coverage_capture = -1;
    const char* program_name = argc >= 1 ? argv[0] : nullptr;

    struct PathOption {
        const char* flag;
        const char** target;
    };
    const char* rom_flag = nullptr;
    const char* positional = nullptr;
    const PathOption path_options[] = {
        {"--rom", &rom_flag},
        {"--config", &options.config},
        {"--script", &options.script},
        {"--framedump", &options.framedump},
        {"--resume-state", &options.resume_state},
    };

    // Slot 0 keeps the program name, and kept counts the arguments that are written back.
    int kept = argc >= 1 ? 1 : 0;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            options.help = 1;
            continue;
        }
        if (strcmp(arg, "--no-launcher") == 0) { options.no_launcher = 1; continue; }
        if (strcmp(arg, "--launcher") == 0) { options.launcher = 1; continue; }
        if (strcmp(arg, "--paused") == 0) { options.paused = 1; continue; }
        if (strcmp(arg, "--rebuild") == 0) { options.rebuild = 1; continue; }
        if (strcmp(arg, "--expose-coverage-mod") == 0) { options.expose_coverage_mod = 1; continue; }
        // sizeof minus one drops the terminator, so exactly the 19 prefix characters are compared
        // and the value starts right after the '='.
        if (strncmp(arg, kCoverageCapturePrefix, sizeof kCoverageCapturePrefix - 1) == 0) {
            const char* value = arg + sizeof kCoverageCapturePrefix - 1;
            if (strcmp(value, "on") == 0) {
                options.coverage_capture = 1;
            } else if (strcmp(value, "off") == 0) {
                options.coverage_capture = 0;
            } else {
                fprintf(stderr, "--coverage-capture requires on or off\n");
                return 0;
            }
            continue;
        }
        const PathOption* path_option = nullptr;
        for (const PathOption& candidate : path_options)
            if (strcmp(arg, candidate.flag) == 0) path_option = &candidate;
        if (path_option) {
            if (i + 1 >= argc) {
                fprintf(stderr, "%s requires a path\n\n", arg);
                print_usage(program_name);
                return 0;
            }
            *path_option->target = argv[++i];
            continue;
        }
        // Unrecognised dash arguments, empty strings and any positional after the first go back
        // into argv; only the first positional becomes the ROM candidate.
        if (arg[0] == '-' || arg[0] == '\0' || positional) {
            argv[kept++] = argv[i];
            continue;
        }
        positional = arg;
    }
    argc = kept;
    // kept never exceeds argc, so this write stays inside the caller's array.
    argv[argc] = nullptr;

    // Help returns before the launcher conflict check and before the absolute-path conversion, but
    // parse errors met earlier still return 0.
    if (options.help) return 1;
    if (options.launcher && options.no_launcher) {
        fprintf(stderr, "--launcher and --no-launcher are mutually exclusive\n\n");
        print_usage(program_name);
        return 0;
    }
    if (rom_flag && positional && strcmp(rom_flag, positional) != 0)
        printf("note: --rom %s overrides the positional ROM %s\n", rom_flag, positional);
    // --rom wins over the positional argument; the note goes to stdout and only when the two
    // differ.
    options.rom = rom_flag ? rom_flag : positional;

    make_absolute(options.rom, options.rom_buffer);
    make_absolute(options.config, options.config_buffer);
    make_absolute(options.script, options.script_buffer);
    make_absolute(options.framedump, options.framedump_buffer);
    make_absolute(options.resume_state, options.resume_state_buffer);
    return 1;
}

int check_unknown_options(int argc, char** argv, const char* program_name) {
    for (int i = 1; i < argc; i++) {
        // A lone "-" has no second character and is not reported.
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            fprintf(stderr, "unknown option: %s\n\n", argv[i]);
            print_usage(program_name);
            return 0;
        }
    }
    return 1;
}
