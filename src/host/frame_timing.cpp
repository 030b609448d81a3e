/*
 * Accumulates per-phase timings of the host frame loop in the one global frame_timing. Configure
 * resets it and decides whether profiling is wanted. maybe_start switches it on at the first frame
 * at or past start_frame. add charges seconds both to running totals and to the current frame's
 * pending slots. end_frame folds the pending slots into an optional record and clears them.
 * log_profile and write_frame_timing_csv report the results afterwards.
 */
#include "host/frame_timing.h"

#include <cstdio>

#include "report/host_log.h"

// Names follow the FramePhase order and label the log lines; the CSV header spells its columns
// separately in the same order.
const char* const kFramePhaseNames[kPhaseCount] = {
    "guest",     "raster-capture", "surface-acquire", "compose",       "upload-present",
    "state-trace", "game-hook",    "event-pump",      "deadline-wait",
};

FrameTiming frame_timing;

void frame_timing_configure(bool keep_records, bool host_profile, uint32_t start_frame) {
    // Replacing the whole struct wipes totals, records and the active flag from any earlier run.
    frame_timing = FrameTiming{};
    frame_timing.keep_records = keep_records;
    frame_timing.requested = keep_records || host_profile;
    frame_timing.start_frame = start_frame;
}

void frame_timing_maybe_start(uint32_t next_frame, double now) {
    FrameTiming& t = frame_timing;
    // Profiling starts at most once per configure, since nothing here clears `active`.
    if (!t.requested || t.active || next_frame < t.start_frame) return;
    t.active = true;
    t.start_time = now;
    t.first_frame = next_frame;
    t.current_frame = next_frame;
    // Reserving the full cap up front keeps push_back from reallocating during measured frames.
    if (t.keep_records) t.records.reserve(kMaxFrameTimingRecords);
}

void frame_timing_add(FramePhase phase, double seconds) {
    FrameTiming& t = frame_timing;
    if (!t.active) return;
    PhaseTotal& total = t.totals[phase];
    total.total_seconds += seconds;
    total.count++;
    if (seconds > total.max_seconds) {
        total.max_seconds = seconds;
        // The frame charged is the one after the last ended frame, or the start frame before any
        // has ended.
        total.max_frame = t.current_frame;
    }
    t.pending[phase] += seconds;
}

void frame_timing_end_frame(uint32_t frame, double now, double guest_rate, bool presented) {
    FrameTiming& t = frame_timing;
    if (!t.active) return;
    t.last_frame = frame;
    t.last_seconds = now - t.start_time;
    if (presented) t.presentations++;
    // Records past kMaxFrameTimingRecords are dropped, while the totals keep accumulating.
    if (t.keep_records && t.records.size() < kMaxFrameTimingRecords) {
        FrameTimingRecord record{};
        record.frame = frame;
        record.present_seconds = now - t.start_time;
        // Example: a frame ending 0.5 s into the profile at a 60 Hz guest rate records 30 guest
        // periods.
        record.guest_periods = record.present_seconds * guest_rate;
        for (int p = 0; p < kPhaseCount; ++p) record.phase_seconds[p] = t.pending[p];
        t.records.push_back(record);
    }
    for (double& pending : t.pending) pending = 0;
    // Phases added from here on belong to the following frame.
    t.current_frame = frame + 1;
}

void frame_timing_log_profile() {
    const FrameTiming& t = frame_timing;
    if (!t.active) return;
    host_log("video profile window: first=%u last=%u seconds=%.6f presentations=%u", t.first_frame, t.last_frame,
             t.last_seconds, t.presentations);
    for (int p = 0; p < kPhaseCount; ++p) {
        const PhaseTotal& total = t.totals[p];
        host_log("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u",
                 kFramePhaseNames[p], total.count, total.total_seconds * 1000.0,
                 total.count ? total.total_seconds * 1000.0 / total.count : 0.0, total.max_seconds * 1000.0,
                 total.max_frame);
    }
}

bool write_frame_timing_csv(const char* path) {
    FILE* file = fopen(path, "w");
    if (!file) {
        host_log("could not write frame timing file: %s", path);
        return false;
    }
    fputs("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,hook_ms,"
          "events_ms,wait_ms\n",
          file);
    for (const FrameTimingRecord& record : frame_timing.records) {
        fprintf(file, "%u,%.9f,%.6f", record.frame, record.present_seconds, record.guest_periods);
        for (double seconds : record.phase_seconds) fprintf(file, ",%.6f", seconds * 1000.0);
        fputc('\n', file);
    }
    // fclose's result also catches write errors held in the stream buffer.
    return fclose(file) == 0;
}
