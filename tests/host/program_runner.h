#pragma once
// Runs the real program in the background for the window and script tests:
// extra environment, captured output, a deadline, and a private X server.
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/stream_capture.h"

struct BackgroundProgram {
    pid_t pid = -1;
    std::string out_path, err_path;
};

// Starts `program` in `cwd` with `env` added to this process's environment;
// stdout and stderr go to files in `cwd`.
inline BackgroundProgram start_program(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& cwd,
                                       const std::vector<std::pair<std::string, std::string>>& env) {
    BackgroundProgram child;
    child.out_path = cwd + "/stdout.txt";
    child.err_path = cwd + "/stderr.txt";
    fflush(stdout);
    fflush(stderr);
    child.pid = fork();
    if (child.pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

// A private link (or copy) of the built program in `dir`/bin, so that what it
// keeps beside itself (rom.cfg, an anchored config.ini) stays in `dir`.
inline std::string private_program(const std::string& dir) {
    const std::string built = CORVANE_BUILD_DIR "/corvane";
    const std::string bin = dir + "/bin";
    const std::string copy = bin + "/corvane";
    mkdir(bin.c_str(), 0755);
    if (link(built.c_str(), copy.c_str()) != 0) std::system(("cp '" + built + "' '" + copy + "'").c_str());
    return copy;
}

// Waits up to `seconds` for the program; a program still running is killed (exit code -1).
inline int wait_program(BackgroundProgram& child, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(child.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts a program that opens an X window. A busy X server can refuse the
// first connection ("x11 not available"); such a start is tried again.
inline BackgroundProgram start_windowed_program(const std::string& program, const std::vector<std::string>& args,
                                                const std::string& cwd,
                                                const std::vector<std::pair<std::string, std::string>>& env) {
    for (int attempt = 1;; ++attempt) {
        BackgroundProgram child = start_program(program, args, cwd, env);
        if (attempt == 5) return child;
        std::string err;
        for (int i = 0; i < 500; ++i) {
            err = read_whole_file(child.err_path);
            if (err.find("SDL init ok") != std::string::npos || err.find("SDL_Init FAILED") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (err.find("x11 not available") == std::string::npos) return child;
        wait_program(child, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

// Runs the program to its end (at most `seconds`); returns its exit code and output.
inline ProgramRun run_program_with_env(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& cwd,
                                       const std::vector<std::pair<std::string, std::string>>& env,
                                       double seconds = 60) {
    BackgroundProgram child = start_program(program, args, cwd, env);
    ProgramRun run;
    run.exit_code = wait_program(child, seconds);
    run.out = read_whole_file(child.out_path);
    run.err = read_whole_file(child.err_path);
    return run;
}

// A private Xvfb server; `display` is empty when none could be started.
class XServer {
public:
    // `extra_args` go to Xvfb after the screen (e.g. "-extension", "GLX").
    explicit XServer(const std::vector<std::string>& extra_args = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        fflush(stdout);
        fflush(stderr);
        pid_ = fork();
        if (pid_ == 0) {
            // The server goes with the test that started it, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                                             "-nolisten", "tcp"};
            for (const std::string& arg : extra_args) argv.push_back(arg.c_str());
            argv.push_back(nullptr);
            execvp("Xvfb", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(fds[1]);
        pollfd ready = {fds[0], POLLIN, 0};
        std::string number;
        char c;
        while (poll(&ready, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        // The display number comes before the server takes clients on a busy
        // machine; a program started too early fails with "x11 not available".
        const std::string probe = "xwininfo -root -display :" + number + " >/dev/null 2>&1";
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (std::system(probe.c_str()) == 0) {
                display_ = ":" + number;
                return;
            }
            usleep(50000);
        }
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Output of a shell command.
inline std::string command_output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    read_whole_stream(pipe, text);
    pclose(pipe);
    return text;
}

// The window's position and size on the X screen, from xwininfo.
inline bool window_geometry(const std::string& display, int* x, int* y, int* w, int* h) {
    const std::string info =
        command_output("DISPLAY=" + display + " xwininfo -name 'Aldmere Recompiled' 2>/dev/null");
    const auto field = [&](const char* name, int* out) {
        const size_t pos = info.find(std::string(name) + ":");
        if (pos == std::string::npos) return false;
        *out = atoi(info.c_str() + pos + strlen(name) + 1);
        return true;
    };
    return field("Absolute upper-left X", x) && field("Absolute upper-left Y", y) && field("Width", w) &&
           field("Height", h);
}

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Binary PPM with 8-bit samples; an empty image when the file is not one.
inline RgbImage read_ppm(const std::string& path) {
    RgbImage image;
    const std::string data = read_whole_file(path);
    size_t pos = 0;
    int fields[3] = {};
    if (data.compare(0, 2, "P6") != 0) return image;
    pos = 2;
    for (int& field : fields) {
        while (pos < data.size() && (isspace(uint8_t(data[pos])) || data[pos] == '#')) {
            pos = data[pos] == '#' ? data.find('\n', pos) : pos + 1;
        }
        while (pos < data.size() && isdigit(uint8_t(data[pos]))) field = field * 10 + (data[pos++] - '0');
    }
    pos++;
    const size_t bytes = size_t(fields[0]) * size_t(fields[1]) * 3;
    if (fields[2] != 255 || data.size() < pos + bytes) return image;
    image.width = fields[0];
    image.height = fields[1];
    image.rgb.assign(data.begin() + long(pos), data.begin() + long(pos + bytes));
    return image;
}
