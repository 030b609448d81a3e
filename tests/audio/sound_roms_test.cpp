// Sound test ROMs run headless: the two sound demos must be heard (the BRR
// sample at the pitch its register asks for), and the SPC700 and S-DSP test
// ROMs must show their verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_sync.h"
#include "audio/audio_stats.h"
#include "audio/brr.h"
#include "audio/resampler.h"
#include "audio/wav_writer.h"
#include "bg_text.h"
#include "guest/scheduler.h"
#include "video/frame_png.h"
#include "video/ppu.h"
#include "video/render_frame.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

std::string shared_rom(const std::string& relative) {
    return std::string(CORVANE_SHARED_DIR) + "/testdata/roms/" + relative;
}

// Boots a test ROM as the game window does: the APU follows frame-relative
// guest-clock targets (restored for the other tests afterwards).
class SoundRom : public ::testing::Test {
protected:
    void TearDown() override { apu_set_frame_relative_targets(false); }

    Machine* boot(const std::string& relative) {
        std::ifstream file(shared_rom(relative), std::ios::binary);
        EXPECT_TRUE(file) << shared_rom(relative);
        rom_ = std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        Machine* machine = machine_setup(rom_.data(), rom_.size());
        EXPECT_NE(machine, nullptr) << relative;
        apu_set_frame_relative_targets(true);
        return machine;
    }

    std::vector<uint8_t> rom_;
};

// --- Sound -----------------------------------------------------------------

struct WavFile {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> left, right;
};

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Reads back a file of our WAV writer, checking every header field.
WavFile read_wav(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    WavFile wav;
    if (b.size() < 44) {
        ADD_FAILURE() << path << " is too short";
        return wav;
    }
    const uint32_t data_bytes = u32_at(b, 40);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(u32_at(b, 4), 36 + data_bytes);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32_at(b, 16), 16u);
    EXPECT_EQ(b[20] | b[21] << 8, 1);  // PCM
    wav.channels = b[22] | b[23] << 8;
    wav.rate = int(u32_at(b, 24));
    EXPECT_EQ(u32_at(b, 28), uint32_t(wav.rate * wav.channels * 2));
    EXPECT_EQ(b[32] | b[33] << 8, wav.channels * 2);
    EXPECT_EQ(b[34] | b[35] << 8, 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(b.size(), 44 + size_t(data_bytes));
    for (size_t at = 44; at + 3 < b.size(); at += 4) {
        wav.left.push_back(int16_t(b[at] | b[at + 1] << 8));
        wav.right.push_back(int16_t(b[at + 2] | b[at + 3] << 8));
    }
    return wav;
}

// Runs `frames` guest frames and captures the S-DSP output as a WAV file.
WavFile capture_sound(Machine& machine, int frames, const std::string& name) {
    const std::string path = std::string(CORVANE_BUILD_DIR) + "/sound_" + name + ".wav";
    WavWriter writer;
    EXPECT_TRUE(wav_open(writer, path.c_str(), kNominalGuestRate, 2));
    for (int frame = 0; frame < frames; frame++) {
        run_guest_frame(0);
        audio_lock();
        wav_write_ring(writer, machine.apu->dsp);
        audio_unlock();
    }
    EXPECT_TRUE(wav_close(writer));
    return read_wav(path);
}

double rms(const std::vector<int16_t>& x, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count; i++) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(count));
}

// Normalised correlation of x[from..from+window) with itself `lag` later.
double self_similarity(const std::vector<int16_t>& x, size_t from, size_t window, size_t lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = from; i < from + window; i++) {
        const double a = x[i], b = x[i + lag];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// Source samples of one pass of the loop of sample `srcn`, decoded as the
// voice plays it (start to end, then the loop again with the history it left).
std::vector<int16_t> brr_loop_samples(const uint8_t* ram, uint16_t dir_page, uint8_t srcn) {
    const uint16_t entry = uint16_t(dir_page + srcn * 4);
    const uint16_t start = uint16_t(ram[entry] | ram[uint16_t(entry + 1)] << 8);
    const uint16_t loop = uint16_t(ram[uint16_t(entry + 2)] | ram[uint16_t(entry + 3)] << 8);
    Voice voice{};
    voice.decode_offset = start;
    std::vector<int16_t> samples;
    for (int pass = 0; pass < 3 && samples.size() < 65536;) {
        brr_decode_block(voice, ram);
        if (pass == 2) samples.insert(samples.end(), voice.decode_buffer + 3, voice.decode_buffer + 19);
        if (voice.prev_flags & 1) {
            if (!(voice.prev_flags & 2)) return {};  // ends without a loop
            voice.decode_offset = loop;
            pass++;
        }
    }
    return samples;
}

// The voice plays its sample's loop at `pitch` / 4096 source samples per
// output sample, so the output repeats every loop length x 4096 / pitch
// samples: that repetition is the frequency the pitch register asks for.
// (The demo also runs a strong echo, which keeps the period but reshapes
// the harmonics, so the repetition is measured rather than one harmonic.)
TEST_F(SoundRom, BrrSampleRepeatsAtThePitchItsRegisterAsksFor) {
    Machine* machine = boot("peterlemon/PlayBRRSample.sfc");
    ASSERT_NE(machine, nullptr);
    audio_stats_reset();
    const WavFile wav = capture_sound(*machine, 300, "PlayBRRSample");
    ASSERT_EQ(wav.rate, 32040);
    ASSERT_EQ(wav.channels, 2);
    ASSERT_GT(wav.left.size(), 150000u);
    const size_t tail = wav.left.size() - 32040;
    EXPECT_GT(rms(wav.left, tail, 32040), 1000);
    EXPECT_GT(rms(wav.right, tail, 32040), 1000);
    // Every sample reached the statistics, and the ring was drained each frame.
    EXPECT_EQ(audio_stats.produced, machine->apu->dsp.samples_produced);
    EXPECT_EQ(audio_stats.dropped, 0u);

    const SDsp& dsp = machine->apu->dsp;
    int voice = -1;
    for (int v = 0; v < 8; v++)
        if (dsp.regs[v * 16 + 8] != 0) {
            EXPECT_EQ(voice, -1) << "more than one voice sounds";
            voice = v;
        }
    ASSERT_GE(voice, 0);
    const uint8_t* regs = dsp.regs + voice * 16;
    const int pitch = regs[2] | (regs[3] & 0x3F) << 8;
    const std::vector<int16_t> loop = brr_loop_samples(machine->apu->ram, uint16_t(dsp.regs[0x5D] << 8), regs[4]);
    ASSERT_FALSE(loop.empty());
    const double period = double(loop.size()) * 4096 / pitch;
    const double asked_hz = kNominalGuestRate / period;

    // The strongest self-similarity between half and twice the asked period.
    const size_t window = size_t(period);
    const size_t from = wav.left.size() - window - size_t(2 * period) - 1;
    size_t best_lag = 0;
    double best = -1;
    for (size_t lag = size_t(period / 2); lag <= size_t(2 * period); lag++) {
        const double c = self_similarity(wav.left, from, window, lag);
        if (c > best) {
            best = c;
            best_lag = lag;
        }
    }
    EXPECT_GT(best, 0.999);
    const double heard_hz = double(kNominalGuestRate) / double(best_lag);
    EXPECT_NEAR(heard_hz, asked_hz, asked_hz / period)  // within one output sample of the period
        << "pitch $" << std::hex << pitch << std::dec << ", loop of " << loop.size() << " samples, repeats every "
        << best_lag << " output samples";
}

TEST_F(SoundRom, NoiseIsHeard) {
    Machine* machine = boot("peterlemon/PlayNoise.sfc");
    ASSERT_NE(machine, nullptr);
    const WavFile wav = capture_sound(*machine, 200, "PlayNoise");
    ASSERT_GT(wav.left.size(), 100000u);
    const size_t tail = wav.left.size() - 32040;
    EXPECT_GT(rms(wav.left, tail, 32040), 1000);
    EXPECT_GT(rms(wav.right, tail, 32040), 1000);
    // Noise, not a tone or a looped sample: nothing repeats within 4000 samples.
    const size_t from = wav.left.size() - 12000;
    double most = 0;
    for (size_t lag = 16; lag < 4000; lag++) most = std::max(most, self_similarity(wav.left, from, 4000, lag));
    EXPECT_LT(most, 0.5);
}

// --- Verdicts on screen ----------------------------------------------------

TEST_F(SoundRom, GilyonSpcTestSucceeds) {
    Machine* machine = boot("gilyon/spctest.sfc");
    ASSERT_NE(machine, nullptr);
    std::vector<std::string> rows;
    for (int frame = 0; frame < 240; frame++) {
        run_guest_frame(0);
        rows = bg_text(*machine->ppu, 0);
        if (!rows.empty() && (rows[0].find("Success") != std::string::npos || rows[0].find("Failed") != std::string::npos))
            break;
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "Running tests... Success") << joined(rows);
}

// The reference reduced to 256 x 224 words of 15-bit colour.
std::vector<uint16_t> load_reference(const std::string& path) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &width, &height, &channels, 3);
    std::vector<uint16_t> out;
    if (!data) return out;
    if (width == 256 && height == 224) {
        for (int i = 0; i < 256 * 224; i++) {
            const stbi_uc* p = data + i * 3;
            out.push_back(uint16_t(p[0] >> 3 | (p[1] >> 3) << 5 | (p[2] >> 3) << 10));
        }
    }
    stbi_image_free(data);
    return out;
}

uint16_t to_15bit(uint32_t p) { return uint16_t(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10); }

// The SPC700 ADC/SBC ROMs upload a test program through the ports and show
// one opcode's results at a time; the reference shows the last one.
class SpcPicture : public SoundRom, public ::testing::WithParamInterface<const char*> {};

TEST_P(SpcPicture, LastScreenMatchesTheReference) {
    const std::string name = GetParam();
    const std::vector<uint16_t> reference = load_reference(shared_rom("peterlemon/" + name + ".png"));
    ASSERT_EQ(reference.size(), 256u * 224) << name;
    Machine* machine = boot("peterlemon/" + name + ".sfc");
    ASSERT_NE(machine, nullptr);
    std::vector<uint32_t> frame(256 * 224);
    begin_output(*machine->ppu, frame.data(), 256 * 4, 0);
    int differing = 0;
    for (int n = 0; n < 1700; n++) {
        run_guest_frame(0);
        if (n < 1560) continue;
        render_frame(*machine);
        differing = 0;
        for (int i = 0; i < 256 * 224; i++) differing += to_15bit(frame[i]) != reference[i];
        if (differing == 0) break;
    }
    if (differing > 0) {
        const std::string out = std::string(CORVANE_BUILD_DIR) + "/sound_" + name + ".png";
        write_frame_png(out.c_str(), frame.data(), 256, 224, 256 * 4);
        ADD_FAILURE() << name << ": " << differing << " pixels differ; last frame written to " << out << "\n"
                      << joined(bg_text(*machine->ppu, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(PeterLemon, SpcPicture, ::testing::Values("SPC700ADC", "SPC700SBC"));

// blargg's ROMs log each test's name and end with "PASSED TESTS", or stop at
// the first failure with "Failed <code>". The SPC700 ROMs time the accesses of
// every instruction against the timers and pass; the S-DSP makes whole
// samples at one point of its 32-cycle period, so spc_dsp6 stops where it
// switches envelope modes at sample-exact moments. The cases pin the verdict
// and the tests logged before it.
struct BlarggCase {
    const char* rom;
    int frames;
    std::vector<std::string> passed;  // tests logged before the one named last
    std::string stopped_at;           // the last test logged
    std::string verdict;              // the ROM's last line once it has finished
};

void PrintTo(const BlarggCase& c, std::ostream* os) { *os << c.rom; }

class Blargg : public SoundRom, public ::testing::WithParamInterface<BlarggCase> {};

TEST_P(Blargg, StopsWhereExpected) {
    const BlarggCase& c = GetParam();
    Machine* machine = boot(std::string("blargg-spc/") + c.rom + ".sfc");
    ASSERT_NE(machine, nullptr);
    // A long log scrolls its first lines off the screen before the verdict
    // appears, so each logged test is looked for while it is on screen.
    std::vector<std::string> logged = c.passed;
    logged.push_back(c.stopped_at);
    size_t seen = 0;
    std::vector<std::string> rows;
    for (int frame = 0; frame < c.frames; frame++) {
        run_guest_frame(0);
        rows = bg_text(*machine->ppu, 0);
        const std::string text = joined(rows);
        while (seen < logged.size() && text.find(logged[seen] + "\n") != std::string::npos) seen++;
        if (!rows.empty() && rows.back() == c.verdict) break;
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), c.verdict) << joined(rows);
    EXPECT_EQ(seen, logged.size()) << "never saw \"" << logged[std::min(seen, logged.size() - 1)]
                                   << "\" logged (in order)";
}

INSTANTIATE_TEST_SUITE_P(
    SpcRoms, Blargg,
    ::testing::Values(
        BlarggCase{"spc_dsp6", 1300,
                   {"Echo/basics", "Echo/esa_changes", "Echo/edl_changes", "Echo/wrap_around", "Echo/zero_length",
                    "Echo/echo calc", "Echo/edl 0 quirk", "Echo/edl lengths", "Envelope/attack->decay during ga"},
                   "Envelope/decay->sustain during g", "Failed 02"},  // names wrap at 32 columns
        BlarggCase{"spc_timer", 60, {}, "timer read vs write", "PASSED TESTS"},
        BlarggCase{"spc_mem_access_times", 500, {"mem access times"}, "timer read vs write", "PASSED TESTS"},
        BlarggCase{"spc_smp", 2400,
                   {"CPU Instructions/Edge arith", "CPU Instructions/Full BRK", "CPU Instructions/Full CMP",
                    "CPU Instructions/Full DAA DAS", "CPU Timing/mem access times", "CPU Timing/time all opcodes",
                    "CPU/addw and subw", "CPU/psw is 8 independent bits", "CPU/smp reg read-write behavior",
                    "CPU/tset tclr", "CPU/verify IPL ROM", "CPU/wrap-around mem", "CPU/wrap-around pc",
                    "CPU/wrap-around sp", "Timers/random timer0", "Timers/random timer0 enable",
                    "Timers/random timer2", "Timers/timer read vs write"},
                   "Timers/timer0 vs other timers", "PASSED TESTS"}),
    [](const ::testing::TestParamInfo<BlarggCase>& rom) { return std::string(rom.param.rom); });

}  // namespace
