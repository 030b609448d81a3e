#pragma once
// The shutdown sequence after the host frame loop: final log lines, files
// written back, teardown in reverse order of start-up.
#include "app/frame_loop.h"

struct ShutdownContext {
    const LoopSettings* loop_settings;
    const LoopOutcome* outcome;
    bool script_ran;
    int volume_at_start;
};

// Returns the process exit code: 3 when a script failed, else 0.
int run_shutdown(const ShutdownContext& context);
