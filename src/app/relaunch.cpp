/*
 * Starts new processes without a shell. spawn_detached runs a path with posix_spawn and keeps only
 * the standard descriptors, and both restart paths go through it. relaunch reports a failure and
 * returns, while deferred_rebuild_relaunch records the ROM in rom.cfg, passes the mode as an
 * argument (for a rebuild, also this process id in the environment) and then exits. The Windows
 * helpers only build quoted command-line text.
 */
#include "app/relaunch.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/rebuild.h"
#include "app/rom_selection.h"
#include "host/platform.h"

extern char** environ;

namespace {

constexpr size_t kWindowsCommandLineMax = 8191;

std::string joined(const std::vector<const char*>& argv) {
    std::string text;
    for (const char* argument : argv) text += (text.empty() ? "" : " ") + std::string(argument);
    return text;
}

}  // namespace

int spawn_detached(const std::vector<const char*>& argv, const char* working_dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors above standard error are closed in the child, so this process's open files,
    // sockets and pipes are not held by the new one.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (working_dir && *working_dir) posix_spawn_file_actions_addchdir_np(&actions, working_dir);
    std::vector<char*> arguments;
    for (const char* argument : argv) arguments.push_back(const_cast<char*>(argument));
    arguments.push_back(nullptr);
    pid_t child = 0;
    // argv[0] is both the file that is run and the child's own argv[0]. The child's id is
    // discarded and it is never waited for; a nonzero result is posix_spawn's error.
    const int error = posix_spawn(&child, argv[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

std::string windows_quote_argument(const char* argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char* p = argument; *p; p++) {
        if (*p == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes are held back until the next character shows how to write them. For the
        // input a, backslash, quote, b, the one pending backslash becomes three and the result is
        // "a\\\"b". Before any other character they pass through unchanged.
        if (*p == '"') quoted.append(2 * backslashes + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += *p;
    }
    // Trailing backslashes are doubled so they cannot escape the closing quote: x followed by one
    // backslash becomes "x\\".
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

bool windows_command_line(const char* executable, int argc, const char* const* argv, std::string& out) {
    out = windows_quote_argument(executable);
    for (int i = 0; i < argc; i++) out += " " + windows_quote_argument(argv[i]);
    return out.size() <= kWindowsCommandLineMax;
}

int relaunch(int argc, const char* const* argv) {
    char executable[4096];
    if (!platform_executable_path(executable, sizeof executable)) {
        fprintf(stderr, "[relaunch] cannot determine this executable's path\n");
        return 0;
    }
    std::vector<const char*> command = {executable};
    for (int i = 0; i < argc; i++) command.push_back(argv[i]);
    const int error = spawn_detached(command, nullptr);
    if (error != 0) {
        fprintf(stderr, "[relaunch] posix_spawn failed (%d): %s\n", error, joined(command).c_str());
        return 0;
    }
    return 1;
}

void deferred_rebuild_relaunch(const char* rom_path, const char* tool_path, const char* working_dir,
                               bool deferred_rebuild) {
    if (!tool_path || !*tool_path) {
        printf("corvane-codegen: relaunch requested but no path\n");
        fflush(stdout);
        exit(1);
    }
    write_rom_cfg(rom_path ? rom_path : "");
    std::vector<const char*> command = {tool_path};
    if (deferred_rebuild) {
        printf("corvane-codegen: starting deferred rebuild helper\n");
        // The tool is this program in its rebuild mode: it waits for this
        // process to exit before it touches the executable.
        command.push_back("--rebuild");
        // Set before the spawn below, because the child receives this process's environment,
        // including this id, when it starts.
        setenv(kRebuildAfterVariable, std::to_string(getpid()).c_str(), 1);
    } else {
        printf("corvane-codegen: relaunching %s\n", tool_path);
        command.push_back("--launcher");
    }
    fflush(stdout);
    if (spawn_detached(command, working_dir) != 0) {
        printf("corvane-codegen: posix_spawn failed\n");
        fflush(stdout);
        exit(1);
    }
    fflush(stderr);
    exit(0);
}
