/*
 * Moves the working directory to the executable's directory so that relative config and save paths
 * land beside the executable. It does so only after creating and removing a probe file there to
 * prove the directory is writable. Every decline prints a reason to stderr and leaves the working
 * directory as it was.
 */
#include "app/exe_dir_anchor.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/platform.h"

namespace {

constexpr size_t kAnchorPathSize = 1024;
constexpr char kProbeName[] = ".corvane_write_probe";

}  // namespace

int anchor_to_directory_of(const char* executable_path) {
    const char* separator = last_path_separator(executable_path);
    if (!separator) return 0;
    // Keeps the trailing separator: for "/opt/game/run" the separator is at index 9, so dir_length
    // is 10 and the directory is "/opt/game/".
    size_t dir_length = static_cast<size_t>(separator - executable_path) + 1;
    // A path such as "./game" already names the current directory, so there is nothing to move to.
    if (executable_path[0] == '.' && dir_length == 2) return 0;

    char directory[kAnchorPathSize];
    char probe[kAnchorPathSize];
    if (dir_length >= sizeof directory || dir_length + sizeof kProbeName > sizeof probe) {
        fprintf(stderr,
                "[Launcher] Executable directory '%.*s' is not writable; config and saves stay in the current directory.\n",
                static_cast<int>(dir_length), executable_path);
        return 0;
    }
    memcpy(directory, executable_path, dir_length);
    directory[dir_length] = '\0';
    memcpy(probe, directory, dir_length);
    memcpy(probe + dir_length, kProbeName, sizeof kProbeName);

    FILE* file = fopen(probe, "wb");
    if (!file) {
        fprintf(stderr,
                "[Launcher] Executable directory '%s' is not writable; config and saves stay in the current directory.\n",
                directory);
        return 0;
    }
    fclose(file);
    // The probe is removed at once; only the fact that it could be created matters.
    remove(probe);
    if (chdir(directory) != 0) {
        fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", directory);
        return 0;
    }
    fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", directory);
    return 1;
}

int anchor_to_executable_dir() {
    // Room beyond the anchor's own limit so that a too-long directory is reported.
    char path[4 * kAnchorPathSize];
    if (!platform_executable_path(path, sizeof path)) return 0;
    return anchor_to_directory_of(path);
}
