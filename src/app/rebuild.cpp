/*
 * Rebuilds the program from its sources using code generated from recorded coverage captures of
 * one ROM, replaces the executable, and can then start it again with --launcher. rebuild_main may
 * first wait for the process that asked to exit, takes the ROM from its argument or rom.cfg, and
 * runs the plan from default_rebuild_plan. The six steps check the tools, find captures by the
 * ROM's digest, generate code into a fresh directory, configure CMake, build the target and copy
 * it over the executable; any failure prints why and leaves the executable as it was.
 */
#include "app/rebuild.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/relaunch.h"
#include "app/rom_selection.h"
#include "app/startup.h"
#include "guest/coverage_capture.h"
#include "host/platform.h"
#include "mods/rom_digest.h"

#ifndef CORVANE_PROGRAM_SOURCE_DIR
#define CORVANE_PROGRAM_SOURCE_DIR ""
#endif

// Child processes inherit this process's environment through posix_spawn.
extern char** environ;

namespace {

constexpr int kSteps = 6;
// A capture's identity is written at the top of its checkpoint.
constexpr size_t kCaptureHeadBytes = 8192;
// The parent gets up to 30 s, checked every 50 ms, to exit before the rebuild goes on.
constexpr int kParentExitWaitMs = 30000;

void progress(int step, const std::string& what) {
    printf("rebuild: [%d/%d] %s\n", step, kSteps, what.c_str());
    fflush(stdout);
}

bool fail(const std::string& why) {
    printf("rebuild: FAILED: %s; the program is unchanged\n", why.c_str());
    fflush(stdout);
    return false;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // Examples: "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string file_name_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A program named plainly is looked up on PATH; a path is taken as it is.
std::string locate_program(const std::string& name) {
    // A path must be executable as given; no search is made for it.
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    return find_on_path(name.c_str());
}

// The compiler the environment names (CC or CXX), else the first of the usual ones.
std::string find_compiler(const char* variable, std::initializer_list<const char*> usual) {
    const char* named = getenv(variable);
    // A compiler named by the variable but not found gives "", with no fall back to the usual
    // names.
    if (named && *named) return locate_program(named);
    for (const char* name : usual)
        if (std::string found = find_on_path(name); !found.empty()) return found;
    return "";
}

// Runs the program to its end with the standard streams shared. Its exit
// status, or -1 when it could not be started or did not exit normally.
int run_to_end(const std::vector<std::string>& argv) {
    // Flushing first keeps this process's buffered output ahead of the child's on the shared
    // streams.
    fflush(stdout);
    fflush(stderr);
    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the three standard streams reach the child; every other descriptor is closed in it.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = 0;
    const int error = posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    // A wait interrupted by a signal is retried.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// An empty directory at `path`, whatever was there before.
bool fresh_directory(const std::string& path) {
    // FTW_DEPTH removes a directory's contents before the directory itself; FTW_PHYS removes
    // symbolic links rather than following them.
    if (access(path.c_str(), F_OK) == 0 && nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        return false;
    return mkdir(path.c_str(), 0755) == 0;
}

bool make_directories(const std::string& path) {
    // The search starts at index 1 so a leading slash is not taken as an empty prefix: "/a/b"
    // makes "/a" then "/a/b", accepting any that exist.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return is_directory(path);
    }
}

// Copies `from` beside `to` and renames it over `to`, so that `to` is either
// the old file or the whole new one.
bool replace_file(const std::string& from, const std::string& to) {
    const std::string staged = to + ".new";
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    // If the staged file cannot be opened, the copy loop is skipped and the cleanup below runs.
    bool ok = out >= 0;
    char buffer[1 << 16];
    while (ok) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            // A read interrupted by a signal is retried; any other error stops the copy.
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = write(out, buffer + done, size_t(got - done));
            // A partial write continues from where it stopped; a zero write, or any error other
            // than EINTR, fails the copy.
            if (put > 0) done += put;
            else ok = put < 0 && errno == EINTR;
        }
    }
    close(in);
    if (out >= 0) {
        // The data is synced before the rename, so the renamed file's contents are on disk first.
        ok = ok && fchmod(out, 0755) == 0 && fsync(out) == 0;
        ok = close(out) == 0 && ok;
    }
    if (ok && rename(staged.c_str(), to.c_str()) == 0) return true;
    // On any failure the staged file is removed and `to` is left untouched.
    unlink(staged.c_str());
    return false;
}

void start_program(const RebuildPlan& plan) {
    // An empty relaunch list means no restart.
    if (plan.relaunch.empty()) return;
    // Without a desktop the launcher cannot open and the program would go
    // straight into a game nobody sees.
    if (!display_available()) {
        printf("rebuild: no display to start %s on\n", plan.executable.c_str());
        fflush(stdout);
        return;
    }
    std::vector<const char*> command = {plan.executable.c_str()};
    for (const std::string& argument : plan.relaunch) command.push_back(argument.c_str());
    printf("rebuild: starting %s\n", plan.executable.c_str());
    fflush(stdout);
    if (spawn_detached(command, nullptr) != 0) printf("rebuild: could not start %s\n", plan.executable.c_str());
    fflush(stdout);
}

bool rebuild_steps(const RebuildPlan& plan) {
    progress(1, "checking for a C++ compiler and CMake");
    const std::string cxx = find_compiler("CXX", {"c++", "g++", "clang++"});
    if (cxx.empty()) return fail("no C++ compiler is installed (install the Debian package g++)");
    const std::string cc = find_compiler("CC", {"cc", "gcc", "clang"});
    if (cc.empty()) return fail("no C compiler is installed (install the Debian package gcc)");
    const std::string cmake = find_on_path("cmake");
    if (cmake.empty()) return fail("CMake is not installed (install the Debian package cmake)");
    if (access(plan.generator.c_str(), X_OK) != 0)
        return fail("the code generator " + plan.generator + " is missing (build its target corvane-codegen)");
    if (!is_regular_file(plan.source_dir + "/CMakeLists.txt"))
        return fail("the program's sources are not in " + plan.source_dir);

    progress(2, "finding the coverage captures of " + plan.rom);
    std::string sha256, error;
    // Captures are matched by the ROM's normalized digest, not by its path.
    if (!normalized_rom_sha256(plan.rom, sha256, error)) return fail(error + ": " + plan.rom);
    const std::vector<std::string> captures = captures_of_rom(plan.captures, sha256);
    if (captures.empty())
        return fail("no coverage capture of this ROM in " + plan.captures +
                    " (play it with --coverage-capture=on first)");

    progress(3, "generating compiled bodies from " + std::to_string(captures.size()) + " capture" +
                    (captures.size() == 1 ? "" : "s"));
    const std::string generated = plan.build_dir + "/generated";
    // The build directory is kept across rebuilds; only its generated subdirectory is emptied.
    if (!make_directories(plan.build_dir) || !fresh_directory(generated))
        return fail("cannot prepare " + generated + ": " + strerror(errno));
    std::vector<std::string> generate = {plan.generator, "--rom", plan.rom};
    for (const std::string& capture : captures) {
        generate.push_back("--capture");
        generate.push_back(capture);
    }
    generate.push_back("--out");
    generate.push_back(generated);
    if (run_to_end(generate) != 0) return fail("the code generator failed");

    progress(4, "configuring the build in " + plan.build_dir);
    std::vector<std::string> configure = {cmake, "-S", plan.source_dir, "-B", plan.build_dir};
    const std::string ninja = find_on_path("ninja");
    // Ninja is requested only for a build directory with no CMake cache yet, because CMake rejects
    // a generator that differs from the cached one.
    if (!ninja.empty() && !is_regular_file(plan.build_dir + "/CMakeCache.txt")) {
        configure.push_back("-G");
        configure.push_back("Ninja");
    }
    // A developer's compiler cache makes the rebuild incremental.
    if (!find_on_path("ccache").empty())
        configure.insert(configure.end(), {"-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"});
    configure.insert(configure.end(), {"-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_COMPILER=" + cxx,
                                       "-DCMAKE_C_COMPILER=" + cc, "-DCORVANE_GENERATED_MODULES=" + generated,
                                       "-DCORVANE_BUILD_TESTS=OFF", "-DCORVANE_BUILD_BENCH=OFF"});
    if (run_to_end(configure) != 0) return fail("configuring the build failed");

    progress(5, "building " + plan.target);
    // hardware_concurrency may report 0, so at least one job is used.
    const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    if (run_to_end({cmake, "--build", plan.build_dir, "--target", plan.target, "--parallel", std::to_string(jobs)}) != 0)
        return fail("the build failed");
    const std::string built = plan.build_dir + "/" + plan.target;
    // The built executable is expected at the top of the build directory, named after the target.
    if (access(built.c_str(), X_OK) != 0) return fail("the build made no " + built);

    progress(6, "replacing " + plan.executable);
    if (!replace_file(built, plan.executable)) return fail("cannot replace " + plan.executable + ": " + strerror(errno));
    printf("rebuild: done\n");
    fflush(stdout);
    return true;
}

}  // namespace

// Everything is derived from the running executable's path. Example: "/opt/game/run" gives build
// directory "/opt/game/rebuild", target "run" and generator "/opt/game/corvane-codegen".
RebuildPlan default_rebuild_plan(const char* rom) {
    RebuildPlan plan;
    plan.rom = rom ? rom : "";
    char executable[4096];
    if (platform_executable_path(executable, sizeof executable)) plan.executable = executable;
    const std::string home = directory_of(plan.executable);
    plan.source_dir = CORVANE_PROGRAM_SOURCE_DIR;
    plan.build_dir = home + "/rebuild";
    plan.target = file_name_of(plan.executable);
    plan.generator = home + "/corvane-codegen";
    char captures[4096];
    if (coverage_capture_root(captures, sizeof captures)) {
        char absolute[4096];
        // When the capture root cannot be made absolute, it is used as given.
        plan.captures = platform_absolute_path(captures, absolute, sizeof absolute) ? absolute : captures;
    }
    plan.relaunch = {"--launcher"};
    return plan;
}

std::vector<std::string> captures_of_rom(const std::string& captures, const std::string& rom_sha256) {
    std::vector<std::string> found;
    // A capture belongs to the ROM when this JSON key and value appear within the first 8192 bytes
    // of the file.
    const std::string identity = "\"rom_sha256\":\"" + rom_sha256 + "\"";
    // Recurses through `self`; depth 1 searches the captures root and its direct subdirectories
    // only.
    const auto look_in = [&](const std::string& directory, auto& self, int depth) -> void {
        DIR* dir = opendir(directory.c_str());
        if (!dir) return;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = directory + "/" + name;
            if (depth > 0 && is_directory(path)) {
                self(path, self, depth - 1);
                continue;
            }
            if (!ends_with(name, ".json") || !is_regular_file(path)) continue;
            FILE* file = fopen(path.c_str(), "rb");
            if (!file) continue;
            std::string head(kCaptureHeadBytes, '\0');
            head.resize(fread(head.data(), 1, head.size(), file));
            fclose(file);
            if (head.find(identity) != std::string::npos) found.push_back(path);
        }
        closedir(dir);
    };
    look_in(captures, look_in, 1);
    // Sorted so the generator receives the captures in a stable order.
    std::sort(found.begin(), found.end());
    return found;
}

bool run_rebuild(const RebuildPlan& plan) {
    const bool rebuilt = rebuild_steps(plan);
    // start_program runs whether or not the rebuild succeeded; after a failure it starts the
    // unchanged executable.
    start_program(plan);
    return rebuilt;
}

int rebuild_main(const char* rom) {
    if (const char* after = getenv(kRebuildAfterVariable); after && *after) {
        // The program that asked is this process's parent; it exits as soon
        // as this process runs, and its executable is the file to replace.
        const pid_t parent = pid_t(atol(after));
        // Waits while the parent still exists and is still this process's parent; once the process
        // is reparented, getppid changes and the wait ends early.
        for (int waited = 0; waited < kParentExitWaitMs && getppid() == parent && kill(parent, 0) == 0; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Cleared so that programs started later do not wait on the same parent.
        unsetenv(kRebuildAfterVariable);
    }
    char cached[kRomPathSize] = "";
    // Without an argument, the ROM remembered in rom.cfg is used.
    if (!rom || !*rom) rom = read_rom_cfg(cached, sizeof cached) ? cached : nullptr;
    if (!rom) {
        printf("rebuild: no ROM given and none in rom.cfg\n");
        fflush(stdout);
        return 1;
    }
    return run_rebuild(default_rebuild_plan(rom)) ? 0 : 1;
}
