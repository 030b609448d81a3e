#pragma once
// A private directory for fuzz targets whose readers work on files with
// fixed names relative to the working directory (config.ini, config.local.ini,
// a script file). The target steps into it only while it runs one input, so
// the fuzzer's own relative paths (corpus, crash files) stay as given; the
// directory and its files are removed when the process ends normally.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class ScratchDirectory {
public:
    // In memory where the system offers it: the config writer syncs every
    // file it publishes, which on a disk would bound the rate of inputs.
    explicit ScratchDirectory(const char* tag) {
        const char* parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path_ = std::string(parent) + "/corvane-fuzz-" + tag + "-XXXXXX";
        if (!mkdtemp(path_.data())) std::abort();
    }
    ~ScratchDirectory() {
        if (DIR* dir = opendir(path_.c_str())) {
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.' || (entry->d_name[1] && entry->d_name[1] != '.'))
                    unlink((path_ + "/" + entry->d_name).c_str());
            closedir(dir);
        }
        rmdir(path_.c_str());
    }

    // Makes the directory the working directory until the guard goes away.
    class Inside {
    public:
        explicit Inside(const ScratchDirectory& scratch) : saved_(open(".", O_RDONLY | O_DIRECTORY)) {
            if (saved_ < 0 || chdir(scratch.path_.c_str()) != 0) std::abort();
        }
        ~Inside() {
            if (fchdir(saved_) != 0) std::abort();
            close(saved_);
        }

    private:
        int saved_;
    };

private:
    std::string path_;
};

// Writes `size` bytes to `path` (relative to the working directory).
inline void write_scratch_file(const char* path, const unsigned char* data, size_t size) {
    FILE* file = std::fopen(path, "wb");
    if (!file) std::abort();
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
}
