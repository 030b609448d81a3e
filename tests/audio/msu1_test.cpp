// The MSU-1: how CORVANE_MSU1 names a pack, the register file, the data port,
// track selection with its status bits, the track mixer (resampling, volume,
// repeat and loop points), run-ahead's speculative frames, and the block
// producer adding the track on top of the S-DSP output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/stream_capture.h"
#include "audio/apu_sync.h"
#include "audio/dsp.h"
#include "audio/host_audio.h"
#include "audio/msu1.h"

namespace {

// A track file: the optional "MSU1" header with its loop point, then frames.
void write_track(const std::string& path, const std::vector<StereoFrame>& frames, const uint32_t* loop_point) {
    // ASSERT_NE in a void helper only returns from write_track, so the calling test keeps running
    // after a failed open, though it is marked failed.
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    if (loop_point) {
        // The loop point follows the four tag bytes, least significant byte first: a loop point of
        // 1000 (0x3E8) is written as E8 03 00 00.
        const uint8_t header[8] = {'M', 'S', 'U', '1', uint8_t(*loop_point), uint8_t(*loop_point >> 8),
                                   uint8_t(*loop_point >> 16), uint8_t(*loop_point >> 24)};
        fwrite(header, 1, sizeof header, file);
    }
    // The frames are written in their in-memory layout, left then right, with no padding; the
    // tests count 4 bytes per frame when they turn file offsets into frames.
    fwrite(frames.data(), sizeof(StereoFrame), frames.size(), file);
    fclose(file);
}

// Frame i holds (i, -i): every output sample tells which source frame it came from.
std::vector<StereoFrame> ramp(int count) {
    std::vector<StereoFrame> frames(static_cast<size_t>(count));
    // The counts used here stay far below 32768, so every left value is distinct and each right
    // value is its exact negation.
    for (int i = 0; i < count; i++) frames[size_t(i)] = {int16_t(i), int16_t(-i)};
    return frames;
}

// Initialises the MSU-1 with CORVANE_MSU1 = `value` (null: unset); stdout is kept.
std::string init_with(const char* value, const char* rom_path = nullptr) {
    // The variable is set before msu1_init reads it and removed right after, so no later test
    // inherits it; the ROM path is given only after init.
    if (value)
        setenv("CORVANE_MSU1", value, 1);
    else
        unsetenv("CORVANE_MSU1");
    // The capture covers both msu1_init and msu1_set_rom_path, so the returned text holds the
    // lines printed by either call.
    StreamCapture capture;
    msu1_init();
    msu1_set_rom_path(rom_path);
    unsetenv("CORVANE_MSU1");
    return capture.out();
}

uint8_t reg(uint16_t address) { return msu1_read(address); }
void set(uint16_t address, uint8_t value) { msu1_write(address, value); }
// The low byte goes to $2004 first and the high byte to $2005 last; with 261 this is 0x05 then
// 0x01.
void select_track(int n) {
    set(0x2004, uint8_t(n));
    set(0x2005, uint8_t(n >> 8));
}

// Mixes `frames` host frames onto silence at `rate`; left and right interleaved.
std::vector<int16_t> mix(int frames, int rate) {
    // The block starts at zero because msu1_mix adds onto what the block holds, so the result is
    // the track alone.
    std::vector<int16_t> block(size_t(frames) * 2, 0);
    // Every direct msu1_mix call in these tests runs between audio_lock and audio_unlock.
    audio_lock();
    msu1_mix(block.data(), frames, rate);
    audio_unlock();
    return block;
}

// Track files are named base() plus "-N.pcm" and the data file base() plus ".msu"; TearDown
// re-initialises with the variable unset, so the MSU-1 is inactive again after each test.
class Msu1Test : public ::testing::Test {
protected:
    TempDir dir_;
    void TearDown() override { init_with(nullptr); }
    std::string base() const { return dir_ / "pack"; }
    void use_pack() { init_with(base().c_str()); }
};

TEST_F(Msu1Test, TheVariableNamesThePackBase) {
    // Each row gives a variable value, a ROM path, whether the MSU-1 ends up active, the expected
    // base and the exact printed line. Unset, empty, "0", "off" and "FALSE" disable it; "Auto",
    // "1", "TRUE" and "on" take the base from the ROM path by dropping its extension
    // ("/games/old.dumps/rom.sfc" gives "/games/old.dumps/rom", while a dot in a directory name is
    // left alone). "on" with an empty ROM path prints the line but stays inactive. Any other value
    // is the base itself, with a ".MSU" suffix removed.
    const struct {
        const char* value;
        const char* rom;
        bool active;
        std::string base, line;
    } cases[] = {
        {nullptr, "/games/rom.sfc", false, "", ""},
        {"", "/games/rom.sfc", false, "", ""},
        {"0", "/games/rom.sfc", false, "", ""},
        {"off", "/games/rom.sfc", false, "", ""},
        {"FALSE", "/games/rom.sfc", false, "", ""},
        {"Auto", "/games/old.dumps/rom.sfc", true, "/games/old.dumps/rom",
         "[MSU-1] enabled: base='(awaiting ROM path)'\n"},
        {"1", "/games/old.dumps/rom", true, "/games/old.dumps/rom", "[MSU-1] enabled: base='(awaiting ROM path)'\n"},
        {"TRUE", "C:\\roms\\game.sfc", true, "C:\\roms\\game", "[MSU-1] enabled: base='(awaiting ROM path)'\n"},
        {"on", "", false, "", "[MSU-1] enabled: base='(awaiting ROM path)'\n"},
        {"/packs/music", "/games/rom.sfc", true, "/packs/music", "[MSU-1] enabled: base='/packs/music'\n"},
        {"/packs/music.MSU", "/games/rom.sfc", true, "/packs/music", "[MSU-1] enabled: base='/packs/music'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(init_with(c.value, c.rom), c.line);
        EXPECT_EQ(msu1_active(), c.active);
        // The base is only compared when the row expects the MSU-1 to be active.
        if (c.active) {
            EXPECT_EQ(msu1.pack_base, c.base);
        }
    }
    // The base is kept to 1023 characters.
    init_with(std::string(2000, 'a').c_str());
    // A 2000-character value is cut to kMsu1PackBaseMax characters rather than refused.
    EXPECT_EQ(msu1.pack_base.size(), kMsu1PackBaseMax);
}

TEST_F(Msu1Test, AFolderGivesTheMostCommonTrackPrefix) {
    // Only "song-1.pcm" and "song-2.PCM" share a prefix with a number: the extension is matched
    // regardless of case, "track-" has no number, "x1" has no dash before its number, ".wav" is
    // not a track, and "intro" has a single track. So "song" wins with 2.
    for (const char* name : {"song-1.pcm", "song-2.PCM", "intro-1.pcm", "track-.pcm", "x1.pcm", "song-3.wav"})
        write_text(dir_ / name, "");
    // The trailing "//" must not end up in the detected base.
    const std::string out = init_with((dir_.path() + "//").c_str());
    EXPECT_EQ(msu1.pack_base, dir_ / "song");
    // The detection line is printed before the enabled line, and both come from the same init.
    EXPECT_EQ(out, "[MSU-1] pack base auto-detected: " + (dir_ / "song") + " (2 tracks)\n" +
                       "[MSU-1] enabled: base='" + (dir_ / "song") + "'\n");
    // A folder without tracks is taken as the base itself.
    TempDir empty;
    EXPECT_EQ(init_with(empty.path().c_str()), "[MSU-1] enabled: base='" + empty.path() + "'\n");
}

TEST_F(Msu1Test, RegisterTable) {
    write_track(base() + "-261.pcm", ramp(16), nullptr);
    use_pack();
    const std::string id = "S-MSU1";
    // Registers $2002 to $2007 read back the six characters of "S-MSU1" in order.
    for (int i = 0; i < 6; i++) EXPECT_EQ(reg(uint16_t(0x2002 + i)), uint8_t(id[size_t(i)]));
    EXPECT_EQ(reg(0x2000), 0x01) << "idle after initialisation";
    // 0xA000 modulo 8 is 0, so it reads the same status register as $2000.
    EXPECT_EQ(reg(0xA000), 0x01) << "the address is taken modulo 8";

    // Only track 261 exists in this pack, so track 5 sets the missing bit 0x08 on top of the idle
    // 0x01.
    select_track(5);
    EXPECT_EQ(reg(0x2000), 0x09) << "track 5 is missing";
    set(0x2007, 0x03);
    // Control bit 0 maps to status bit 0x10 and control bit 1 to 0x20. Here only 0x20 appears
    // because the selected track is missing.
    EXPECT_EQ(reg(0x2000), 0x29) << "no play without a track; repeat is kept";

    set(0x2004, 0x05);
    set(0x2005, 0x01);  // track 261
    // Writing the high byte completes the selection of 261 (0x0105), which exists, so 0x08 drops
    // while 0x20 is kept.
    EXPECT_EQ(reg(0x2000), 0x21) << "selecting clears missing; repeat stays until the next control write";
    set(0x2007, 0x01);
    EXPECT_EQ(reg(0x2000), 0x11);
    set(0x2007, 0xFF);
    // 0xFF sets both play and repeat, giving 0x01 | 0x10 | 0x20 = 0x31.
    EXPECT_EQ(reg(0x2000), 0x31) << "bits 2 and up are ignored";
    set(0x2007, 0x00);
    EXPECT_EQ(reg(0x2000), 0x01);
    set(0x2006, 0x40);
    // $2006 is stored unchanged as the volume.
    EXPECT_EQ(msu1.regs.volume, 0x40);

    init_with(nullptr);
    EXPECT_FALSE(msu1_active());
    // Once inactive, even the identification bytes read 0.
    EXPECT_EQ(reg(0x2002), 0) << "inactive: nothing answers";
}

TEST_F(Msu1Test, TheDataPortReadsTheFileAfterAnySeek) {
    std::string data(70000, '\0');
    // Byte i is i*7 + i/256 truncated to 8 bits. The i/256 term keeps blocks 256 bytes apart from
    // repeating the same values, so a wrong seek shows up as a mismatch.
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7 + i / 256);
    write_text(base() + ".msu", data);
    use_pack();
    auto seek = [](uint32_t offset) {
        // The offset is written least significant byte first to $2000..$2003, so the $2003 write,
        // which moves the port, comes last.
        for (int i = 0; i < 4; i++) set(uint16_t(0x2000 + i), uint8_t(offset >> (8 * i)));
    };
    // Right after init the port stands at offset 0.
    EXPECT_EQ(reg(0x2001), uint8_t(data[0])) << "reads start at the beginning";
    EXPECT_EQ(reg(0x2001), uint8_t(data[1]));
    // The offsets cross the 64 KiB boundary, go back to the start, and run past the end. At 69990
    // only 10 of the 12 reads are inside 70000 bytes, and 0x1FFFF and 0x01000000 lie wholly past
    // the end.
    for (uint32_t offset : {0x10000u, 3u, 69990u, 0x1FFFFu, 0x0u, 0x01000000u}) {
        SCOPED_TRACE(offset);
        seek(offset);
        for (uint32_t i = 0; i < 12; i++) {
            // Reads past the end of the file give 0.
            const uint8_t expected = offset + i < data.size() ? uint8_t(data[offset + i]) : 0;
            EXPECT_EQ(reg(0x2001), expected) << "byte " << i;
        }
    }
    // The latches alone do not move the port: only the write of $2003 does.
    seek(100);
    set(0x2000, 0x00);
    // Writing $2000 alone leaves the port at offset 100.
    EXPECT_EQ(reg(0x2001), uint8_t(data[100]));

    // Without a data file the port reads 0, seeks included.
    TempDir other;
    // This base has no ".msu" file, so the port has nothing to read.
    init_with((other / "none").c_str());
    seek(5);
    EXPECT_EQ(reg(0x2001), 0);
    EXPECT_EQ(reg(0x2001), 0);
}

TEST_F(Msu1Test, FilesUnderOtherSpellingsAreTheOnesOpened) {
    // A folder pack with zero-padded numbers and upper-case extensions.
    write_track(dir_ / "Game-01.PCM", ramp(100), nullptr);
    write_track(dir_ / "Game-002.pcm", ramp(100), nullptr);
    write_text(dir_ / "Game.MSU", "xyz");
    // The folder is given directly, so its most common track prefix, "Game", becomes the base.
    init_with(dir_.path().c_str());
    ASSERT_EQ(msu1.pack_base, dir_ / "Game");
    for (int track : {1, 2}) {
        select_track(track);
        // "Game-01.PCM" and "Game-002.pcm" are both found as tracks 1 and 2 despite the padding
        // and the letter case, so the missing bit stays clear.
        EXPECT_EQ(reg(0x2000), 0x01) << "track " << track;
    }
    select_track(3);
    EXPECT_EQ(reg(0x2000), 0x09);
    // The data file "Game.MSU" is opened under its upper-case extension, and reads still work
    // while track 3 is missing.
    EXPECT_EQ(reg(0x2001), 'x');
    EXPECT_EQ(reg(0x2001), 'y');
}

TEST_F(Msu1Test, AtTheTrackRateTheOutputIsTheTrackForAnyBlockSizes) {
    write_track(base() + "-1.pcm", ramp(3000), nullptr);
    use_pack();
    select_track(1);
    set(0x2007, 0x01);
    std::vector<int16_t> heard;
    // The block sizes add up to 1 + 7 + 735 + 2 + 100 + 1024 + 33 = 1902 frames.
    for (int frames : {1, 7, 735, 2, 100, 1024, 33}) {
        // At kMsu1SampleRate each host frame takes exactly one track frame.
        const std::vector<int16_t> block = mix(frames, kMsu1SampleRate);
        heard.insert(heard.end(), block.begin(), block.end());
    }
    ASSERT_EQ(heard.size(), 2u * 1902);
    for (size_t i = 0; i < heard.size() / 2; i++) {
        // Frame i of the concatenated output must be source frame i, so no block boundary may drop
        // or repeat a frame.
        ASSERT_EQ(heard[2 * i], int16_t(i)) << "frame " << i;
        ASSERT_EQ(heard[2 * i + 1], int16_t(-int(i))) << "frame " << i;
    }
}

TEST_F(Msu1Test, At48kHzEightHundredFramesConsume735) {
    write_track(base() + "-1.pcm", ramp(3000), nullptr);
    use_pack();
    select_track(1);
    set(0x2007, 0x01);
    for (int block = 0; block < 3; block++) {
        const std::vector<int16_t> out = mix(800, 48000);
        for (int i = 0; i < 800; i++)
            ASSERT_EQ(out[2 * size_t(i)], int16_t(block * 735 + int(i * 0.91875))) << "block " << block << " frame " << i;
        // Bytes read past the header, divided by 4, give the frames taken from the file;
        // carried_count are frames read but not yet played.
        const long read = (ftell(msu1.track) - long(msu1.data_start)) / 4;
        // After block b exactly (b + 1) * 735 frames have been played.
        EXPECT_EQ(read - msu1.carried_count, (block + 1) * 735);
        // 800 * 0.91875 is exactly 735, so no fraction is carried into the next block.
        EXPECT_DOUBLE_EQ(msu1.source_position, 0.0);
    }
}

TEST_F(Msu1Test, RepeatResumesAtTheLoopPointSampleExactly) {
    const uint32_t loop = 1000;
    write_track(base() + "-1.pcm", ramp(1500), &loop);
    use_pack();
    select_track(1);
    set(0x2007, 0x03);
    std::vector<int16_t> heard;
    for (int block = 0; block < 4; block++) {
        const std::vector<int16_t> out = mix(735, kMsu1SampleRate);
        heard.insert(heard.end(), out.begin(), out.end());
    }
    for (size_t i = 0; i < heard.size() / 2; i++) {
        // Frames 0..1499 play once, then 1000..1499 repeat with a period of 500; frame 2100, for
        // example, expects 1000 + 600 % 500 = 1100.
        const size_t expected = i < 1500 ? i : 1000 + (i - 1500) % 500;
        ASSERT_EQ(heard[2 * i], int16_t(expected)) << "frame " << i;
    }
    EXPECT_EQ(reg(0x2000), 0x31) << "still playing";

    // Without repeat the block is completed with silence and playing clears.
    select_track(1);
    set(0x2007, 0x01);
    // Selecting track 1 again restarts it from its first frame, so two blocks play frames 0..1469.
    mix(735, kMsu1SampleRate);
    mix(735, kMsu1SampleRate);
    const std::vector<int16_t> last = mix(735, kMsu1SampleRate);
    // In the third block, frame 29 is 1470 + 29 = 1499, the last frame of the track, and from
    // frame 30 on the block is silence.
    EXPECT_EQ(last[2 * 29], 1499);
    EXPECT_EQ(last[2 * 30], 0);
    EXPECT_EQ(last[2 * 734 + 1], 0);
    // The end of a track without repeat clears the playing bit, leaving the idle 0x01.
    EXPECT_EQ(reg(0x2000), 0x01);
    EXPECT_EQ(mix(10, kMsu1SampleRate), std::vector<int16_t>(20, 0)) << "a stopped track adds nothing";
}

TEST_F(Msu1Test, ALoopShorterThanABlockKeepsLooping) {
    const uint32_t loop = 95;
    write_track(base() + "-1.pcm", ramp(100), &loop);
    use_pack();
    select_track(1);
    set(0x2007, 0x03);
    for (int block = 0; block < 3; block++) {
        const std::vector<int16_t> out = mix(735, kMsu1SampleRate);
        for (size_t i = 0; i < 735; i++) {
            const size_t n = size_t(block) * 735 + i;
            // Frame n is n below 100, then 95 + (n - 100) % 5; frame 102, for example, expects 97.
            // A 5-frame loop wraps about 147 times inside each block.
            ASSERT_EQ(out[2 * i], int16_t(n < 100 ? n : 95 + (n - 100) % 5)) << "frame " << n;
        }
    }
    EXPECT_EQ(reg(0x2000), 0x31);

    // A loop point at or past the end gives no frames: the track stops.
    const uint32_t beyond = 100;
    // The file is written while the pack is active; track 2 is opened only when selected.
    write_track(base() + "-2.pcm", ramp(100), &beyond);
    select_track(2);
    set(0x2007, 0x03);
    const std::vector<int16_t> out = mix(735, kMsu1SampleRate);
    EXPECT_EQ(out[2 * 99], 99);
    EXPECT_EQ(out[2 * 100], 0);
    // Playing clears but repeat stays set, giving 0x21.
    EXPECT_EQ(reg(0x2000), 0x21);
}

TEST_F(Msu1Test, VolumeScalesAndZeroIsSilentWhileTheTrackAdvances) {
    write_track(base() + "-1.pcm", std::vector<StereoFrame>(2000, StereoFrame{30000, -30000}), nullptr);
    use_pack();
    select_track(1);
    set(0x2007, 0x01);
    set(0x2006, 0);
    // At volume 0 the block is silent.
    EXPECT_EQ(mix(735, kMsu1SampleRate), std::vector<int16_t>(2 * 735, 0));
    // Even at volume 0 the track still advanced 735 frames.
    EXPECT_EQ((ftell(msu1.track) - long(msu1.data_start)) / 4 - msu1.carried_count, 735);
    set(0x2006, 128);
    std::vector<int16_t> out = mix(4, kMsu1SampleRate);
    // The volume scales by value/255 with integer truncation: 128 * 30000 / 255 = 15058.
    EXPECT_EQ(out[0], 128 * 30000 / 255);
    EXPECT_EQ(out[1], -(128 * 30000 / 255));

    // The track is added to what the block holds, clamped.
    set(0x2006, 255);
    std::vector<int16_t> block = {10000, -10000, -100, 100};
    audio_lock();
    msu1_mix(block.data(), 2, kMsu1SampleRate);
    audio_unlock();
    // At volume 255 the track adds exactly ±30000. 10000 + 30000 clamps to 32767, -10000 - 30000
    // clamps to -32768, and -100 + 30000 gives 29900.
    EXPECT_EQ(block, (std::vector<int16_t>{32767, -32768, 29900, -29900}));
}

TEST_F(Msu1Test, SpeculativeFramesChangeNothingTheRollbackCannotUndo) {
    std::string data(256, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i);
    write_text(base() + ".msu", data);
    write_track(base() + "-1.pcm", ramp(3000), nullptr);
    write_track(base() + "-2.pcm", ramp(3000), nullptr);
    use_pack();
    select_track(1);
    set(0x2007, 0x01);
    EXPECT_EQ(reg(0x2001), 0);
    // Two real reads leave the port at offset 2.
    EXPECT_EQ(reg(0x2001), 1);

    // The second pass checks that the first pass's speculative changes were dropped.
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        audio_lock();
        msu1_set_speculative(true);
        audio_unlock();
        // The speculative frames start from the real state: the port still stands at offset 2.
        EXPECT_EQ(reg(0x2001), 2) << "speculative frames see the port where the real frames left it";
        set(0x2003, 0);  // seek to 0
        EXPECT_EQ(reg(0x2001), 0);
        select_track(2);
        // Track 2 exists and play was not written, so the speculative status is idle 0x01.
        EXPECT_EQ(reg(0x2000), 0x01) << "they see their own selection";
        select_track(7);
        EXPECT_EQ(reg(0x2000), 0x09);
        set(0x2007, 0x00);
        set(0x2006, 0);
        audio_lock();
        // Leaving speculative mode discards every register and port change made since it was
        // entered.
        msu1_set_speculative(false);
        audio_unlock();
    }
    EXPECT_EQ(reg(0x2001), 2) << "the rollback finds the port where it was";
    // 0x11: track 1 is still playing without repeat, as the real frames set it.
    EXPECT_EQ(reg(0x2000), 0x11) << "track 1 still plays";
    // 255 is the volume left by init; only speculative frames wrote $2006.
    EXPECT_EQ(msu1.regs.volume, 255);
    // Track 1 starts at its first frame at full volume, so nothing was mixed while speculative.
    EXPECT_EQ(mix(3, kMsu1SampleRate), (std::vector<int16_t>{0, 0, 1, -1, 2, -2}));
}

TEST_F(Msu1Test, TheBlockProducerAddsTheTrackToTheSDspOutput) {
    write_track(base() + "-1.pcm", std::vector<StereoFrame>(4000, StereoFrame{1000, -2000}), nullptr);
    use_pack();
    select_track(1);
    set(0x2007, 0x01);
    static SDsp dsp{};
    // Every ring frame holds 300, and ring_write at kSampleRingFrames with ring_read at 0 makes
    // the whole ring readable.
    for (uint32_t i = 0; i < kSampleRingFrames; i++) dsp.ring[i] = {300, 300};
    dsp.ring_write = kSampleRingFrames;
    dsp.ring_read = 0;
    host_audio.source = &dsp;
    std::vector<int16_t> block(2 * 735);
    audio_fill(block.data(), 735, 2);
    // host_audio.source is cleared after the fill, so it does not keep pointing at this test's
    // DSP.
    host_audio.source = nullptr;
    // The resampler's first frames may ramp; later ones carry both sources.
    EXPECT_EQ(block[2 * 700], 1300);
    EXPECT_EQ(block[2 * 700 + 1], -1700);
}

}  // namespace
