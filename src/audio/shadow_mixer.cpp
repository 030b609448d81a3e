/*
 * Judges whether the shadow mix may replace the integer mix. Each full window of level history
 * yields a shadow-to-canonical level ratio and the best correlation of the two series over lags of
 * 0 to 56 entries; shadow_window_verdict then either calibrates the gain from three agreeing
 * off-level windows, counts good windows towards engagement, or counts bad ones towards
 * degradation, which doubles the streak needed next time. It also builds the cubic table, creates
 * the mixer from the environment and carries its state through StateStream.
 */
#include "audio/shadow_mixer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/dsp.h"
#include "host/env_setting.h"
#include "persist/state_stream.h"

namespace {

constexpr double kQuietLevel = 0.002;
constexpr double kFlatVariance = 1e-10;
constexpr double kMinDeviation = 1e-12;
constexpr uint32_t kMaxLag = 56;  // history entries the canonical series may trail the shadow
constexpr uint32_t kLagStep = 2;
constexpr uint32_t kFailLimit = 3;
// Calibration: a consistent level offset with a good shape corrects the gain once.
constexpr double kCalibrationMinCorrelation = 0.7;
constexpr double kCalibrationTolerance = 0.1;
constexpr uint32_t kCalibrationMaxRatios = 6;
// A good window: the shapes agree and the levels are close enough.
constexpr double kGoodCorrelation = 0.5;
constexpr double kGoodRatioMin = 0.55, kGoodRatioMax = 1.6;

// 1024 - 56 = 968 pairs at every lag, a multiple of four for the four-wide loop in
// lagged_correlation.
constexpr uint32_t kCompared = kShadowHistoryEntries - kMaxLag;  // pairs per lag
static_assert(kCompared % 4 == 0);

// One channel of a window, prepared once for all lags: the shadow levels with
// their running sums (so that each lag's mean is one subtraction) and the
// canonical levels as deviations from their mean over the compared entries.
struct ChannelSeries {
    double shadow[kShadowHistoryEntries];
    double shadow_sums[kShadowHistoryEntries + 1];
    double canon_deviation[kCompared];
    double canon_squares;
};

// The canonical mean covers only entries kMaxLag onwards, the ones every lag pairs with, so the
// deviations are centred over exactly the compared range.
void prepare_channel(const ShadowMixer& m, int channel, ChannelSeries& series) {
    series.shadow_sums[0] = 0;
    for (uint32_t j = 0; j < kShadowHistoryEntries; j++) {
        series.shadow[j] = m.shadow_history[j][channel];
        series.shadow_sums[j + 1] = series.shadow_sums[j] + series.shadow[j];
    }
    double mean = 0;
    for (uint32_t j = kMaxLag; j < kShadowHistoryEntries; j++) mean += m.canon_history[j][channel];
    mean /= kCompared;
    series.canon_squares = 0;
    for (uint32_t i = 0; i < kCompared; i++) {
        const double d = m.canon_history[kMaxLag + i][channel] - mean;
        series.canon_deviation[i] = d;
        series.canon_squares += d * d;
    }
}

// Pearson correlation of shadow[j - lag] against canonical[j] over the pairs
// after the largest lag, for one channel; false when either side is flat.
bool lagged_correlation(const ChannelSeries& series, uint32_t lag, double& correlation) {
    // Pairs shadow[kMaxLag - lag + i] with canonical[kMaxLag + i]; the shadow mean is a difference
    // of two prefix sums over those 968 entries, so lag 56 covers entries 0 to 967. The canonical
    // side is centred already, so only the shadow side is centred here.
    const double* x = &series.shadow[kMaxLag - lag];
    const double mean_x =
        (series.shadow_sums[kShadowHistoryEntries - lag] - series.shadow_sums[kMaxLag - lag]) / kCompared;
    // Two pairs of lanes per sum, so that the additions overlap.
    const __m128d mean = _mm_set1_pd(mean_x);
    __m128d xx_low = _mm_setzero_pd(), xx_high = _mm_setzero_pd();
    __m128d xy_low = _mm_setzero_pd(), xy_high = _mm_setzero_pd();
    for (uint32_t i = 0; i < kCompared; i += 4) {
        const __m128d dx_low = _mm_sub_pd(_mm_loadu_pd(x + i), mean);
        const __m128d dx_high = _mm_sub_pd(_mm_loadu_pd(x + i + 2), mean);
        xx_low = _mm_add_pd(xx_low, _mm_mul_pd(dx_low, dx_low));
        xx_high = _mm_add_pd(xx_high, _mm_mul_pd(dx_high, dx_high));
        xy_low = _mm_add_pd(xy_low, _mm_mul_pd(dx_low, _mm_loadu_pd(&series.canon_deviation[i])));
        xy_high = _mm_add_pd(xy_high, _mm_mul_pd(dx_high, _mm_loadu_pd(&series.canon_deviation[i + 2])));
    }
    const __m128d xx_pair = _mm_add_pd(xx_low, xx_high), xy_pair = _mm_add_pd(xy_low, xy_high);
    const double xx = _mm_cvtsd_f64(_mm_add_sd(xx_pair, _mm_unpackhi_pd(xx_pair, xx_pair)));
    const double xy = _mm_cvtsd_f64(_mm_add_sd(xy_pair, _mm_unpackhi_pd(xy_pair, xy_pair)));
    // The negated test also rejects a NaN sum.
    if (!(xx > kMinDeviation && series.canon_squares > kMinDeviation)) return false;
    correlation = xy / std::sqrt(xx * series.canon_squares);
    return true;
}

// The ratio pools both channels over the whole window: canonical 0.1 and shadow 0.12 give 1.2,
// inside the good range.
void evaluate_window(ShadowMixer& m) {
    double means[4] = {};
    for (uint32_t j = 0; j < kShadowHistoryEntries; j++) {
        means[0] += m.canon_history[j][0];
        means[1] += m.canon_history[j][1];
        means[2] += m.shadow_history[j][0];
        means[3] += m.shadow_history[j][1];
    }
    for (double& mean : means) mean /= kShadowHistoryEntries;
    const double level = (means[0] + means[1]) / 2;
    if (!(level >= kQuietLevel)) return;  // quiet (or not a number): no verdict
    const double ratio = (means[2] + means[3]) / 2 / level;
    shadow_window_verdict(m, shadow_window_correlation(m), ratio);
}

// Leaving engagement clears both counters; required_streak doubles up to kShadowMaxStreak, and
// shadow_take prints the message later.
void degrade(ShadowMixer& m, double k, double r) {
    m.engaged = false;
    m.good_streak = 0;
    m.fail_counter = 0;
    m.required_streak = std::min(2 * m.required_streak, kShadowMaxStreak);
    std::snprintf(m.pending_message, sizeof m.pending_message,
                  "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", k, r);
}

// With t the position / 256, the cubic 0.25 x (2 p1 + (p2 - p0) t +
// (2 p0 - 5 p1 + 3 p2) t^2 + (-p0 + 3 p1 - 2 p2) t^3) gathered by sample.
// The weights are exact in a double and rounded once to a float.
constexpr std::array<ShadowCubicRow, 256> cubic_rows() {
    std::array<ShadowCubicRow, 256> rows{};
    // Row k is t = k / 256, lane 0 the oldest sample at weight 0: k = 0 gives {0, 0, 0.5, 0}, only
    // the middle of the three newest, and k = 128 gives {0, -0.03125, 0.28125, 0.25}.
    for (int k = 0; k < 256; k++) {
        const double t = k / 256.0, t2 = t * t, t3 = t2 * t;
        rows[k] = {{0.0f, float(0.25 * (-t + 2 * t2 - t3)), float(0.25 * (2 - 5 * t2 + 3 * t3)),
                    float(0.25 * (t + 3 * t2 - 2 * t3))}};
    }
    return rows;
}

}  // namespace

constinit const std::array<ShadowCubicRow, 256> kShadowCubic = cubic_rows();

ShadowMixer* shadow_create() {
    // An unset value or "0" gives no mixer; a failed allocation also returns null, without
    // printing.
    const char* value = env_setting("AUDIO_SHADOW");
    if (!value || std::strcmp(value, "0") == 0) return nullptr;
    ShadowMixer* m = new (std::nothrow) ShadowMixer{};
    if (!m) return nullptr;
    m->gain = 1.0f;
    m->required_streak = 1;
    m->armed = true;
    std::fprintf(stderr,
                 "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on "
                 "divergence)\n");
    return m;
}

void shadow_destroy(ShadowMixer* mixer) { delete mixer; }

void shadow_mix(const ShadowMixer& mixer, const SDsp& dsp, float& left, float& right) {
    ShadowSums sums;
    for (const Voice& v : dsp.voices) shadow_add_voice(v, dsp.noise_sample, sums);
    shadow_master(mixer, dsp, sums, left, right);
}

void shadow_record_levels(ShadowMixer& m) {
    // Entries fill in time order from index 0; when the 1024th lands, the count wraps and the
    // window is judged, so windows never overlap.
    m.decimation_counter = 0;
    const uint32_t n = m.history_count;
    m.canon_history[n][0] = m.envelopes[0];
    m.canon_history[n][1] = m.envelopes[1];
    m.shadow_history[n][0] = m.envelopes[2];
    m.shadow_history[n][1] = m.envelopes[3];
    if (++m.history_count < kShadowHistoryEntries) return;
    m.history_count = 0;
    evaluate_window(m);
}

void shadow_print_pending(ShadowMixer& m) {
    std::fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", m.pending_message);
    m.pending_message[0] = 0;
}

void shadow_process(ShadowMixer& mixer, const SDsp& dsp, int& left, int& right) {
    float shadow_left, shadow_right;
    shadow_mix(mixer, dsp, shadow_left, shadow_right);
    shadow_take(mixer, dsp, shadow_left, shadow_right, left, right);
}

double shadow_window_correlation(const ShadowMixer& m) {
    // The squared deviations of both canonical channels; an average per entry of at most 1e-10
    // counts as flat and scores 1.
    double flatness = 0;
    for (int c = 0; c < 2; c++) {
        double mean = 0;
        for (uint32_t j = 0; j < kShadowHistoryEntries; j++) mean += m.canon_history[j][c];
        mean /= kShadowHistoryEntries;
        for (uint32_t j = 0; j < kShadowHistoryEntries; j++) {
            const double d = m.canon_history[j][c] - mean;
            flatness += d * d;
        }
    }
    if (flatness / kShadowHistoryEntries <= kFlatVariance) return 1.0;
    constexpr uint32_t kLags = kMaxLag / kLagStep + 1;
    double sums[kLags] = {};
    int counted[kLags] = {};
    ChannelSeries series;  // about 24 KiB, one channel at a time
    for (int c = 0; c < 2; c++) {
        prepare_channel(m, c, series);
        for (uint32_t n = 0; n < kLags; n++) {
            double correlation;
            // Lag n x 2, so n = 28 is lag 56; a flat channel at a lag is skipped and that lag's
            // score averages over the channels that gave one.
            if (lagged_correlation(series, n * kLagStep, correlation)) {
                sums[n] += correlation;
                counted[n]++;
            }
        }
    }
    bool any = false;
    double best = 0;
    for (uint32_t n = 0; n < kLags; n++) {
        if (counted[n] == 0) continue;
        const double score = sums[n] / counted[n];
        if (!any || score > best) best = score;
        any = true;
    }
    // With no lag scored, 0 falls below kGoodCorrelation, so the window counts as bad.
    return any ? best : 0.0;
}

void shadow_window_verdict(ShadowMixer& m, double k, double r) {
    // A calibration candidate has a good shape but a level off by more than 15 % and within a
    // factor of five; such windows return before the engagement logic, counting neither good nor
    // bad, and only six are taken.
    if (!m.calibrated && k >= kCalibrationMinCorrelation && (r < 0.85 || r > 1.15) && r >= 0.2 && r <= 5 &&
        m.calibration_count < kCalibrationMaxRatios) {
        // The three slots form a ring, so from the third candidate on the latest three are judged:
        // 1.30, 1.32 and 1.28 have mean 1.30, all within 10 %, giving gain 1 / 1.30, about 0.77.
        m.calibration_ratios[m.calibration_count % 3] = float(r);
        m.calibration_count++;
        if (m.calibration_count >= 3) {
            const double mean =
                (double(m.calibration_ratios[0]) + m.calibration_ratios[1] + m.calibration_ratios[2]) / 3;
            bool agree = true;
            for (float slot : m.calibration_ratios)
                if (!(std::fabs(slot / mean - 1) < kCalibrationTolerance)) agree = false;
            if (agree) {
                m.gain = std::clamp(float(m.gain / mean), 0.25f, 4.0f);
                m.calibrated = true;
                m.fail_counter = 0;
            }
        }
        return;
    }
    const bool good = k >= kGoodCorrelation && r >= kGoodRatioMin && r <= kGoodRatioMax;
    // While engaged, each good window pays off one failure, so bad, bad, good, bad, bad counts 1,
    // 2, 1, 2, 3 and degrades.
    if (m.engaged) {
        if (good) {
            if (m.fail_counter > 0) m.fail_counter--;
        } else if (++m.fail_counter >= kFailLimit) {
            degrade(m, k, r);
        }
    } else if (good) {
        if (++m.good_streak >= m.required_streak) {
            m.engaged = true;
            m.fail_counter = 0;
        }
    } else {
        m.good_streak = 0;
    }
}

// Saving and loading run this same sequence, so the fields must keep this order.
void shadow_mixer_state(StateStream& s, ShadowMixer& m) {
    // The record never leaves the process: the floats travel as they are.
    s.transfer(m.envelopes, sizeof m.envelopes);
    s.transfer(m.canon_history, sizeof m.canon_history);
    s.transfer(m.shadow_history, sizeof m.shadow_history);
    s.u32(m.history_count);
    s.u32(m.decimation_counter);
    s.u32(m.fail_counter);
    s.transfer(&m.gain, sizeof m.gain);
    s.flag(m.calibrated);
    s.transfer(m.calibration_ratios, sizeof m.calibration_ratios);
    s.u32(m.calibration_count);
    s.flag(m.engaged);
    s.u32(m.required_streak);
    s.u32(m.good_streak);
    s.transfer(m.pending_message, sizeof m.pending_message);
    s.flag(m.armed);
    // history_count indexes the histories in shadow_record_levels and decimation_counter paces it,
    // so both are held inside their ranges; the message is terminated for printing.
    if (s.loading()) {
        m.history_count = std::min(m.history_count, kShadowHistoryEntries - 1);
        m.decimation_counter = std::min(m.decimation_counter, kShadowDecimation - 1);
        m.required_streak = std::clamp(m.required_streak, 1u, kShadowMaxStreak);
        m.pending_message[kShadowMessageSize - 1] = 0;
    }
}
