#pragma once
// Per-frame audio diagnostics, run by the guest frame runner at each frame
// end: APU RAM and S-DSP register change traces (JSON lines) and the raw
// S-DSP output (interleaved little-endian s16 stereo).
#include <cstdint>
#include <cstdio>

struct Apu;

// A change trace of a memory: the first traced frame dumps every byte, later
// frames only the bytes that changed.
struct ChangeTrace {
    FILE* file = nullptr;
    bool failed = false;  // a failed open turns the trace off
    uint32_t frame = 0;   // the trace's own frame number
    uint8_t previous[65536];
};

struct AudioTraces {
    const char* apuram_path = nullptr;
    const char* dspreg_path = nullptr;
    const char* dspout_path = nullptr;
    ChangeTrace apuram;
    ChangeTrace dspreg;
    FILE* dspout = nullptr;
    bool dspout_failed = false;
    bool dspout_started = false;
    uint32_t dspout_position = 0;  // ring write position already written
};

// One frame of the traces whose paths are set.
void audio_traces_frame(AudioTraces& traces, const Apu& apu);
// Flushes and closes the open trace files.
void audio_traces_close(AudioTraces& traces);
// The process-wide traces named by CORVANE_APURAM_TRACE_FILE,
// CORVANE_DSPREG_TRACE_FILE and CORVANE_DSPOUT (read once).
void audio_frame_traces(const Apu& apu);
// Closes them at shutdown, so their last frames reach the files.
void audio_frame_traces_close();
