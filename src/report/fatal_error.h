#pragma once
// Unrecoverable errors: kept for the post-mortem, shown in a message box,
// printed on stderr; the process ends with status 1.

constexpr int kFatalMessageSize = 512;

// Keeps the message for the post-mortem and logs "FATAL: <message>".
void record_fatal(const char* message);
// The last recorded message, or null when none was recorded.
const char* recorded_fatal_message();
// The same for fault handlers: never waits for the lock.
const char* recorded_fatal_message_no_wait();

[[noreturn]] void fatal_error(const char* message);
