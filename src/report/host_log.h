#pragma once
// The host log: timestamped start-up and frame-loop events on stderr, the
// latest of them kept as breadcrumbs for the post-mortem.
#include <cstdint>

constexpr int kHostLogEntries = 160;
constexpr int kHostLogMessageSize = 192;

struct HostLogEntry {
    uint32_t t_ms;                       // since the first logged line
    char msg[kHostLogMessageSize];
};

// Formats into 192 characters, keeps the line and prints
// "[host +<s>.<ms>s] <message>" on stderr, then flushes stdout and stderr.
void host_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copies up to kHostLogEntries kept lines, oldest first, into `out`; returns
// how many. `write_idx` receives the number of lines ever logged.
int host_log_breadcrumbs(HostLogEntry* out, uint32_t* write_idx);

// As host_log_breadcrumbs, for fault handlers: never waits for the lock (a
// thread that faulted while logging holds it); without it the ring is read as
// it stands, since every kept message is a complete string.
int host_log_breadcrumbs_no_wait(HostLogEntry* out, uint32_t* write_idx);
