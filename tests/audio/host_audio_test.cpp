// Host audio output: blocks of one guest frame at the host rate, the start
// threshold, volume, a minute of simulated play against a producer at the
// real guest rate, the statistics report and the SDL device itself (under
// SDL's dummy audio driver).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/stream_capture.h"
#include "audio/apu.h"
#include "audio/audio_stats.h"
#include "audio/audio_traces.h"
#include "audio/dsp.h"
#include "audio/host_audio.h"
#include "audio/resampler.h"
#include "audio/wav_writer.h"
#include "host/audio_device.h"
#include "host/config.h"
#include "host/sdl_layer.h"
#include "report/host_log.h"

namespace {

// The guest's real frame rate. At 534 samples a frame it gives about 32092.8 samples per second,
// which is 1.0016 times 32040.
constexpr double kGuestFps = 60.098811862;

// Host audio reading a ring of its own, from a fresh start.
class HostAudioTest : public ::testing::Test {
protected:
    // host_audio, resampler and audio_stats are shared globals, so each test restarts them from
    // the same state: a new empty S-DSP ring as the source, not started, full gain and a 48000 Hz
    // configuration.
    void SetUp() override {
        dsp_ = std::make_unique<SDsp>();
        host_audio.source = dsp_.get();
        host_audio.started = false;
        host_audio.volume_gain = kVolumeGainMax;
        host_audio_configure(48000);
        resampler = Resampler{};
        audio_stats_reset();
    }
    // dsp_ is destroyed with the fixture, so the global source pointer is cleared here rather than
    // left pointing at freed memory.
    void TearDown() override { host_audio.source = nullptr; }

    SDsp& dsp() { return *dsp_; }
    // What the S-DSP does with one output sample.
    void produce(int16_t left, int16_t right) {
        SDsp& d = dsp();
        // The ring counters run freely and are masked by kSampleRingFrames - 1, so the size is a
        // power of two. A full ring drops the new frame instead of overwriting unread ones.
        const bool dropped = dsp_ring_fill(d) >= kSampleRingFrames;
        if (!dropped) d.ring[d.ring_write++ & (kSampleRingFrames - 1)] = {left, right};
        // The fill is taken after the write, so the statistics can see a completely full ring.
        audio_stats_sample(left, right, dropped, dsp_ring_fill(d));
    }
    void produce_tone(int frames) {
        for (int i = 0; i < frames; i++, phase_++) {
            // phase_ carries over between calls, so back-to-back tones join without a jump. The
            // right channel is the left one negated.
            const int16_t s = int16_t(8000 * std::sin(phase_ * 2 * M_PI * 440 / kNominalGuestRate));
            produce(s, int16_t(-s));
        }
    }
    std::vector<int16_t> request(int bytes) {
        // 0x5555 marks any sample the request left unwritten. The byte count maps to bytes / 2
        // values, or bytes / 4 stereo frames.
        std::vector<int16_t> out(size_t(bytes) / 2, 0x5555);
        audio_answer_request(reinterpret_cast<uint8_t*>(out.data()), bytes);
        return out;
    }

    // The fixture owns the S-DSP, and host_audio.source only borrows it.
    std::unique_ptr<SDsp> dsp_;
    long phase_ = 0;
};

TEST(HostAudioBlocks, OneGuestFramePerBlockAndTheVolumeScale) {
    // The expected counts match the host rate divided by 60 and rounded. For example, 22050 / 60 =
    // 367.5 gives 368, and 32000 / 60 = 533.3 gives 533.
    const int rates[][2] = {{32040, 534}, {32000, 533}, {44100, 735}, {48000, 800}, {22050, 368}};
    for (const auto& r : rates) EXPECT_EQ(audio_frames_per_block(r[0]), r[1]) << r[0];
    // The expected gains match percent × 128 / 100 rounded to nearest. For example, 99 gives
    // 126.72, so 127; 33 gives 42.24, so 42.
    const int gains[][2] = {{100, 128}, {50, 64}, {33, 42}, {0, 0}, {1, 1}, {99, 127}};
    for (const auto& g : gains) EXPECT_EQ(audio_volume_gain(g[0]), g[1]) << g[0];
}

TEST_F(HostAudioTest, RateOutsideTheDeviceRangeKeepsThePreviousOne) {
    // Both rates sit just outside the accepted range, so the 48000 set in SetUp stays.
    host_audio_configure(7999);
    EXPECT_EQ(host_audio.host_rate, 48000);
    host_audio_configure(192001);
    EXPECT_EQ(host_audio.host_rate, 48000);
    host_audio_configure(44100);
    EXPECT_EQ(host_audio.frames_per_block, 735);
    // The block holds interleaved stereo, two int16 values per frame.
    EXPECT_EQ(host_audio.block.size(), 735u * 2);
}

TEST_F(HostAudioTest, SilentUntilTheRingHoldsTheTargetFill) {
    produce_tone(kTargetFill - 1);
    // 3200 bytes is one 800-frame block at 48000 Hz. One frame short of the threshold, the whole
    // request is zeroed rather than left at 0x5555, counts as one underflow of 800 frames, and
    // reads nothing from the ring.
    for (int16_t s : request(3200)) ASSERT_EQ(s, 0);
    EXPECT_FALSE(host_audio.started);
    EXPECT_EQ(audio_stats.underflows, 1u);
    EXPECT_EQ(audio_stats.missing_frames, 800u);
    EXPECT_EQ(dsp_ring_fill(dsp()), kTargetFill - 1);

    produce_tone(1);
    const std::vector<int16_t> out = request(3200);
    EXPECT_TRUE(host_audio.started);
    EXPECT_EQ(out[0], 0);  // the fade-in starts from silence
    // Index 400 is the left sample of frame 200, by which point the fade has risen above zero.
    EXPECT_NE(out[2 * 200], 0);
    EXPECT_EQ(audio_stats.underflows, 1u);
}

TEST_F(HostAudioTest, ARequestKeepsTheRestOfItsLastBlock) {
    produce_tone(4000);
    // One block of 800 frames, or 3200 bytes, is rendered. block_read and block_end are byte
    // offsets into it, so 200 bytes stay pending.
    request(3000);  // 750 of the 800 frames of one block
    EXPECT_EQ(host_audio.block_read, 3000u);
    EXPECT_EQ(host_audio.block_end, 3200u);
    const uint32_t read_after_one_block = dsp().ring_read;
    // Exactly the 200 pending bytes, so no new block is rendered.
    request(200);
    EXPECT_EQ(dsp().ring_read, read_after_one_block);  // served from the kept bytes
    // One frame more needs a fresh block, which takes from the ring; block_read then restarts at
    // those 4 bytes.
    request(4);
    EXPECT_GT(dsp().ring_read, read_after_one_block);
    EXPECT_EQ(host_audio.block_read, 4u);
}

TEST_F(HostAudioTest, DiscardingBlocksWaitsForTheRingAgain) {
    produce_tone(4000);
    request(1000);
    audio_discard_blocks();
    EXPECT_FALSE(host_audio.started);
    // Only 100 frames are left in the ring, which the test expects to be under the start
    // threshold.
    dsp().ring_read = dsp().ring_write - 100;
    for (int16_t s : request(3200)) ASSERT_EQ(s, 0);
}

TEST_F(HostAudioTest, VolumeScalesEverySample) {
    // The same ring content and requests at each volume.
    auto play = [&](int percent) {
        // Rerunning SetUp and zeroing phase_ puts identical ring content behind each volume. 6000
        // frames covers the three 800-frame blocks requested.
        SetUp();
        phase_ = 0;
        audio_set_volume(percent);
        produce_tone(6000);
        return request(3200 * 3);
    };
    const std::vector<int16_t> full = play(100);
    int loud = 0;
    // The requests must carry real signal, or comparing them against silence would prove nothing.
    for (int16_t s : full) loud += std::abs(s) > 4000;
    ASSERT_GT(loud, 1000);
    for (int percent : {0, 50, 33}) {
        const std::vector<int16_t> out = play(percent);
        const int gain = audio_volume_gain(percent);
        // Integer division truncates toward zero. At 50 %, for example, the gain is 64, so 8000
        // becomes 4000 and -8001 becomes -4000.
        for (size_t i = 0; i < full.size(); i++) ASSERT_EQ(out[i], full[i] * gain / 128) << percent << " at " << i;
    }
    // The last play call set 33 %.
    EXPECT_EQ(g_settings.volume, 33);
    audio_step_volume(-5);
    EXPECT_EQ(g_settings.volume, 28);
    // 28 × 128 / 100 = 35.84, which rounds to 36.
    EXPECT_EQ(host_audio.volume_gain, 36);
    audio_set_volume(120);
    // 120 % caps the gain at the full 128, and stepping up from there keeps the setting at 100.
    EXPECT_EQ(host_audio.volume_gain, 128);
    audio_step_volume(5);
    EXPECT_EQ(g_settings.volume, 100);
}

struct PlayCase {
    int host_rate;
    int device_frames;  // frames per device request
    double jitter_ms;   // guest frames run up to this late
};

class SimulatedPlay : public HostAudioTest, public ::testing::WithParamInterface<PlayCase> {};

// A minute of play: the guest runs frames at its real rate (534 samples at
// 60.0988 Hz, 0.16 % above the nominal 32040 Hz), late by a varying amount;
// the device pulls fixed requests at the host rate.
TEST_P(SimulatedPlay, AMinuteWithoutUnderflowAfterPriming) {
    const PlayCase c = GetParam();
    host_audio_configure(c.host_rate);
    // Seconds between device pulls. For example, 1024 / 48000 is about 21.3 ms.
    const double request_period = double(c.device_frames) / c.host_rate;
    double next_request = 0;
    long guest_frames = 0;
    // A fixed seed makes the jitter sequence, and so each run, repeatable.
    uint32_t lcg = 12345;
    uint64_t underflows_at_start = 0, consumed_at_start = 0, output_at_start = 0, output_frames = 0;
    uint32_t min_fill = kSampleRingFrames, max_fill = 0;
    double min_ratio = 10, max_ratio = 0;
    while (next_request < 60.0) {
        lcg = lcg * 1103515245 + 12345;
        // Bits 16 to 30 of the LCG state give a 15-bit value. Scaled to 0..1, it sets the lateness
        // between 0 and jitter_ms, converted to seconds.
        const double late = c.jitter_ms / 1000 * double(lcg >> 16 & 0x7FFF) / 0x7FFF;
        // Guest frame n finishes at (n + 1) / kGuestFps. It is produced before this pull only if
        // it finishes, even when late, by the pull's time.
        while ((guest_frames + 1) / kGuestFps + late <= next_request) {
            produce_tone(534);
            guest_frames++;
        }
        const bool was_started = host_audio.started;
        request(c.device_frames * 4);
        output_frames += uint64_t(c.device_frames);
        // Counters are snapshotted when playback first starts, so underflows and consumption while
        // priming are excluded from the checks.
        if (host_audio.started && !was_started) {
            underflows_at_start = audio_stats.underflows;
            consumed_at_start = audio_stats.consumed;
            output_at_start = output_frames;
        }
        // The first five seconds are left for the steering to settle before fill and ratio bounds
        // are recorded.
        if (host_audio.started && next_request > 5.0) {
            min_fill = std::min(min_fill, dsp_ring_fill(dsp()));
            max_fill = std::max(max_fill, dsp_ring_fill(dsp()));
            min_ratio = std::min(min_ratio, resampler.last_ratio);
            max_ratio = std::max(max_ratio, resampler.last_ratio);
        }
        next_request += request_period;
    }
    ASSERT_TRUE(host_audio.started);
    EXPECT_EQ(audio_stats.underflows, underflows_at_start);
    EXPECT_EQ(audio_stats.dropped, 0u);
    // Guest frames per host frame at the nominal rate. For example, 32040 / 48000 = 0.6675.
    const double nominal = double(kNominalGuestRate) / c.host_rate;
    // This is the consumed-to-output ratio relative to nominal, so 1.0 means consumption at
    // exactly 32040 Hz.
    const double effective =
        double(audio_stats.consumed - consumed_at_start) / double(output_frames - output_at_start) / nominal;
    EXPECT_GT(effective, 0.995);
    EXPECT_LT(effective, 1.005);
    // The producer is 0.16 % fast: the steering settles above nominal.
    EXPECT_GT(effective, 1.0);
    // The 1e-12 allows for floating-point rounding at the ±0.5 % limits.
    EXPECT_GE(min_ratio / nominal, 0.995 - 1e-12);
    EXPECT_LE(max_ratio / nominal, 1.005 + 1e-12);
    EXPECT_GT(min_fill, 0u);
    EXPECT_LT(max_fill, 4097u);
}

INSTANTIATE_TEST_SUITE_P(Rates, SimulatedPlay,
                         ::testing::Values(PlayCase{48000, 1024, 0}, PlayCase{48000, 1024, 12},
                                           PlayCase{44100, 512, 8}, PlayCase{32040, 2048, 16},
                                           PlayCase{22050, 1024, 4}),
                         [](const ::testing::TestParamInfo<PlayCase>& play) {
                             // Case names come out as, for example, 48000_1024_jitter12. The
                             // jitter is truncated to an integer.
                             return std::to_string(play.param.host_rate) + "_" +
                                    std::to_string(play.param.device_frames) + "_jitter" +
                                    std::to_string(int(play.param.jitter_ms));
                         });

TEST_F(HostAudioTest, TurboFillsTheRingAndDropsTheRest) {
    // 30 guest frames of 534 are produced with no consumer, so everything past a full ring is
    // dropped in one unbroken run.
    for (int frame = 0; frame < 30; frame++) produce_tone(534);
    EXPECT_EQ(dsp_ring_fill(dsp()), kSampleRingFrames);
    EXPECT_EQ(audio_stats.dropped, 30u * 534 - kSampleRingFrames);
    EXPECT_EQ(audio_stats.drop_runs, 1u);
    EXPECT_GT(audio_stats.dropped_audible, 0u);
    EXPECT_EQ(audio_stats.hiwater, kSampleRingFrames);
    // A read between drops ends the current run.
    request(3200);  // the consumer reads: the next drop starts a new run
    for (int frame = 0; frame < 2; frame++) produce_tone(534);
    EXPECT_EQ(audio_stats.drop_runs, 2u);
}

TEST(AudioStats, DropRunsAudibleDropsAndOccupancy) {
    audio_stats_reset();
    audio_stats_sample(1000, 1000, false, 10);
    // Together with the next two drops, these show a dropped frame counts as audible when either
    // channel's magnitude exceeds 256. (256, -256) is quiet, while -257 and 300 are audible.
    audio_stats_sample(256, -256, true, 8192);   // quiet drop
    audio_stats_sample(-257, 0, true, 8192);     // audible drop, same run
    // A frame that is kept ends the drop run, so the next drop opens run 2.
    audio_stats_sample(0, 0, false, 8190);
    audio_stats_sample(0, 300, true, 8192);      // a new run
    const AudioStats& s = audio_stats;
    EXPECT_EQ(s.produced, 5u);
    EXPECT_EQ(s.prod_cpu, 5u);
    EXPECT_EQ(s.prod_audio, 0u);
    EXPECT_EQ(s.dropped, 3u);
    EXPECT_EQ(s.dropped_audible, 2u);
    EXPECT_EQ(s.drop_runs, 2u);
    // occupancy keeps the last fill reported and hiwater the largest, both 8192 here.
    EXPECT_EQ(s.occupancy, 8192u);
    EXPECT_EQ(s.hiwater, 8192u);
    // A very long run counts again.
    for (int i = 0; i < 16384; i++) audio_stats_sample(0, 0, true, 8192);
    EXPECT_EQ(s.drop_runs, 3u);
}

TEST(AudioStats, ReportHeaderAndLine) {
    // Every field gets a distinct value, so the line proves the column order matches the header.
    AudioStats s{};
    s.produced = 1;
    s.consumed = 2;
    s.dropped = 3;
    s.dropped_audible = 4;
    s.drop_runs = 5;
    s.underflows = 6;
    s.consume_calls = 7;
    s.occupancy = 8;
    s.hiwater = 9;
    s.prod_cpu = 10;
    s.prod_audio = 11;
    s.missing_frames = 12;
    s.priming = 13;
    char* text = nullptr;
    size_t size = 0;
    // open_memstream is POSIX. text and size become valid after fclose, and the buffer is released
    // with free.
    FILE* out = open_memstream(&text, &size);
    audio_stats_write_header(out);
    // The timestamp lies beyond 32 bits and is printed in full.
    audio_stats_write_line(out, 123456789012ull, s);
    std::fclose(out);
    EXPECT_STREQ(text,
                 "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy "
                 "hiwater prod_cpu prod_audio missing_frames priming\n"
                 "123456789012 1 2 3 4 5 6 7 8 9 10 11 12 13\n");
    std::free(text);
}

std::string temp_path(const char* name) {
    // The process id keeps parallel test runs from sharing a file.
    return std::string(CORVANE_BUILD_DIR) + "/host_audio_" + name + "_" + std::to_string(getpid());
}

TEST(WavWriter, HeaderDescribesTheSamples) {
    const std::string path = temp_path("wav");
    WavWriter wav;
    ASSERT_TRUE(wav_open(wav, path.c_str(), 32040, 2));
    const int16_t samples[] = {1, -1, 0x1234, -32768, 32767, 0};
    // Two frames and then one go out, three stereo frames in all.
    wav_write(wav, samples, 2);
    wav_write(wav, samples + 4, 1);
    ASSERT_TRUE(wav_close(wav));
    const std::string bytes = read_whole_file(path);
    // The RIFF size 48 is the 56-byte file minus 8. The data size 12 is 3 frames × 2 channels × 2
    // bytes, and the byte rate is 32040 × 4.
    const unsigned char expected[] = {
        'R', 'I', 'F', 'F', 48, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 2, 0,                  // PCM, stereo
        0x28, 0x7D, 0, 0, 0xA0, 0xF4, 1, 0,       // 32040 Hz, 128160 bytes per second
        4, 0, 16, 0, 'd', 'a', 't', 'a', 12, 0, 0, 0,
        1, 0, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 0, 0};
    ASSERT_EQ(bytes.size(), sizeof expected);
    EXPECT_EQ(0, std::memcmp(bytes.data(), expected, sizeof expected));
    std::remove(path.c_str());

    // An unopenable path makes wav_open return false.
    EXPECT_FALSE(wav_open(wav, "/nonexistent/dir/out.wav", 32040, 2));
}

TEST(WavWriter, DrainsTheRing) {
    auto dsp = std::make_unique<SDsp>();
    dsp->ring_read = dsp->ring_write = 8190;  // across the wrap
    for (int i = 0; i < 5; i++) dsp->ring[dsp->ring_write++ & (kSampleRingFrames - 1)] = {int16_t(i), int16_t(-i)};
    const std::string path = temp_path("ring");
    WavWriter wav;
    ASSERT_TRUE(wav_open(wav, path.c_str(), 32040, 2));
    // Writing the ring consumes all its unread frames, leaving the fill at 0.
    wav_write_ring(wav, *dsp);
    EXPECT_EQ(dsp_ring_fill(*dsp), 0u);
    EXPECT_EQ(wav.frames, 5u);
    ASSERT_TRUE(wav_close(wav));
    const std::string bytes = read_whole_file(path);
    // A 44-byte header plus 5 frames × 4 bytes.
    ASSERT_EQ(bytes.size(), 44u + 20);
    // Frame 4 starts 16 bytes into the data. Its left low byte is 4, and its right value -4 has
    // the low byte 0xFC.
    EXPECT_EQ(bytes[44 + 16], 4);
    EXPECT_EQ(uint8_t(bytes[44 + 18]), 0xFC);  // -4
    std::remove(path.c_str());
}

// APU RAM and S-DSP register traces dump everything once, then changes;
// the output trace writes what the ring received since the previous frame.
TEST(AudioTraces, DumpThenChangesAndTheRawOutput) {
    Apu* apu = apu_create();
    auto traces = std::make_unique<AudioTraces>();
    const std::string ram_path = temp_path("apuram"), reg_path = temp_path("dspreg"), out_path = temp_path("dspout");
    // The trace holds c_str pointers, so the path strings must outlive every trace call.
    traces->apuram_path = ram_path.c_str();
    traces->dspreg_path = reg_path.c_str();
    traces->dspout_path = out_path.c_str();
    apu->ram[0x1234] = 0x56;
    SDsp& dsp = apu->dsp;
    dsp.ring[dsp.ring_write++ & (kSampleRingFrames - 1)] = {7, 7};  // before the first frame: not written
    audio_traces_frame(*traces, *apu);
    apu->ram[0x1234] = 0x57;
    apu->ram[0xFFFF] = 1;
    dsp.regs[0x4C] = 0x80;
    dsp.ring[dsp.ring_write++ & (kSampleRingFrames - 1)] = {0x102, -2};
    dsp.ring[dsp.ring_write++ & (kSampleRingFrames - 1)] = {3, -3};
    audio_traces_frame(*traces, *apu);
    audio_traces_frame(*traces, *apu);  // nothing changed
    audio_traces_close(*traces);

    const std::string ram = read_whole_file(ram_path);
    // 65536 lines for the first full dump of RAM, plus the two changed bytes in frame 2.
    EXPECT_EQ(std::count(ram.begin(), ram.end(), '\n'), 65536 + 2);
    EXPECT_NE(ram.find("{\"f\":1,\"adr\":\"0x00000\",\"old\":\"0x00\",\"val\":\"0x00\"}\n"), std::string::npos);
    EXPECT_NE(ram.find("{\"f\":1,\"adr\":\"0x01234\",\"old\":\"0x00\",\"val\":\"0x56\"}\n"), std::string::npos);
    const std::string changes = "{\"f\":2,\"adr\":\"0x01234\",\"old\":\"0x56\",\"val\":\"0x57\"}\n"
                                "{\"f\":2,\"adr\":\"0x0ffff\",\"old\":\"0x00\",\"val\":\"0x01\"}\n";
    EXPECT_EQ(ram.substr(ram.size() - changes.size()), changes);
    const std::string reg = read_whole_file(reg_path);
    // 128 register lines in the first dump, plus the one change.
    EXPECT_EQ(std::count(reg.begin(), reg.end(), '\n'), 128 + 1);
    EXPECT_NE(reg.find("{\"f\":2,\"adr\":\"0x0004c\",\"old\":\"0x00\",\"val\":\"0x80\"}\n"), std::string::npos);
    const std::string out = read_whole_file(out_path);
    // Only the two frames added before the second call appear, as little-endian 16-bit pairs. For
    // example, 0x102 becomes 02 01 and -2 becomes FE FF.
    EXPECT_EQ(out, std::string("\x02\x01\xFE\xFF\x03\x00\xFD\xFF", 8));
    for (const std::string& path : {ram_path, reg_path, out_path}) std::remove(path.c_str());
    apu_destroy(apu);
}

TEST(AudioTraces, AFailedOpenTurnsTheTraceOff) {
    Apu* apu = apu_create();
    auto traces = std::make_unique<AudioTraces>();
    traces->apuram_path = "/nonexistent/dir/apuram.jsonl";
    traces->dspout_path = "/nonexistent/dir/dspout.raw";
    // Two calls show that a failed open is not retried and leaves the file pointer null.
    // dspreg_path stays unset here.
    audio_traces_frame(*traces, *apu);
    audio_traces_frame(*traces, *apu);
    EXPECT_TRUE(traces->apuram.failed);
    EXPECT_TRUE(traces->dspout_failed);
    EXPECT_EQ(traces->apuram.file, nullptr);
    apu_destroy(apu);
}

bool logged(const std::string& line) {
    // Breadcrumbs are copied out on each call and matched exactly. The total count is not used.
    static HostLogEntry entries[kHostLogEntries];
    uint32_t total = 0;
    const int count = host_log_breadcrumbs(entries, &total);
    for (int i = 0; i < count; i++)
        if (line == entries[i].msg) return true;
    return false;
}

bool logged_prefix(const std::string& prefix) {
    static HostLogEntry entries[kHostLogEntries];
    uint32_t total = 0;
    const int count = host_log_breadcrumbs(entries, &total);
    for (int i = 0; i < count; i++)
        if (std::strncmp(entries[i].msg, prefix.c_str(), prefix.size()) == 0) return true;
    return false;
}

TEST(AudioDevice, OpensTheDefaultDeviceUnderTheDummyDriver) {
    // The drivers must be chosen before sdl_startup. The final 1 overwrites any value already in
    // the environment.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(sdl_startup()) << sdl_last_error();
    settings_restore_defaults(g_settings);
    g_settings.enable_audio = 1;
    g_settings.audio_freq = 48000;
    g_settings.audio_samples = 4096;
    g_settings.volume = 50;
    ASSERT_TRUE(audio_open());
    EXPECT_TRUE(audio_is_open());
    EXPECT_EQ(host_audio.host_rate, 48000);
    EXPECT_EQ(host_audio.frames_per_block, 800);
    // 50 % gives 50 × 128 / 100 = 64.
    EXPECT_EQ(host_audio.volume_gain, 64);
    EXPECT_TRUE(logged_prefix("audio outputs: "));
    EXPECT_TRUE(logged("audio device opened: freq=48000 (want 48000) ch=2 samples=4096 frames_per_block=800"));
    audio_set_paused(true);
    audio_set_paused(false);
    // A flush drops playback back to waiting for the ring.
    audio_flush();
    EXPECT_FALSE(host_audio.started);
    audio_close();
    EXPECT_FALSE(audio_is_open());
    // Closing releases the rendered block.
    EXPECT_TRUE(host_audio.block.empty());

    g_settings.enable_audio = 0;
    // With audio disabled, open still reports success but leaves no device open.
    EXPECT_TRUE(audio_open());
    EXPECT_FALSE(audio_is_open());
    EXPECT_TRUE(logged("audio disabled in config"));
    sdl_shutdown();
    // host_audio is global, so it is restored to the 48000 Hz setup the fixture tests assume.
    host_audio_configure(48000);
}

}  // namespace
