/*
 * Lets the player pick a file through an external dialog program or the terminal, and shows SDL
 * warning boxes. open_file_dialog prefers zenity and then kdialog, both only when a display is
 * available. It builds their arguments with dialog_arguments, which converts each filter through
 * pattern_list. run_and_read then runs the program and captures its stdout, and that output is the
 * path. With no program found it falls back on console_choose_file, which needs stdin to be a
 * terminal.
 */
#include "host/file_dialog.h"

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/platform.h"

extern char** environ;

namespace {

// "*.sfc;*.smc" as a space-separated list; "*.*" means every file here.
std::string pattern_list(const char* patterns) {
    // Example: "*.sfc;*.smc" becomes "*.sfc *.smc", "*.*" becomes "*", and empty pieces as in
    // "a;;b" are dropped, giving "a b".
    std::string list;
    const char* cursor = patterns;
    while (*cursor) {
        const char* end = strchr(cursor, ';');
        std::string one = end ? std::string(cursor, end) : std::string(cursor);
        if (one == "*.*") one = "*";
        if (!one.empty()) list += (list.empty() ? "" : " ") + one;
        if (!end) break;
        cursor = end + 1;
    }
    return list;
}

// Runs the program and returns what it printed when it exits with status 0.
bool run_and_read(const std::string& program, const std::vector<std::string>& arguments, std::string& output) {
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 action below gives the child a
    // stdout copy of the write end without that flag, so that copy survives the exec.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    // The dialog's diagnostics go to /dev/null so they do not mix into the player's terminal.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading, or read would never see end of file once
    // the child exits.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return false;
    }
    char buffer[4096];
    for (;;) {
        // Reads are retried after EINTR; end of file or any other error ends the loop with
        // whatever was collected.
        const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got > 0) output.append(buffer, size_t(got));
        else if (got == 0 || errno != EINTR) break;
    }
    close(pipe_fds[0]);
    int status = 0;
    // A non-zero exit or death by a signal counts as failure, so output from such a run is not
    // used.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The console chooser, for a player at a terminal without a dialog program:
// asks for a path until an existing file or an empty line (a cancel).
bool console_choose_file(const char* title, char* out, size_t size) {
    // Without a terminal nobody can be asked, so this counts as a cancel.
    if (!isatty(STDIN_FILENO)) return false;
    for (;;) {
        printf("%s\nPath (empty line to cancel): ", title);
        fflush(stdout);
        char line[4096];
        if (!fgets(line, sizeof line, stdin)) return false;
        std::string path = line;
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r' || path.back() == ' ')) path.pop_back();
        if (path.empty()) return false;
        // A path that does not fit `out` with its terminator is refused like a missing file, and
        // the prompt repeats.
        if (is_regular_file(path) && path.size() < size) {
            memcpy(out, path.c_str(), path.size() + 1);
            return true;
        }
        printf("Not a file: %s\n", path.c_str());
    }
}

}  // namespace

// For zenity each filter becomes one "--file-filter=label | patterns" argument. For kdialog all
// filters are joined into one newline-separated "patterns|label" string after the start directory
// ".", e.g. "*.sfc *.smc|SNES ROMs (*.sfc;*.smc)".
std::vector<std::string> dialog_arguments(DialogProgram program, const char* title,
                                          const FileDialogFilter* filters, int filter_count) {
    std::vector<std::string> arguments;
    if (program == kDialogZenity) {
        arguments = {"--file-selection", std::string("--title=") + title};
        for (int i = 0; i < filter_count; i++)
            arguments.push_back(std::string("--file-filter=") + filters[i].label + " | " +
                                pattern_list(filters[i].patterns));
    } else {
        std::string filter;
        for (int i = 0; i < filter_count; i++)
            filter += (i ? "\n" : "") + pattern_list(filters[i].patterns) + "|" + filters[i].label;
        arguments = {"--title", title, "--getopenfilename", ".", filter};
    }
    return arguments;
}

bool open_file_dialog(const char* title, const FileDialogFilter* filters, int filter_count, char* out,
                      size_t size) {
    // Emptying `out` first means every false return below leaves an empty string, provided `size`
    // is non-zero.
    if (size) out[0] = '\0';
    DialogProgram kind = kDialogZenity;
    // kdialog is looked for only when a display exists and zenity is not on the PATH; with no
    // display, program stays empty and the terminal chooser is used.
    std::string program = display_available() ? find_on_path("zenity") : "";
    if (display_available() && program.empty()) {
        kind = kDialogKdialog;
        program = find_on_path("kdialog");
    }
    if (program.empty()) return console_choose_file(title, out, size);
    std::string chosen;
    if (!run_and_read(program, dialog_arguments(kind, title, filters, filter_count), chosen)) return false;
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    // Empty output or a path too long for `out` counts as a cancel.
    if (chosen.empty() || chosen.size() >= size) return false;
    memcpy(out, chosen.c_str(), chosen.size() + 1);
    return true;
}

void show_warning_box(const char* caption, const char* message) {
    // With no display the message is dropped without any other report.
    if (!display_available()) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, caption, message, nullptr);
}
