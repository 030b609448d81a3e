// The demo's sound driver: A plays a note, B a noise burst, measured from a
// WAV file of the S-DSP output.
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_sync.h"
#include "audio/resampler.h"
#include "audio/wav_writer.h"
#include "demo/demo_fixture.h"

namespace {

// The driver's note: a 32-sample sine period at pitch 1802 of 4096.
constexpr double kNoteHz = 1802.0 / 4096.0 * 32000.0 / 32.0;

struct Wav {
    int rate = 0;
    std::vector<int16_t> left;  // the left channel
};

// Reads a 16-bit stereo PCM file as wav_writer writes it.
Wav read_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Wav wav;
    if (bytes.size() < 44 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF") return wav;
    auto u16 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    wav.rate = int(u32(24));
    const uint32_t data_size = u32(40);
    for (size_t at = 44; at + 4 <= 44 + size_t(data_size) && at + 4 <= bytes.size(); at += 4)
        wav.left.push_back(int16_t(u16(at)));
    return wav;
}

// Frequency of the strongest spectrum bin of `count` samples from `start`
// (count a power of two), refined between its neighbours.
double dominant_frequency(const std::vector<int16_t>& samples, size_t start, size_t count, int rate,
                          double* peak_share = nullptr) {
    std::vector<std::complex<double>> a(count);
    for (size_t i = 0; i < count; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(count));
        a[i] = samples[start + i] * hann;
    }
    for (size_t i = 1, j = 0; i < count; ++i) {
        size_t bit = count >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= count; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / double(len));
        for (size_t i = 0; i < count; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    size_t best = 1;
    double total = 0;
    for (size_t k = 1; k < count / 2; ++k) {
        total += std::norm(a[k]);
        if (std::abs(a[k]) > std::abs(a[best])) best = k;
    }
    if (peak_share) {
        // Energy within two bins of the peak, over all energy.
        double near = 0;
        for (size_t k = best > 2 ? best - 2 : 1; k <= best + 2 && k < count / 2; ++k) near += std::norm(a[k]);
        *peak_share = total > 0 ? near / total : 0;
    }
    const double l = std::abs(a[best - 1]), m = std::abs(a[best]), r = std::abs(a[best + 1]);
    const double offset = 0.5 * (l - r) / (l - 2 * m + r);
    return (double(best) + offset) * rate / double(count);
}

class DemoSound : public DemoFixture {
protected:
    std::string path;
    WavWriter wav;

    void SetUp() override {
        DemoFixture::SetUp();
        apu_set_frame_relative_targets(true);
        path = std::string(::testing::TempDir()) + "demo_sound_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
        ASSERT_TRUE(wav_open(wav, path.c_str(), kNominalGuestRate, 2));
    }
    void TearDown() override {
        if (wav.file) wav_close(wav);
        std::remove(path.c_str());
    }
    // Guest frames without pictures, their sound appended to the file.
    void play(int frames, uint32_t buttons = 0) {
        for (int i = 0; i < frames; ++i) {
            run_guest_frame(buttons);
            audio_lock();
            wav_write_ring(wav, main_machine->apu->dsp);
            audio_unlock();
        }
    }
    // Closes the file and reads it back.
    Wav finish() {
        EXPECT_TRUE(wav_close(wav));
        return read_wav(path);
    }
    static size_t first_sound(const std::vector<int16_t>& samples) {
        size_t i = 0;
        while (i < samples.size() && samples[i] == 0) ++i;
        return i;
    }
};

TEST_F(DemoSound, ButtonAPlaysTheDriversNote) {
    play(30);
    const uint32_t pressed = wav.frames;
    play(1, kPadA);
    play(40);
    const Wav result = finish();
    ASSERT_EQ(result.rate, kNominalGuestRate);
    const size_t onset = first_sound(result.left);
    ASSERT_GE(onset, pressed) << "sound before the button";
    EXPECT_LT(onset, pressed + 2 * 534u) << "the note starts in the frame of the press";
    ASSERT_LT(onset + 16384, result.left.size());
    // The file's rate labels the samples, so the tone is measured in its terms
    // (the S-DSP's own 32000 Hz differs from it by 0.13 %).
    const double measured = dominant_frequency(result.left, onset, 16384, 32000);
    EXPECT_NEAR(measured, kNoteHz, kNoteHz * 0.01);
    const double heard = dominant_frequency(result.left, onset, 16384, result.rate);
    EXPECT_NEAR(heard, kNoteHz, kNoteHz * 0.01);
    EXPECT_EQ(word(kDemoSoundCount), 1);
}

TEST_F(DemoSound, ButtonBPlaysANoiseBurstThatFades) {
    play(30);
    const uint32_t pressed = wav.frames;
    play(1, kPadB);
    play(60);
    const Wav result = finish();
    const size_t onset = first_sound(result.left);
    ASSERT_GE(onset, pressed);
    ASSERT_LT(onset + 4096, result.left.size());
    double share = 1;
    dominant_frequency(result.left, onset, 4096, result.rate, &share);
    EXPECT_LT(share, 0.2) << "noise spreads over the spectrum";
    auto loudness = [&](size_t from) {
        double sum = 0;
        for (size_t i = from; i < from + 1024; ++i) sum += std::abs(double(result.left[i]));
        return sum / 1024;
    };
    EXPECT_GT(loudness(onset), 500);
    EXPECT_LT(loudness(result.left.size() - 1024), loudness(onset) / 10) << "the burst fades";
}

TEST_F(DemoSound, HeldButtonSendsOneCommand) {
    play(20);
    play(30, kPadA | kPadB);
    play(5);
    finish();
    EXPECT_EQ(word(kDemoSoundCount), 1);
}

}  // namespace
