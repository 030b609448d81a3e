#pragma once
// The frame pacer: when the next guest frame and the next presentation are
// due. Every operation takes the current time, so tests can drive it with a
// fake clock.
#include <cstdint>

constexpr double kDefaultPresentRate = 60.0;

struct FramePacer {
    double next_guest;      // seconds
    double next_present;    // seconds
    double guest_rate;      // Hz
    double present_rate;    // Hz
    uint64_t guest_ticks;
    uint64_t present_ticks;
    uint64_t skipped_presents;
};

// Both due times become `now`; a rate that is not a finite positive number
// falls back to the guest default or 60 Hz.
void pacer_reset(FramePacer& pacer, double now, double guest_rate, double present_rate);
bool guest_due(const FramePacer& pacer, double now);
bool present_due(const FramePacer& pacer, double now);
// `ratio` stretches the period so the guest follows the audio clock. Without
// audio lock a pacer more than 5 ms late restarts one period after `now`
// instead of running a burst of frames to catch up.
void guest_tick(FramePacer& pacer, double now, bool audio_locked, double ratio);
// Skips the presentations that were missed entirely.
void present_tick(FramePacer& pacer, double now);
// How far (0..1) the clock is from the previous guest frame to the next.
double blend_alpha(const FramePacer& pacer, double now);
double next_wake(const FramePacer& pacer);
// Seconds a guest step starting at `now` may wait for the audio listener:
// up to half a period past its due time, so a slow device cannot lower the
// guest rate.
double audio_wait_budget(const FramePacer& pacer, double now);

// Milliseconds to sleep with `remaining` seconds to go: whole milliseconds
// with a 0.5 ms margin, and none below 1.5 ms so frames are not late by a
// scheduler quantum.
int pacer_sleep_ms(double remaining);

// Waits until `clock()` passes `wake`, sleeping by `sleep_ms` and polling.
void pacer_wait_until(double wake, double (*clock)(), void (*sleep_ms)(int milliseconds));
