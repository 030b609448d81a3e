// corvane-mod: installs, lists, removes and resolves mod packages with the
// program's own mods code, for a mods root on disk ("mods" under the working
// directory unless --root DIR is given). Edits are saved to state.toml as the
// launcher's would be; resolve prints the plan start-up would commit.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gen/title_descriptor.h"
#include "mods/mod_context.h"
#include "mods/mod_plan.h"
#include "mods/rom_digest.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: corvane-mod [--root DIR] [--rom FILE] COMMAND\n"
                 "  install ARCHIVE                           install a .snesmod package\n"
                 "  list                                      installed packages, versions and features\n"
                 "  remove ID VERSION                         remove one installed version\n"
                 "  resolve                                   print the plan start-up would commit\n"
                 "  select ID VERSION                         use this version of a package\n"
                 "  enable ID FEATURE on|off                  switch a feature\n"
                 "  set-option ID FEATURE OPTION VALUE        set an option of a feature\n"
                 "  set-path ID FEATURE RESOURCE PATH         choose the file or folder of a resource\n"
                 "--rom FILE takes the title id and accepted ROM from FILE (needed by resolve\n"
                 "when the build carries no digest of the game).\n");
}

// Returns 1 so callers can write "return fail(...)" as the process exit status.
int fail(const std::string& error) {
    std::fprintf(stderr, "corvane-mod: %s\n", error.c_str());
    return 1;
}

// arguments counts the words after the command name; needs_identity marks commands refused without
// a game id.
struct Command {
    const char* name;
    size_t arguments;
    bool needs_identity;
};

constexpr Command kCommands[] = {
    {"install", 1, false}, {"list", 0, false},   {"remove", 2, false},     {"resolve", 0, true},
    {"select", 2, false},  {"enable", 3, false}, {"set-option", 4, false}, {"set-path", 4, false},
};

// Skips ids with no selected package and packages owned by the engine. The selected version is
// marked by comparing addresses, so it relies on selected_package returning the catalog's own
// entry.
void list(const ModContext& context) {
    for (const auto& [id, versions] : context.catalog) {
        const InstalledPackage* selected = selected_package(context, id);
        if (!selected || selected->engine_owned) continue;
        std::printf("%s: %s\n", id.c_str(), selected->manifest.name.c_str());
        for (const auto& [version, package] : versions)
            std::printf("  version %s%s\n", version.c_str(), &package == selected ? " (selected)" : "");
        for (const ManifestFeature& feature : selected->manifest.features)
            std::printf("  feature %s: %s\n", feature.id.c_str(),
                        feature_enabled(context, id, feature) ? "enabled" : "disabled");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string root = "mods", rom;
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // --root and --rom take the next argument. Given as the last word, they fall through to
        // args and then fail the command match or the argument count.
        if ((arg == "--root" || arg == "--rom") && i + 1 < argc) {
            (arg == "--root" ? root : rom) = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            args.push_back(arg);
        }
    }
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (!args.empty() && args[0] == c.name) command = &c;
    // A wrong number of words, for example "remove ID" without VERSION, prints usage and exits
    // with status 2.
    if (!command || args.size() != command->arguments + 1) {
        usage();
        return 2;
    }

    std::string game_id, sha256, error;
    // --rom takes precedence over the build's descriptor, and the descriptor is used only when
    // both its title id and digest are present.
    if (!rom.empty()) {
        if (!mods_identity_from_rom(rom, game_id, sha256, error)) return fail(error + ": " + rom);
    } else if (title_descriptor.mods_title_id && title_descriptor.rom_sha256) {
        game_id = title_descriptor.mods_title_id;
        sha256 = title_descriptor.rom_sha256;
    }
    if (command->needs_identity && game_id.empty())
        return fail("resolve needs --rom FILE: this build carries no digest of the game");
    ModContext& context = g_mods;
    // Without a game id, only the package store is opened, and the title-specific initialization
    // is skipped.
    const bool opened = game_id.empty() ? mods_open(context, root, error)
                                        : mods_initialize(context, root, game_id, sha256, error);
    if (!opened) return fail(error);

    const std::string name = args[0];
    if (name == "list") {
        list(context);
        return 0;
    }
    if (name == "resolve") {
        // The plan is stored in context.current before printing. The exit status is 1 when it is
        // not ok, and resolve, like list, writes no state.
        context.current = resolve_features(context);
        std::printf("%s", mod_plan_text(context).c_str());
        return context.current.ok ? 0 : 1;
    }
    bool done = false;
    if (name == "install") {
        std::string id, version;
        done = mods_install(context, args[1], id, version, error);
        if (done) std::printf("installed %s %s\n", id.c_str(), version.c_str());
    } else if (name == "remove") {
        done = mods_remove(context, args[1], args[2], error);
        if (done) std::printf("removed %s %s\n", args[1].c_str(), args[2].c_str());
    } else if (name == "select") {
        done = mods_select(context, args[1], args[2], error);
    } else if (name == "enable") {
        // Anything but "on" or "off" is a usage error, checked before any change is made.
        if (args[3] != "on" && args[3] != "off") {
            usage();
            return 2;
        }
        done = mods_enable_feature(context, args[1], args[2], args[3] == "on", error);
    } else if (name == "set-option") {
        done = mods_set_option(context, args[1], args[2], args[3], args[4], error);
    } else if (name == "set-path") {
        done = mods_set_resource_path(context, args[1], args[2], args[3], args[4], error);
    }
    // State is written only after the command succeeded; select, enable and the setters print
    // nothing on success.
    if (!done || !write_state(context, error)) return fail(error);
    return 0;
}
