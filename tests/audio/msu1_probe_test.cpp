// The MSU-1 probe cartridge (tests/asm/msu1_probe.s) over a pack the test
// writes: the cartridge's own log in work RAM, and the real program's audio
// captured through SDL's disk driver, where the track's 1 kHz tone sits over
// the S-DSP's 375 Hz sine until the cartridge stops the track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "app/stream_capture.h"
#include "audio/dsp.h"
#include "audio/msu1.h"
#include "guest/scheduler.h"
#include "host/program_runner.h"
#include "machine/machine.h"
#include "mods/rom_digest.h"
#include "persist/state_fixture.h"

namespace {

const std::string kProbe = CORVANE_ASM_DIR "/msu1_probe.sfc";
constexpr uint32_t kDataOffset = 0x012345;
constexpr int kTrackLevel = 8000;
constexpr int kStopAfterFrames = 150;

uint8_t data_byte(uint32_t offset) { return uint8_t(offset * 13 + (offset >> 8)); }

// The pack: the data file with a pattern, track 1 a looping 1 kHz tone of one
// second (a whole number of periods), no track 2.
void write_pack(const std::string& base) {
    std::string data(kDataOffset + 64, '\0');
    for (uint32_t i = 0; i < data.size(); i++) data[i] = char(data_byte(i));
    write_text(base + ".msu", data);
    std::string track = std::string("MSU1") + std::string(4, '\0');
    for (int i = 0; i < kMsu1SampleRate; i++) {
        const int16_t s = int16_t(std::lround(kTrackLevel * std::sin(2 * std::numbers::pi * 1000.0 * i / kMsu1SampleRate)));
        for (int channel = 0; channel < 2; channel++) {
            track += char(uint16_t(s) & 0xFF);
            track += char(uint16_t(s) >> 8);
        }
    }
    write_text(base + "-1.pcm", track);
}

TEST(Msu1Probe, TheCartridgeLogsWhatItSees) {
    TempDir dir;
    write_pack(dir / "probe");
    setenv("CORVANE_MSU1", (dir / "probe").c_str(), 1);
    StreamCapture quiet;
    msu1_init();
    unsetenv("CORVANE_MSU1");
    std::vector<uint8_t> rom = read_bytes(kProbe);
    ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
    for (int frame = 0; frame < 20; frame++) run_guest_frame(0);
    quiet.finish();

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&main_wram[0x10]), 6), "S-MSU1");
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(main_wram[0x18 + i], data_byte(kDataOffset + i)) << "data byte " << i;
    EXPECT_EQ(main_wram[0x20], 0x09) << "track 2 is missing";
    EXPECT_EQ(main_wram[0x21], 0x01) << "track 1 is there";
    EXPECT_EQ(main_wram[0x22], 0x31) << "playing with repeat";
    EXPECT_TRUE(msu1.regs.playing);
    EXPECT_EQ(main_wram[0x24], 0);

    for (int frame = 0; frame < kStopAfterFrames; frame++) run_guest_frame(0);
    EXPECT_EQ(main_wram[0x24], 1);
    EXPECT_EQ(main_wram[0x23], 0x01) << "stopped, repeat off";
    EXPECT_FALSE(msu1.regs.playing);
    msu1_init();
}

// Amplitude of the `hz` component of `count` left samples from `start`,
// through a Hann window so that neither tone leaks into the other's bin.
double tone_level(const std::vector<int16_t>& left, size_t start, size_t count, int rate, double hz) {
    double re = 0, im = 0, weights = 0;
    for (size_t i = 0; i < count; i++) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(count));
        const double phase = 2 * std::numbers::pi * hz * double(i) / rate;
        re += hann * left[start + i] * std::cos(phase);
        im += hann * left[start + i] * std::sin(phase);
        weights += hann;
    }
    return 2 * std::hypot(re, im) / weights;
}

// The S-DSP's tone: 375 Hz at its own rate, moved by up to 0.5 % by the
// host output's steering, so the strongest level near it counts.
double dsp_tone_level(const std::vector<int16_t>& left, size_t start, size_t count, int rate) {
    double best = 0;
    for (double hz = 372; hz <= 380; hz += 0.25) best = std::max(best, tone_level(left, start, count, rate, hz));
    return best;
}

// An installed mod whose enabled feature supplies `folder` as the probe's MSU-1 pack.
void install_pack_mod(const std::string& mods_root, const std::string& folder) {
    std::string game_id, sha256, error;
    ASSERT_TRUE(mods_identity_from_rom(kProbe, game_id, sha256, error)) << error;
    const std::string package = mods_root + "/packages/probe.music/1.0";
    std::filesystem::create_directories(package);
    write_text(package + "/manifest.toml",
               "format_version = 1\nid = \"probe.music\"\nversion = \"1.0\"\nname = \"Probe music\"\n\n"
               "[[target]]\ngame_id = \"" + game_id + "\"\nrom_sha256 = \"" + sha256 + "\"\n\n"
               "[[feature]]\nid = \"music\"\nname = \"Music\"\ndefault_enabled = true\n\n"
               "[[resource]]\nfeature = \"music\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
               "identity = \"snes.msu1.pack\"\n");
    write_text(mods_root + "/state.toml",
               "format_version = 1\n\n[[package]]\nid = \"probe.music\"\nversion = \"1.0\"\n\n"
               "[[resource]]\npackage_id = \"probe.music\"\nfeature_id = \"music\"\nid = \"pack\"\npath = \"" +
                   folder + "\"\n");
}

TEST(Msu1Probe, TheProgramPlaysTheTrackOverTheSDspUntilTheCartridgeStopsIt) {
    TempDir dir(CORVANE_BUILD_DIR);
    // The player's pack arrives through a mod: a folder whose track prefix
    // the pack detection finds.
    std::filesystem::create_directories(dir / "music");
    write_pack(dir / "music/probe");
    install_pack_mod(dir / "mods/preloaded", dir / "music");
    const std::string config = dir / "config.ini";
    write_text(config, "[Sound]\nAudioFreq = 48000\n");
    const std::string capture = dir / "audio.raw";
    const ProgramRun run = run_program_with_env(
        private_program(dir.path()), {"--config", config, kProbe}, dir.path(),
        {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture},
         {"CORVANE_NO_LAUNCHER", "1"}, {"CORVANE_RUN_FRAMES", "300"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("[MSU-1] pack base auto-detected: " + (dir / "music/probe") + " (1 tracks)\n" +
                           "[MSU-1] enabled: base='" + (dir / "music/probe") + "'\n"),
              std::string::npos)
        << run.out;
    ASSERT_NE(run.err.find("audio device opened: freq=48000"), std::string::npos) << run.err;

    const std::vector<uint8_t> bytes = read_bytes(capture);
    std::vector<int16_t> left;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) left.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
    constexpr size_t kWindow = 9600;  // a fifth of a second
    ASSERT_GE(left.size(), 15 * kWindow) << "about five seconds of audio";
    // A busy machine may starve the S-DSP side of a window here and there
    // (the track is mixed after the output's fade), so the strongest windows count.
    double loudest_track = 0, dsp_with_track = 0;
    size_t last_track_window = 0;
    const size_t windows = left.size() / kWindow;
    for (size_t w = 0; w < windows; w++) {
        const double track = tone_level(left, w * kWindow, kWindow, 48000, 1000);
        loudest_track = std::max(loudest_track, track);
        if (track > 0.9 * kTrackLevel)
            dsp_with_track = std::max(dsp_with_track, dsp_tone_level(left, w * kWindow, kWindow, 48000));
        if (track > 100) last_track_window = w;
    }
    EXPECT_NEAR(loudest_track, kTrackLevel, kTrackLevel * 0.05) << "the track at full volume";
    EXPECT_GT(dsp_with_track, 2000) << "mixed with the S-DSP's sine";
    ASSERT_LT(last_track_window + 3, windows) << "the track stops well before the end";
    // After the stop the S-DSP plays on alone.
    double dsp_alone = 0, track_after = 0;
    for (size_t w = last_track_window + 2; w < windows; w++) {
        dsp_alone = std::max(dsp_alone, dsp_tone_level(left, w * kWindow, kWindow, 48000));
        track_after = std::max(track_after, tone_level(left, w * kWindow, kWindow, 48000, 1000));
    }
    EXPECT_NEAR(dsp_alone, dsp_with_track, dsp_with_track * 0.05);
    EXPECT_LT(track_after, 20);
}

}  // namespace
