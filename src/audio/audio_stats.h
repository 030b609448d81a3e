#pragma once
// Counters of the sample ring's traffic between the S-DSP and the host audio
// device, cumulative from start, and the once-a-second report selected by
// CORVANE_AUDIO_STATS. Updated under the audio lock.
#include <cstdint>
#include <cstdio>

struct AudioStats {
    uint64_t produced;
    uint64_t consumed;
    uint64_t dropped;
    uint64_t dropped_audible;
    uint64_t drop_runs;
    uint64_t underflows;
    uint64_t consume_calls;
    uint32_t occupancy;  // fill level at the last produced sample
    uint32_t hiwater;
    uint64_t prod_cpu;
    uint64_t prod_audio;
    uint64_t missing_frames;
    uint64_t priming;
};

extern AudioStats audio_stats;

// One S-DSP output sample, stored (`fill` is the level after it) or dropped
// because the ring was full.
void audio_stats_sample(int16_t left, int16_t right, bool dropped, uint32_t fill);
// A read of `frames` ring frames by the host side; it ends a run of drops.
void audio_stats_consume(uint32_t frames);
void audio_stats_underflow(uint64_t missing_frames);
void audio_stats_priming_call();
// The calling thread is the host audio device's: samples it produces count as prod_audio.
void audio_stats_mark_audio_thread();

// Writes the report header ("# ms produced ...") and one report line.
void audio_stats_write_header(FILE* out);
void audio_stats_write_line(FILE* out, uint64_t milliseconds, const AudioStats& stats);
// Clears the counters and the drop-run state (tests and a fresh process).
void audio_stats_reset();
