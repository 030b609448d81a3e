/*
 * Finds and remembers the ROM to run. select_rom takes a candidate from the command line or from a
 * search by the title's default name. decide_launcher then picks the launcher GUI, no launcher, or
 * the cached rom.cfg entry, and the ROM chooser is the fallback; the result is made absolute at
 * the end. rom.cfg lives in the executable's directory, which rom_home_directory finds once, and
 * holds one path line.
 */
#include "app/rom_selection.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/relaunch.h"
#include "app/rom_chooser.h"
#include "app/startup.h"
#include "gen/current_title.h"
#include "gen/title_descriptor.h"
#include "host/config.h"
#include "host/file_dialog.h"
#include "host/platform.h"
#include "launcher/launcher.h"
#include "persist/write_file_atomic.h"
#include "report/host_log.h"
#include "report/rom_identity.h"

namespace {

const char* const kSearchPrefixes[] = {
    "", "../", "../../", "roms para recompilar/", "../roms para recompilar/", "../../roms para recompilar/",
};
const char* const kFixedRomNames[] = {"rom.sfc", "rom.smc", "../rom.sfc", "../rom.smc"};

// Cached by rom_home_directory on its first call or set by set_rom_home_directory. It is empty
// when the executable's path is unknown or has no slash.
std::string home_directory;
bool home_directory_known;

// A regular file that opens: on Linux a directory opens too.
bool opens_for_reading(const std::string& path) {
    if (!is_regular_file(path)) return false;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    fclose(file);
    return true;
}

bool copy_text(const std::string& text, char* out, size_t size) {
    if (text.size() >= size) return false;
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// A found file in absolute form; the path as found when that does not fit.
bool store_found(const std::string& found, char* out, size_t size) {
    if (absolute_rom_path(found.c_str(), out, size)) return true;
    return copy_text(found, out, size);
}

std::string with_extension(const std::string& name, const char* extension) {
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.find_last_of('.');
    // A dot counts only after the last separator: game.sfc becomes game.smc, but dir.v2/game
    // becomes dir.v2/game.smc.
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_extension ? name.substr(0, dot) : name) + extension;
}

std::string rom_cfg_file() { return std::string(rom_home_directory()) + "rom.cfg"; }

}  // namespace

const char* rom_home_directory() {
    if (!home_directory_known) {
        home_directory_known = true;
        char executable[kRomPathSize];
        if (platform_executable_path(executable, sizeof executable)) {
            std::string path = executable;
            const size_t slash = path.find_last_of('/');
            // The trailing slash is kept, so rom.cfg and searched names are appended directly;
            // only '/' is looked for here.
            if (slash != std::string::npos) home_directory = path.substr(0, slash + 1);
        }
    }
    return home_directory.c_str();
}

void set_rom_home_directory(const char* directory) {
    home_directory = directory ? directory : "";
    // An empty directory stays empty, so rom.cfg is then opened relative to the current directory.
    if (!home_directory.empty() && home_directory.back() != '/') home_directory += '/';
    home_directory_known = true;
}

bool absolute_rom_path(const char* path, char* out, size_t size) {
    char resolved[PATH_MAX];
    // realpath succeeds only for an existing path; otherwise the platform's absolute form is
    // tried.
    if (realpath(path, resolved)) return copy_text(resolved, out, size);
    return platform_absolute_path(path, out, size);
}

void resolve_rom_path(const char* chosen, char* out, size_t size) {
    // An absolute form too long for `out` would be cut into another path;
    // the path as found (or as given) is kept instead.
    char absolute[PATH_MAX];
    const auto store = [&](const std::string& found) {
        if (!(realpath(found.c_str(), absolute) && copy_text(absolute, out, size)))
            snprintf(out, size, "%s", found.c_str());
    };
    // The path as given wins over every prefix. The prefixes are tried in kSearchPrefixes order
    // and the first regular file is kept.
    if (is_regular_file(chosen)) return store(chosen);
    for (const char* prefix : kSearchPrefixes) {
        const std::string candidate = prefix + std::string(chosen);
        if (is_regular_file(candidate)) return store(candidate);
    }
    snprintf(out, size, "%s", chosen);
}

int read_rom_cfg(char* buffer, size_t size) {
    if (size) buffer[0] = '\0';
    FILE* file = fopen(rom_cfg_file().c_str(), "rb");
    if (!file) return 0;
    // Only the first line is read, and at most size - 1 characters of it.
    const bool got = fgets(buffer, int(size), file) != nullptr;
    fclose(file);
    if (!got) {
        buffer[0] = '\0';
        return 0;
    }
    size_t length = strlen(buffer);
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) buffer[--length] = '\0';
    return length > 0 ? 1 : 0;
}

int write_rom_cfg(const char* path) {
    const std::string line = std::string(path) + "\n";
    return write_file_atomic(rom_cfg_file().c_str(), line.data(), line.size()) ? 1 : 0;
}

bool default_rom_search(const char* default_rom_name, char* out, size_t size) {
    if (size) out[0] = '\0';
    if (!default_rom_name || !*default_rom_name) return false;
    const std::string name = default_rom_name;
    // Names are tried in this order. Each name is looked for in the home directory before the
    // prefixes, and the fixed rom names only after every name has failed.
    const std::string candidates[] = {name, with_extension(name, ".smc"), with_extension(name, ".sfc"),
                                      with_extension(name, ".SMC")};
    const std::string home = rom_home_directory();
    for (const std::string& candidate : candidates) {
        if (!home.empty() && opens_for_reading(home + candidate)) return store_found(home + candidate, out, size);
        for (const char* prefix : kSearchPrefixes)
            if (opens_for_reading(prefix + candidate)) return store_found(prefix + candidate, out, size);
    }
    for (const char* fixed : kFixedRomNames)
        if (opens_for_reading(fixed)) return store_found(fixed, out, size);
    return false;
}

LauncherDecision decide_launcher(const CommandLineOptions& options, bool skip_launcher_setting, char* cached_rom,
                                 size_t size) {
    const char* video_driver = getenv("SDL_VIDEODRIVER");
    // Scripted, frame-dump and paused starts, and the dummy video driver, never show the launcher,
    // even when it is explicitly requested.
    if (options.script || options.framedump || options.paused || (video_driver && strcmp(video_driver, "dummy") == 0))
        return kLauncherSkipped;
    const char* no_launcher = getenv("CORVANE_NO_LAUNCHER");
    if (options.no_launcher || (no_launcher && *no_launcher)) return kLauncherSkipped;
    // Without an explicit launcher request, a ROM on the command line skips the launcher.
    // SkipLauncher skips it only when rom.cfg names a file that opens, and cached_rom then already
    // holds that path.
    if (!options.launcher) {
        if (options.rom) return kLauncherSkipped;
        if (skip_launcher_setting && read_rom_cfg(cached_rom, size) && opens_for_reading(cached_rom)) {
            host_log("launcher skipped (SkipLauncher=1, cached rom)");
            return kLauncherSkippedCachedRom;
        }
    }
    return kLauncherOpen;
}

int select_rom(const TitleDescriptor& title, const CommandLineOptions& options, const char* program_name,
               char* rom_path, size_t size) {
    build_rom_identities(title);

    char candidate[kRomPathSize] = "";
    if (options.rom) snprintf(candidate, sizeof candidate, "%s", options.rom);
    else default_rom_search(title.default_rom_name, candidate, sizeof candidate);

    char chosen[kRomPathSize] = "";
    // chosen receives rom.cfg's path when the launcher is skipped for it. Later it receives the
    // launcher's or the chooser's choice.
    const LauncherDecision decision = decide_launcher(options, g_settings.skip_launcher != 0, chosen, sizeof chosen);
    bool have_rom = decision == kLauncherSkippedCachedRom;
    if (decision == kLauncherOpen) {
        host_log("launcher: opening GUI");
        // The launcher starts from the command line's or the default search's
        // ROM, else from rom.cfg.
        const LauncherAction action = run_launcher(g_title.launcher_title, g_settings, config_file_path, title,
                                                   candidate[0] ? candidate : nullptr, chosen, sizeof chosen);
        host_log("launcher: action=%d rom=%s", int(action), chosen[0] ? chosen : "(none)");
        if (action == kLauncherQuit) {
            host_log("exit: player quit from the launcher");
            return 0;
        }
        if (action == kLauncherRebuild) {
            // The launcher saved its choices and rom.cfg; the rebuild runs
            // once this process is gone.
            char executable[kRomPathSize];
            const bool found = platform_executable_path(executable, sizeof executable);
            // Does not return. The process exits once the rebuild helper starts, or with status 1
            // when the helper or the executable path is missing.
            deferred_rebuild_relaunch(chosen, found ? executable : nullptr, ".", true);
        }
        // A play action without a path ends the start instead of opening the file picker.
        if (action == kLauncherPlay && !chosen[0]) {
            printf("launcher: LAUNCH returned without a ROM path%s; refusing to fall back to a file picker\n", "");
            fflush(stdout);
            return 1;
        }
        have_rom = action == kLauncherPlay;
    }
    if (!have_rom) {
        const char* chooser_argv[] = {program_name ? program_name : "corvane", candidate};
        const RomChooserContext context = {&g_rom_identities, pick_rom_with_dialog, show_warning_box};
        // With no candidate, argc is 1, so the chooser skips the lenient command-line check and
        // goes straight to rom.cfg and the dialog.
        const int outcome = rom_chooser(candidate[0] ? 2 : 1, chooser_argv, chosen, sizeof chosen, context);
        if (outcome == kRomChooserRefused) return 1;
        if (outcome != kRomChooserChosen) {
            print_usage(program_name);
            fprintf(stderr, "\nYou must legally own a copy of %s.\n", title.display_name);
            fflush(stderr);
            return 1;
        }
    }
    // Every route ends here, with rom_path absolute when the file exists, otherwise as chosen or
    // as found under a prefix.
    resolve_rom_path(chosen, rom_path, size);
    host_log("rom resolved: %s", rom_path);
    return kRomSelected;
}
