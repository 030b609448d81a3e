/*
 * Formats each message, then under one mutex timestamps it from the first logged line, stores it
 * in a 160-slot ring indexed by a count that only grows, and echoes it on stderr. The breadcrumb
 * readers copy the kept lines oldest first, one waiting for the lock and one reading without it
 * when it is busy.
 */
#include "report/host_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct HostLog {
    std::mutex lock;
    HostLogEntry ring[kHostLogEntries];
    uint32_t write_idx;
    bool started;
    std::chrono::steady_clock::time_point start;
};

HostLog& log_instance() {
    static HostLog log;
    return log;
}

}  // namespace

void host_log(const char* format, ...) {
    char message[kHostLogMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    HostLog& log = log_instance();
    std::lock_guard<std::mutex> guard(log.lock);
    auto now = std::chrono::steady_clock::now();
    if (!log.started) {
        log.started = true;
        log.start = now;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - log.start).count();
    uint32_t t_ms = static_cast<uint32_t>(ms);
    // Example: the 170th line (write_idx 169) lands in slot 9, overwriting the oldest kept line.
    HostLogEntry& entry = log.ring[log.write_idx % kHostLogEntries];
    entry.t_ms = t_ms;
    memcpy(entry.msg, message, sizeof message);
    log.write_idx++;
    fprintf(stderr, "[host +%u.%03us] %s\n", t_ms / 1000, t_ms % 1000, message);
    fflush(stdout);
    fflush(stderr);
}

namespace {

int copy_breadcrumbs(const HostLog& log, HostLogEntry* out, uint32_t* write_idx) {
    uint32_t count = log.write_idx < kHostLogEntries ? log.write_idx : kHostLogEntries;
    uint32_t first = log.write_idx - count;
    for (uint32_t i = 0; i < count; i++) out[i] = log.ring[(first + i) % kHostLogEntries];
    if (write_idx) *write_idx = log.write_idx;
    return static_cast<int>(count);
}

}  // namespace

int host_log_breadcrumbs(HostLogEntry* out, uint32_t* write_idx) {
    HostLog& log = log_instance();
    std::lock_guard<std::mutex> guard(log.lock);
    return copy_breadcrumbs(log, out, write_idx);
}

int host_log_breadcrumbs_no_wait(HostLogEntry* out, uint32_t* write_idx) {
    HostLog& log = log_instance();
    const bool locked = log.lock.try_lock();
    // Copies whether or not the lock was taken.
    const int count = copy_breadcrumbs(log, out, write_idx);
    if (locked) log.lock.unlock();
    return count;
}
