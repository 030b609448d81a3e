// Save states across processes: a state written by one run continues in a
// fresh process exactly (trace lines and sound) on the demo, test ROMs and a
// cartridge for each coprocessor; run-ahead leaves the frames that stay as a
// plain run has them; and the program itself keeps its battery save, its
// autosave and a restart's resume state.
#include <algorithm>
#include <string>
#include <vector>

#include "coproc/dsp1_program.h"
#include "coproc/sdd1_compressor.h"
#include "host/program_runner.h"
#include "persist/state_fixture.h"

namespace {

const std::string kHeadless = CORVANE_BUILD_DIR "/corvane-headless";

std::string run_headless(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> argv{kHeadless};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramRun run = run_program(kHeadless, argv, dir);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.err;
}

// The sample data of a WAV file written by the headless tool.
std::vector<uint8_t> wav_samples(const std::string& path) {
    std::vector<uint8_t> bytes = read_bytes(path);
    EXPECT_GE(bytes.size(), 44u) << path;
    return std::vector<uint8_t>(bytes.begin() + std::min<size_t>(44, bytes.size()), bytes.end());
}

std::vector<std::string> lines_from(const std::string& text, size_t first) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return std::vector<std::string>(lines.begin() + std::min(first, lines.size()), lines.end());
}

// A cartridge for the round trip: the ROM (prepared in the test's directory
// when it needs more than its file), how long to run and where to save.
struct Cartridge {
    const char* name;
    std::string (*prepare)(const std::string& dir);
    int frames;
    int save_at;
    bool run_ahead;   // also compare a run at run-ahead depth 2
};

std::string demo(const std::string&) { return demo_rom(); }
std::string spc_smp(const std::string&) { return CORVANE_SHARED_DIR "/testdata/roms/blargg-spc/spc_smp.sfc"; }
std::string cpu_test(const std::string&) { return CORVANE_SHARED_DIR "/testdata/roms/gilyon/cputest.sfc"; }
std::string cx4_test(const std::string&) { return CORVANE_SHARED_DIR "/testdata/roms/cx4/cx4test.sfc"; }
// Redraws its polygon every frame, the GSU and the CPU busy throughout.
std::string gsu_fill(const std::string&) { return CORVANE_SHARED_DIR "/testdata/superfx/GSU8BPP256x128FillPoly.sfc"; }
std::string sa1_test(const std::string&) { return CORVANE_SHARED_DIR "/testdata/roms/sa1/SA1RamProtectionTest.sfc"; }

// The echo cartridge with its firmware beside it, where the program looks for it.
std::string dsp1_echo(const std::string& dir) {
    write_bytes(dir + "/dsp1b.rom", image_of(echo_program(false)));
    const std::string rom = dir + "/dsp1_echo.sfc";
    write_bytes(rom, read_bytes(CORVANE_ASM_DIR "/dsp1_echo.sfc"));
    return rom;
}

// The DMA cartridge with a compressed stream behind its marker.
std::string sdd1_dma(const std::string& dir) {
    std::vector<uint8_t> image = read_bytes(CORVANE_ASM_DIR "/sdd1_dma.sfc");
    std::vector<uint8_t> plain(256);
    for (size_t i = 0; i < plain.size(); i++) plain[i] = uint8_t(i * 7 ^ i >> 3);
    const std::vector<uint8_t> stream = sdd1_test::compress(plain, 0, 2);
    const std::string marker = "SDD1DATA";
    const auto found = std::search(image.begin(), image.end(), marker.begin(), marker.end());
    EXPECT_NE(found, image.end());
    if (found != image.end()) std::copy(stream.begin(), stream.end(), found + long(marker.size()));
    const std::string rom = dir + "/sdd1_dma.sfc";
    write_bytes(rom, image);
    return rom;
}

class FreshProcess : public ::testing::TestWithParam<Cartridge> {
protected:
    TempDir dir_;
};

// Run the cartridge saving part-way; a fresh process loads that state and
// runs the rest: its trace lines, its sound and its final state are the
// original run's. A run at run-ahead depth 2 keeps the same trace and sound
// and ends in the same state: every rollback put the machine back exactly.
TEST_P(FreshProcess, StateContinuesExactlyInAnotherProcess) {
    const Cartridge& c = GetParam();
    const std::string& d = dir_.path();
    const std::string rom = c.prepare(d);
    const std::string frames = std::to_string(c.frames), save_at = std::to_string(c.save_at);
    const std::string rest = std::to_string(c.frames - c.save_at);
    run_headless({"--frames", frames, "--render", "--trace", "full.txt", "--wav", "full.wav", "--save-state",
                  "part.sav", "--save-at", save_at, rom},
                 d);
    run_headless({"--frames", save_at, "--render", "--wav", "head.wav", rom}, d);
    run_headless({"--frames", rest, "--render", "--trace", "tail.txt", "--wav", "tail.wav", "--load-state", "part.sav",
                  "--save-state", "tail_end.sav", rom},
                 d);
    const std::string full_trace = read_whole_file(dir_ / "full.txt");
    const std::vector<std::string> expected = lines_from(full_trace, size_t(c.save_at));
    const std::vector<std::string> continued = lines_from(read_whole_file(dir_ / "tail.txt"), 0);
    ASSERT_EQ(expected.size(), size_t(c.frames - c.save_at));
    EXPECT_EQ(continued, expected);
    EXPECT_EQ(continued.front().rfind(std::to_string(c.save_at + 1) + ",", 0), 0u) << continued.front();

    std::vector<uint8_t> joined = wav_samples(dir_ / "head.wav");
    const std::vector<uint8_t> tail = wav_samples(dir_ / "tail.wav");
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_TRUE(joined == wav_samples(dir_ / "full.wav")) << "the continuation sounds as the original run did";

    // Saving right after loading writes the same bytes again.
    run_headless({"--frames", "0", "--render", "--wav", "x.wav", "--load-state", "part.sav", "--save-state",
                  "resaved.sav", rom},
                 d);
    EXPECT_TRUE(read_bytes(dir_ / "resaved.sav") == read_bytes(dir_ / "part.sav"));

    if (!c.run_ahead) return;
    run_headless({"--frames", frames, "--render", "--run-ahead", "2", "--trace", "ahead.txt", "--wav", "ahead.wav",
                  "--save-state", "ahead_end.sav", rom},
                 d);
    EXPECT_EQ(read_whole_file(dir_ / "ahead.txt"), full_trace);
    EXPECT_TRUE(wav_samples(dir_ / "ahead.wav") == wav_samples(dir_ / "full.wav"));
    EXPECT_TRUE(read_bytes(dir_ / "ahead_end.sav") == read_bytes(dir_ / "tail_end.sav"))
        << "the machine after the last rollback is the machine of the plain run";
}

std::string cartridge_name(const ::testing::TestParamInfo<Cartridge>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cartridges, FreshProcess,
                         ::testing::Values(Cartridge{"Demo", demo, 200, 150, true},
                                           Cartridge{"SpcSmp", spc_smp, 200, 150, false},
                                           Cartridge{"CpuTest", cpu_test, 200, 150, false},
                                           Cartridge{"Cx4Test", cx4_test, 120, 60, true},
                                           Cartridge{"SuperFx", gsu_fill, 120, 60, true},
                                           Cartridge{"Sa1", sa1_test, 120, 60, true},
                                           Cartridge{"Dsp1", dsp1_echo, 60, 3, true},
                                           Cartridge{"Sdd1", sdd1_dma, 60, 3, true}),
                         cartridge_name);

// A scripted run whose buttons change: at depth 2 every frame that stays
// is the plain run's frame (trace and sound), and the picture shown after
// frame n is the plain run's picture of frame n + 2.
TEST(RunAheadProcess, ShowsTheFrameAheadAndKeepsTraceAndSound) {
    TempDir dir;
    const std::string& d = dir.path();
    write_text(dir / "play.txt", "wait 20\npress right 40\nwait 10\npress left 25\npress a 3\nwait 12\npress b 2\n");
    run_headless({"--frames", "160", "--render", "--script", "play.txt", "--trace", "plain.txt", "--wav", "plain.wav",
                  "--shot", "plain.png", "--shot-frame", "150", demo_rom()},
                 d);
    run_headless({"--frames", "160", "--render", "--script", "play.txt", "--run-ahead", "2", "--trace", "ahead.txt",
                  "--wav", "ahead.wav", "--shot", "ahead.png", "--shot-frame", "148", demo_rom()},
                 d);
    const std::string plain = read_whole_file(dir / "plain.txt");
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 160);
    EXPECT_EQ(read_whole_file(dir / "ahead.txt"), plain);
    EXPECT_TRUE(wav_samples(dir / "ahead.wav") == wav_samples(dir / "plain.wav"));
    const std::vector<uint8_t> shown = read_bytes(dir / "ahead.png");
    EXPECT_FALSE(shown.empty());
    EXPECT_TRUE(shown == read_bytes(dir / "plain.png"));
}

const std::vector<std::pair<std::string, std::string>> kDummyDrivers = {
    {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"CORVANE_NO_LAUNCHER", "1"}};

std::vector<std::pair<std::string, std::string>> frames(const char* count) {
    std::vector<std::pair<std::string, std::string>> env = kDummyDrivers;
    env.push_back({"CORVANE_RUN_FRAMES", count});
    return env;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(path_exists(CORVANE_BUILD_DIR "/corvane")) << "build the corvane target first";
        dir_ = tmp_.path();
        program_ = private_program(dir_);
        config_ = dir_ + "/config.ini";
    }
    ProgramRun start(const std::vector<std::string>& args, const char* frame_count) {
        std::vector<std::string> argv{"--config", config_, "--no-launcher"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program_with_env(program_, argv, dir_, frames(frame_count));
    }
    TempDir tmp_{CORVANE_BUILD_DIR};
    std::string dir_, program_, config_;
};

// A program that counts its boots in battery RAM reads 3 after three runs.
TEST_F(Program, BatteryRamCountsBoots) {
    write_text(config_, "[General]\n");
    const std::string rom = CORVANE_ASM_DIR "/battery_boots.sfc";
    for (int boot = 1; boot <= 3; ++boot) {
        const ProgramRun run = start({rom}, "3");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::vector<uint8_t> sram = read_bytes(dir_ + "/saves/save.srm");
        ASSERT_EQ(sram.size(), 2048u);
        EXPECT_EQ(sram[0], boot);
        if (boot > 1) {
            EXPECT_EQ(read_bytes(dir_ + "/saves/save.srm.bak")[0], boot - 1);
        }
    }
    // A scripted run neither reads nor writes the battery save.
    write_text(dir_ + "/quit.txt", "wait 2\nquit\n");
    ASSERT_EQ(start({"--script", dir_ + "/quit.txt", rom}, "0").exit_code, 0);
    EXPECT_EQ(read_bytes(dir_ + "/saves/save.srm")[0], 3);
}

// With Autosave the state is saved to slot 0 at exit and loaded at the next
// start, so the demo's frame counter goes on from where it stopped.
TEST_F(Program, AutosaveContinuesTheNextRun) {
    write_text(config_, "[General]\nAutosave = 1\n");
    ProgramRun run = start({demo_rom()}, "30");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("*** Saving slot 0: saves/save0.sav\n"), std::string::npos) << run.out;
    EXPECT_TRUE(path_exists(dir_ + "/saves/save0.sav.thumb"));
    const size_t wram = 166269;
    std::vector<uint8_t> state = read_bytes(dir_ + "/saves/save0.sav");
    ASSERT_GT(state.size(), wram + 2);
    const int first = state[wram] | state[wram + 1] << 8;
    EXPECT_EQ(first, 27);

    run = start({demo_rom()}, "30");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("*** Loading slot 0: saves/save0.sav\n"), run.out.find("*** Loading")) << run.out;
    state = read_bytes(dir_ + "/saves/save0.sav");
    EXPECT_EQ(state[wram] | state[wram + 1] << 8, first + 30);
}

// The in-game launcher's restart: the resume state is loaded and deleted;
// one that cannot be loaded is kept.
TEST_F(Program, ResumeStateIsLoadedOnceAndKeptWhenRefused) {
    write_text(config_, "[General]\nAutosave = 0\n");
    write_text(dir_ + "/save.txt", "wait 40\nsavestate 5\nquit\n");
    ASSERT_EQ(start({"--script", dir_ + "/save.txt", demo_rom()}, "0").exit_code, 0);
    const std::string resume = dir_ + "/saves/resume.sav";
    ASSERT_EQ(rename((dir_ + "/saves/save5.sav").c_str(), resume.c_str()), 0);

    ProgramRun run = start({"--resume-state", resume, demo_rom()}, "2");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("] resume state " + resume + ": loaded\n"), std::string::npos) << run.err;
    EXPECT_FALSE(path_exists(resume));

    write_text(resume, "not a state");
    run = start({"--resume-state", resume, demo_rom()}, "2");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("] resume state " + resume + ": FAILED to load (kept)\n"), std::string::npos) << run.err;
    EXPECT_TRUE(path_exists(resume));
}

// The program with RunAhead 7 (run at depth 4) and a script that walks and
// jumps: its state trace is that of the same script without run-ahead.
TEST_F(Program, RunAheadKeepsTheStateTraceOfAPlainRun) {
    write_text(dir_ + "/play.txt", "wait 20\npress right 40\npress a 3\nwait 10\npress left 25\nwait 30\nquit\n");
    std::string traces[2];
    for (int ahead = 0; ahead < 2; ++ahead) {
        write_text(config_, std::string("[General]\nAutosave = 0\nDisableFrameDelay = 1\nRunAhead = ") +
                                (ahead ? "7" : "0") + "\n");
        std::vector<std::pair<std::string, std::string>> env = frames("0");
        const std::string trace = dir_ + "/trace" + std::to_string(ahead) + ".csv";
        env.push_back({"CORVANE_STATE_TRACE", trace});
        const ProgramRun run = run_program_with_env(
            program_, {"--config", config_, "--no-launcher", "--script", dir_ + "/play.txt", demo_rom()}, dir_, env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err.find("[runahead] 4 frame(s)\n") != std::string::npos, ahead == 1) << run.err;
        traces[ahead] = read_whole_file(trace);
    }
    EXPECT_GT(std::count(traces[0].begin(), traces[0].end(), '\n'), 120);
    EXPECT_EQ(traces[1], traces[0]);
}

}  // namespace
