/*
 * Counts samples produced, dropped and consumed on the sample ring, and appends a line of every
 * counter to the CORVANE_AUDIO_STATS output at most once a second. Each produced sample updates
 * the counters, tracks runs of consecutive drops and checks whether a report is due; a consume
 * call ends a drop run. The output is chosen and opened once on first use.
 */
#include "audio/audio_stats.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

AudioStats audio_stats;

namespace {

// A run of drops counts again after this many further drops.
constexpr uint64_t kDropRunRecount = 16384;
constexpr int16_t kAudibleLevel = 256;

struct DropRun {
    bool active;
    uint64_t length;
};
// A run is active from its first drop until a stored sample or a consume call ends it.
DropRun g_drop_run;

// Set by audio_stats_mark_audio_thread; splits produced samples between prod_audio and prod_cpu.
thread_local bool t_audio_thread;

// Where the once-a-second report goes: unset, empty or "0" none; "1" stderr;
// anything else a file appended to.
FILE* stats_output() {
    // Resolved once; a path that cannot be opened yields null, which turns reports off.
    static FILE* const out = [] {
        const char* value = std::getenv("CORVANE_AUDIO_STATS");
        if (value == nullptr || *value == '\0' || std::strcmp(value, "0") == 0) return static_cast<FILE*>(nullptr);
        if (std::strcmp(value, "1") == 0) return stderr;
        return std::fopen(value, "a");
    }();
    return out;
}

uint64_t milliseconds_since_boot() {
    // Steady-clock time since its epoch rather than wall time; only differences are used.
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void maybe_report() {
    FILE* out = stats_output();
    if (out == nullptr) return;
    static uint64_t next_report_ms;
    static bool header_written;
    const uint64_t now = milliseconds_since_boot();
    // next_report_ms starts at 0, so the first sample writes the header and a line at once.
    if (now < next_report_ms) return;
    next_report_ms = now + 1000;
    if (!header_written) {
        header_written = true;
        audio_stats_write_header(out);
    }
    audio_stats_write_line(out, now, audio_stats);
    std::fflush(out);
}

}  // namespace

void audio_stats_sample(int16_t left, int16_t right, bool dropped, uint32_t fill) {
    AudioStats& s = audio_stats;
    s.produced++;
    if (t_audio_thread)
        s.prod_audio++;
    else
        s.prod_cpu++;
    if (dropped) {
        s.dropped++;
        // A dropped sample counts as audible when either channel lies outside ±256.
        if (left < -kAudibleLevel || left > kAudibleLevel || right < -kAudibleLevel || right > kAudibleLevel)
            s.dropped_audible++;
        // A new run starts on the first drop after a stored sample or a consume, and a long run
        // counts again every 16384 drops: 40000 drops in a row count as 3 runs.
        if (!g_drop_run.active || g_drop_run.length >= kDropRunRecount) {
            s.drop_runs++;
            g_drop_run = DropRun{true, 0};
        }
        g_drop_run.length++;
    } else {
        g_drop_run.active = false;
    }
    // occupancy is overwritten on each sample; hiwater only grows until audio_stats_reset.
    s.occupancy = fill;
    if (fill > s.hiwater) s.hiwater = fill;
    maybe_report();
}

void audio_stats_consume(uint32_t frames) {
    audio_stats.consume_calls++;
    audio_stats.consumed += frames;
    g_drop_run.active = false;
}

void audio_stats_underflow(uint64_t missing_frames) {
    audio_stats.underflows++;
    audio_stats.missing_frames += missing_frames;
}

void audio_stats_priming_call() { audio_stats.priming++; }

void audio_stats_mark_audio_thread() { t_audio_thread = true; }

void audio_stats_write_header(FILE* out) {
    std::fputs(
        "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
        "prod_cpu prod_audio missing_frames priming\n",
        out);
}

void audio_stats_write_line(FILE* out, uint64_t milliseconds, const AudioStats& s) {
    // Columns follow the header's order; occupancy and hiwater are the two 32-bit counters, so
    // they print with %u.
    std::fprintf(out, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n",
                 (unsigned long long)milliseconds, (unsigned long long)s.produced, (unsigned long long)s.consumed,
                 (unsigned long long)s.dropped, (unsigned long long)s.dropped_audible,
                 (unsigned long long)s.drop_runs, (unsigned long long)s.underflows,
                 (unsigned long long)s.consume_calls, s.occupancy, s.hiwater, (unsigned long long)s.prod_cpu,
                 (unsigned long long)s.prod_audio, (unsigned long long)s.missing_frames,
                 (unsigned long long)s.priming);
}

void audio_stats_reset() {
    audio_stats = AudioStats{};
    g_drop_run = DropRun{};
}
