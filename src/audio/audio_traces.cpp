/*
 * Writes per-frame audio diagnostics to files named by environment variables: change traces of APU
 * RAM and S-DSP registers, and the raw S-DSP output copied from its sample ring.
 * audio_frame_traces reads the paths once into one process-wide AudioTraces, then calls
 * audio_traces_frame on every later call. Each trace opens its file the first time it is used. A
 * failed open turns that trace off for good. audio_frame_traces_close closes the files so their
 * buffered data is written.
 */
#include "audio/audio_traces.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio/apu.h"

namespace {

// Change traces flush once every 30 of their own frames, so unflushed lines cover at most that
// many frames.
constexpr uint32_t kFlushEveryFrames = 30;

// Compares the bytes with the snapshot in trace.previous and writes one JSON line per changed
// byte: frame (counting from 1), address in five hex digits, old value and new value. On the first
// frame every byte is written with old 0. size must fit the 65536-byte snapshot.
void trace_changes(ChangeTrace& trace, const char* path, const uint8_t* bytes, uint32_t size) {
    if (path == nullptr || trace.failed) return;
    if (trace.file == nullptr) {
        trace.file = std::fopen(path, "a");
        if (trace.file == nullptr) {
            trace.failed = true;
            return;
        }
    }
    // Decided before the increment, so frame 0 means there is no snapshot yet to compare against.
    const bool first = trace.frame == 0;
    trace.frame++;
    for (uint32_t a = 0; a < size; a++) {
        const uint8_t old = first ? 0 : trace.previous[a];
        if (!first && old == bytes[a]) continue;
        std::fprintf(trace.file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", trace.frame,
                     a, old, bytes[a]);
    }
    // The snapshot is taken after writing, so the next frame compares against this frame's bytes.
    std::memcpy(trace.previous, bytes, size);
    // For example, frames 30, 60 and 90 flush.
    if (trace.frame % kFlushEveryFrames == 0) std::fflush(trace.file);
}

// Appends each ring frame produced since the last call as four bytes: left low, left high, right
// low, right high. The first call writes nothing and only records the write position, so output
// starts with the frames produced after tracing began.
void trace_output(AudioTraces& traces, const SDsp& dsp) {
    if (traces.dspout_path == nullptr || traces.dspout_failed) return;
    if (traces.dspout == nullptr) {
        traces.dspout = std::fopen(traces.dspout_path, "wb");
        if (traces.dspout == nullptr) {
            traces.dspout_failed = true;
            return;
        }
    }
    if (traces.dspout_started) {
        // The ring keeps the newest 8192 frames; older ones cannot be written.
        // A write position moved back (run-ahead) has nothing new.
        uint32_t count = dsp.ring_write - traces.dspout_position;
        // Unsigned distance between the two positions, so the 32-bit counters may wrap.
        uint32_t from = traces.dspout_position;
        if (int32_t(count) < 0) {
            count = 0;
        } else if (count > kSampleRingFrames) {
            from = dsp.ring_write - kSampleRingFrames;
            count = kSampleRingFrames;
        }
        for (uint32_t i = 0; i < count; i++) {
            // The mask works because the ring size is a power of two.
            const StereoFrame f = dsp.ring[(from + i) & (kSampleRingFrames - 1)];
            const uint8_t bytes[4] = {uint8_t(f.left), uint8_t(uint16_t(f.left) >> 8), uint8_t(f.right),
                                      uint8_t(uint16_t(f.right) >> 8)};
            std::fwrite(bytes, 1, sizeof bytes, traces.dspout);
        }
    }
    traces.dspout_started = true;
    // Taken even when nothing was written, so a position that moved back becomes the new base.
    traces.dspout_position = dsp.ring_write;
}

// Unset and empty variables both give null, and a null path leaves that trace off.
const char* env_path(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

void audio_traces_frame(AudioTraces& traces, const Apu& apu) {
    trace_changes(traces.apuram, traces.apuram_path, apu.ram, sizeof apu.ram);
    trace_changes(traces.dspreg, traces.dspreg_path, apu.dsp.regs, sizeof apu.dsp.regs);
    trace_output(traces, apu.dsp);
}

void audio_traces_close(AudioTraces& traces) {
    // fclose flushes each file. Resetting the pointer means a later frame would reopen the file:
    // in append mode for the change traces, and truncated for the output.
    for (FILE** file : {&traces.apuram.file, &traces.dspreg.file, &traces.dspout}) {
        if (*file) std::fclose(*file);
        *file = nullptr;
    }
}

namespace {

// Created by the first audio_frame_traces call and kept for the whole process.
std::unique_ptr<AudioTraces> process_traces;

}  // namespace

void audio_frame_traces(const Apu& apu) {
    // The paths are read from the environment only on this first call.
    if (!process_traces) {
        process_traces = std::make_unique<AudioTraces>();
        process_traces->apuram_path = env_path("CORVANE_APURAM_TRACE_FILE");
        process_traces->dspreg_path = env_path("CORVANE_DSPREG_TRACE_FILE");
        process_traces->dspout_path = env_path("CORVANE_DSPOUT");
    }
    AudioTraces& traces = *process_traces;
    // With no path set, a frame costs only this test.
    if (traces.apuram_path || traces.dspreg_path || traces.dspout_path) audio_traces_frame(traces, apu);
}

// Does nothing if no frame has run yet.
void audio_frame_traces_close() {
    if (process_traces) audio_traces_close(*process_traces);
}
