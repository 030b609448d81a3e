/*
 * Operating-system helpers for start-up, written for POSIX with Linux's /proc. They find the
 * executable path, normalise paths lexically, detect an X or Wayland desktop before showing an SDL
 * message box, search PATH for programs, and test for regular files.
 */
#include "host/platform.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

const char* last_path_separator(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* backslash = strrchr(path, '\\');
    // Returns whichever separator occurs later in the string, so mixed "a/b\\c" yields the
    // backslash.
    return slash > backslash ? slash : backslash;
}

bool platform_executable_path(char* out, size_t size) {
    if (size == 0) return false;
    // readlink does not terminate the string, so one byte is reserved. A result filling the whole
    // buffer may be truncated and is rejected.
    ssize_t length = readlink("/proc/self/exe", out, size - 1);
    if (length <= 0 || static_cast<size_t>(length) >= size - 1) return false;
    out[length] = '\0';
    return true;
}

bool platform_absolute_path(const char* path, char* out, size_t size) {
    std::string joined;
    // A relative path is joined to the working directory first.
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return false;
        joined = cwd;
        joined += '/';
    }
    joined += path;

    std::vector<std::string> parts;
    size_t start = 0;
    // The <= bound processes the final component after the last '/'. Empty and "." parts are
    // dropped, and ".." pops one part, or nothing at the root. "/a/./b/../c" becomes "/a/c".
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string part = joined.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    // A path that resolved every part away, such as "/..", becomes "/".
    if (result.empty()) result = "/";
    // Needs room for the terminator as well.
    if (result.size() >= size) return false;
    memcpy(out, result.c_str(), result.size() + 1);
    return true;
}

bool display_available() {
    const char* driver = getenv("SDL_VIDEODRIVER");
    // The dummy driver counts as no display even when DISPLAY is set.
    if (driver && strcmp(driver, "dummy") == 0) return false;
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

void platform_show_error_box(const char* title, const char* message) {
    if (!display_available()) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, message, nullptr);
}

std::string find_on_path(const char* name) {
    const char* path = getenv("PATH");
    // An unset or empty PATH searches /usr/bin and /bin.
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start);
        // Empty PATH entries (from "::" or edge colons) are skipped, not taken as the working
        // directory.
        if (!candidate.empty()) {
            candidate += "/";
            candidate += name;
            // Takes the first directory in PATH order where the file is executable by this
            // process.
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return "";
}

bool is_regular_file(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
