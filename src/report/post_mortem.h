#pragma once
// The post-mortem: every run of the program leaves last_run_report.json in
// the working directory, written at exit and on a fatal signal; a crash or a
// recorded fatal error also keeps a copy named crash_report_<UTC time>_<pid>.json.
// After a fatal signal's report the default action is restored and the signal
// raised again, so the kernel writes a core file where the system allows it.
// Stack frames carry their module and offset for offline symbolisation
// (addr2line -f -C -e MODULE OFFSET).
#include <csignal>

// Fatal-signal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an
// alternate stack, std::set_terminate, and the report at process exit.
void install_crash_handlers();

// reason: "atexit", "signal" or "terminate". `info` and `context` are the
// signal handler's, or null.
void write_post_mortem(const char* reason, const siginfo_t* info, const void* context);

// Called once per host frame: with CORVANE_CRASH_TEST set, the 120th call
// fires the drill. "die" ends through fatal_error; "handler" also faults
// inside the crash handler; any other value writes through a null pointer.
void crash_drill_tick();

// The drill's fault, a function of its own so that reports name it.
void crash_drill_null_write();
