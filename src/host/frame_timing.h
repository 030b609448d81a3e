#pragma once
// Phase profiling of the host frame loop and the per-frame timing records
// written as CSV at exit.
#include <cstddef>
#include <cstdint>
#include <vector>

enum FramePhase : int {
    kPhaseGuest,
    kPhaseRasterCapture,
    kPhaseSurfaceAcquire,
    kPhaseCompose,
    kPhaseUploadPresent,
    kPhaseStateTrace,
    kPhaseGameHook,
    kPhaseEventPump,
    kPhaseDeadlineWait,
    kPhaseCount
};

extern const char* const kFramePhaseNames[kPhaseCount];

constexpr size_t kMaxFrameTimingRecords = 36000;

struct FrameTimingRecord {
    uint32_t frame;
    double present_seconds;      // since the profile started
    double guest_periods;        // present_seconds in guest frame periods
    double phase_seconds[kPhaseCount];
};
static_assert(sizeof(FrameTimingRecord) == 96, "one timing record is 96 bytes");

struct PhaseTotal {
    double total_seconds;
    double max_seconds;
    uint32_t count;
    uint32_t max_frame;
};

struct FrameTiming {
    bool requested;              // FRAME_TIMING names a file or HOST_PROFILE is non-zero
    bool active;
    bool keep_records;           // FRAME_TIMING given
    uint32_t start_frame;
    double start_time;
    uint32_t first_frame, last_frame;
    double last_seconds;         // the last frame's end, since the profile started
    uint32_t presentations;
    uint32_t current_frame;      // the guest frame the phases are charged to
    PhaseTotal totals[kPhaseCount];
    double pending[kPhaseCount]; // this frame's phase seconds so far
    std::vector<FrameTimingRecord> records;
};

extern FrameTiming frame_timing;

void frame_timing_configure(bool keep_records, bool host_profile, uint32_t start_frame);
// Starts profiling once `next_frame` reaches the start frame.
void frame_timing_maybe_start(uint32_t next_frame, double now);
inline bool frame_timing_active() { return frame_timing.active; }
// Charges `seconds` to a phase (no-op while profiling is off).
void frame_timing_add(FramePhase phase, double seconds);
// Ends the record of `frame`; `presented` counts it as a presentation.
void frame_timing_end_frame(uint32_t frame, double now, double guest_rate, bool presented);
// The "video profile" host log lines.
void frame_timing_log_profile();
// Header and one line per record; false when the file cannot be opened.
bool write_frame_timing_csv(const char* path);
