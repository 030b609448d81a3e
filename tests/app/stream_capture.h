#pragma once
// Test helpers: small file helpers, capture this process's stdout/stderr,
// run a program as a child process, and drop host log lines from captured text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <string>
#include <vector>

#include "persist/read_whole_stream.h"

inline bool path_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

inline void write_text(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

inline std::string read_whole_file(const std::string& path) {
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return text;
    read_whole_stream(file, text);
    fclose(file);
    return text;
}

inline std::string read_descriptor(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char block[4096];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(got));
    return text;
}

// Redirects file descriptors 1 and 2 into temporary files until finish().
class StreamCapture {
public:
    StreamCapture() {
        fflush(stdout);
        fflush(stderr);
        for (int i = 0; i < 2; i++) {
            files_[i] = tmpfile();
            saved_[i] = dup(i + 1);
            dup2(fileno(files_[i]), i + 1);
        }
    }
    ~StreamCapture() { finish(); }

    void finish() {
        if (finished_) return;
        finished_ = true;
        fflush(stdout);
        fflush(stderr);
        for (int i = 0; i < 2; i++) {
            dup2(saved_[i], i + 1);
            close(saved_[i]);
            text_[i] = read_descriptor(fileno(files_[i]));
            fclose(files_[i]);
        }
    }
    const std::string& out() { finish(); return text_[0]; }
    const std::string& err() { finish(); return text_[1]; }

private:
    FILE* files_[2] = {};
    int saved_[2] = {};
    std::string text_[2];
    bool finished_ = false;
};

struct ProgramRun {
    int exit_code = -1;
    std::string out, err;
};

// Runs `program` with the given argv (argv[0] included) in `cwd`.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& cwd) {
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ProgramRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_descriptor(fileno(out));
    run.err = read_descriptor(fileno(err));
    fclose(out);
    fclose(err);
    return run;
}

// "[host +<digits>.<3 digits>s] " at the start of `line`: the host log prefix.
inline bool has_host_log_prefix(const std::string& line) {
    const std::string start = "[host +";
    if (line.compare(0, start.size(), start) != 0) return false;
    size_t pos = start.size();
    size_t digits = 0;
    while (pos < line.size() && isdigit(static_cast<unsigned char>(line[pos]))) pos++, digits++;
    if (digits == 0 || pos >= line.size() || line[pos++] != '.') return false;
    for (int i = 0; i < 3; i++)
        if (pos >= line.size() || !isdigit(static_cast<unsigned char>(line[pos++]))) return false;
    return line.compare(pos, 3, "s] ") == 0;
}

// Host log lines carry a run-dependent time; tests compare the rest.
inline std::string without_host_log(const std::string& text) {
    std::string kept;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        if (!has_host_log_prefix(line)) kept += line;
        pos = end;
    }
    return kept;
}

// A fresh directory removed with its contents at the end of the test.
class TempDir {
public:
    explicit TempDir(const char* parent = "/tmp") {
        std::string pattern = std::string(parent) + "/corvane-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        path_ = mkdtemp(buffer.data());
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
