#pragma once
// The host frame loop: pumps events, runs a guest frame whenever the pacer
// says one is due, renders and presents it, and sleeps otherwise.
#include <cstdint>

// The loop's settings, read once through env_setting before it starts.
struct LoopSettings {
    uint32_t run_frames;               // 0: no limit
    const char* state_trace;           // null: none
    uint32_t state_trace_start_frame;  // default 1
    const char* frame_timing;          // CSV path; also turns profiling on
    bool host_profile;
    uint32_t host_profile_start_frame; // default 1
    int volume_demo_frame;             // -1: none
};
LoopSettings read_loop_settings();

struct LoopOutcome {
    const char* exit_reason;
    uint32_t frames;
    uint64_t presentations;
    double seconds;
    double cpu_seconds;    // -1 when unknown
    bool script_failed;
};

// The clock (seconds) and sleep the loop uses; replaceable in tests.
struct LoopClock {
    double (*now)();
    void (*sleep_ms)(int milliseconds);
};

LoopOutcome run_host_frame_loop(const LoopSettings& settings, const LoopClock& clock);
