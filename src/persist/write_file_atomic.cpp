/*
 * Both publishers share write_temporary, which writes <path>.tmp in full, fsyncs it and removes it
 * on any failure; they differ only in whether the old file is first renamed to <path>.bak.
 */
#include "persist/write_file_atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

bool write_all_and_sync(const char* path, const void* data, size_t length, bool* created) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Reports whether open succeeded, whatever happens to the later writes.
    if (created) *created = fd >= 0;
    if (fd < 0) return false;
    const char* bytes = static_cast<const char*>(data);
    bool ok = true;
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0) {
            // An interrupted write is retried, and a short write continues from where it stopped.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    // The data must be on disk before the caller renames, or a crash could leave an empty file
    // under the real name.
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    return ok;
}

// Writes <path>.tmp whole; false after reporting and removing it.
bool write_temporary(const char* path, const void* data, size_t length, std::string& temporary, bool* created) {
    if (created) *created = false;
    // Rejects an empty or null path, and null data with bytes to write; null data with length 0
    // writes an empty file.
    if (!path || !*path || (!data && length != 0)) return false;
    temporary = std::string(path) + ".tmp";
    if (write_all_and_sync(temporary.c_str(), data, length, created)) return true;
    fprintf(stderr, "Unable to write %s\n", temporary.c_str());
    unlink(temporary.c_str());
    return false;
}

}  // namespace

bool write_file_atomic(const char* path, const void* data, size_t length) {
    std::string temporary;
    if (!write_temporary(path, data, length, temporary, nullptr)) return false;
    const std::string backup = std::string(path) + ".bak";

    // The rename replaces an older backup in one step. Without a target the
    // backup stays: it may be the only copy left by a crash in a previous write.
    struct stat target_info;
    bool rotated = false;
    // lstat, so a symbolic link at path counts as present and the link itself is moved to the
    // backup.
    if (lstat(path, &target_info) == 0) {
        if (rename(path, backup.c_str()) != 0) {
            fprintf(stderr, "Unable to rotate %s to %s\n", path, backup.c_str());
            unlink(temporary.c_str());
            return false;
        }
        rotated = true;
    }

    if (rename(temporary.c_str(), path) != 0) {
        fprintf(stderr, "Unable to publish %s\n", path);
        // Moves the old file back under its name so the path is not left empty.
        if (rotated) rename(backup.c_str(), path);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool replace_file_atomic(const char* path, const void* data, size_t length, bool* created) {
    std::string temporary;
    if (!write_temporary(path, data, length, temporary, created)) return false;
    if (rename(temporary.c_str(), path) != 0) {
        fprintf(stderr, "Unable to publish %s\n", path);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
