/*
 * Settles the working directory on a config.ini. Unless the executable-directory anchor succeeded,
 * the current directory and up to two parents are searched, and the first one holding the file
 * becomes current. If none is found, the default text is written into the current directory or,
 * failing that, beside the executable, which then becomes current. The final directory is logged.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/config.h"
#include "host/platform.h"
#include "report/host_log.h"

namespace {

constexpr size_t kConfigPathSize = 1024;

bool is_regular_file(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool write_text(const char* path, const char* text) {
    FILE* file = fopen(path, "wb");
    if (!file) return false;
    size_t length = strlen(text);
    bool ok = fwrite(text, 1, length, file) == length;
    if (fclose(file) != 0) ok = false;
    return ok;
}

// Cuts the last path component; false when nothing is left to cut.
bool cut_last_component(char* directory) {
    // Examples: "/home/user" becomes "/home", "/home" becomes "/" (the root separator is kept),
    // and "/" cannot be cut.
    const char* found = last_path_separator(directory);
    if (!found) return false;
    char* separator = directory + (found - directory);
    if (separator == directory) {
        if (directory[1] == '\0') return false;
        directory[1] = '\0';
        return true;
    }
    *separator = '\0';
    return true;
}

void search_upwards() {
    char directory[kConfigPathSize];
    if (!getcwd(directory, sizeof directory)) return;
    // Level 0 is the current directory, and levels 1 and 2 are its parent and grandparent. The
    // trailing-slash test keeps the root's candidate at "/config.ini".
    for (int level = 0; level < 3; level++) {
        if (level > 0 && !cut_last_component(directory)) return;
        char candidate[kConfigPathSize + 16];
        snprintf(candidate, sizeof candidate, "%s%sconfig.ini", directory,
                 directory[strlen(directory) - 1] == '/' ? "" : "/");
        if (!is_regular_file(candidate)) continue;
        // A file found at level 0 needs no directory change.
        if (level > 0) {
            printf("Found config.ini in %s\n", directory);
            if (chdir(directory) != 0) printf("Warning: could not chdir to %s\n", directory);
        }
        return;
    }
}

void generate_default(const char* program_name) {
    // The first attempt writes into the current directory, which search_upwards may have left
    // unchanged.
    if (write_text("config.ini", default_config_text())) {
        printf("[config.ini] Generated config.ini in the anchored directory\n");
        return;
    }
    if (!program_name) return;
    const char* separator = last_path_separator(program_name);
    if (!separator) return;
    size_t dir_length = static_cast<size_t>(separator - program_name);
    // For "bin/app" the directory is "bin" and the path "bin/config.ini". A name directly under
    // the root ("/app"), or one too long for the path buffer, gives up.
    if (dir_length == 0 || dir_length + 12 >= kConfigPathSize) return;
    std::string directory(program_name, dir_length);
    std::string path = directory + "/config.ini";
    if (!write_text(path.c_str(), default_config_text())) {
        printf("Warning: could not write default config.ini to %s\n", path.c_str());
        return;
    }
    printf("[config.ini] Generated %s\n", path.c_str());
    if (chdir(directory.c_str()) != 0) printf("Warning: could not chdir to %s\n", directory.c_str());
}

}  // namespace

void locate_config(bool anchored, const char* program_name) {
    if (!anchored) search_upwards();
    // This runs after the search, so it also covers a file found in a parent directory.
    if (!is_regular_file("config.ini")) generate_default(program_name);
    char directory[kConfigPathSize];
    host_log("config dir anchored: %s (exe-dir anchor: %s)",
             getcwd(directory, sizeof directory) ? directory : "(unknown)", anchored ? "ok" : "declined");
}
