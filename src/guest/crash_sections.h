#pragma once
// The crash report's guest-execution sections: the recomp call stack, the
// stack-balance and abandon summaries, the disabled trace markers and the
// execution share. Async-signal-safe: fault handlers call them.
struct ReportText;

void write_recomp_stack_section(ReportText& out);
void write_guest_diagnostics_sections(ReportText& out);
// The crash lines on standard error: the last recompiled function, the CPU
// line and the recomp call stack.
void write_crash_banner(ReportText& out, int signal_number);
