// Save states across processes: a state written by one run continues in a
// fresh process exactly (trace lines and sound), and the program itself
// keeps its battery save, its autosave and a restart's resume state.
#include <string>
#include <vector>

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
    EXPECT_GT(bytes.size(), 44u) << path;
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

class FreshProcess : public ::testing::TestWithParam<std::string> {
protected:
    TempDir dir_;
};

// Run 200 frames saving after frame 150; a fresh process loads that state and
// runs the other 50: its trace lines and its sound are the original run's.
TEST_P(FreshProcess, StateContinuesExactlyInAnotherProcess) {
    const std::string rom = GetParam();
    const std::string& d = dir_.path();
    run_headless({"--frames", "200", "--render", "--trace", "full.txt", "--wav", "full.wav", "--save-state",
                  "at150.sav", "--save-at", "150", rom},
                 d);
    run_headless({"--frames", "150", "--render", "--wav", "head.wav", rom}, d);
    run_headless({"--frames", "50", "--render", "--trace", "tail.txt", "--wav", "tail.wav", "--load-state",
                  "at150.sav", rom},
                 d);
    const std::vector<std::string> expected = lines_from(read_whole_file(dir_ / "full.txt"), 150);
    const std::vector<std::string> continued = lines_from(read_whole_file(dir_ / "tail.txt"), 0);
    ASSERT_EQ(expected.size(), 50u);
    EXPECT_EQ(continued, expected);
    EXPECT_EQ(continued.front().rfind("151,", 0), 0u) << continued.front();

    std::vector<uint8_t> joined = wav_samples(dir_ / "head.wav");
    const std::vector<uint8_t> tail = wav_samples(dir_ / "tail.wav");
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_TRUE(joined == wav_samples(dir_ / "full.wav")) << "the continuation sounds as the original run did";

    // Saving right after loading writes the same bytes again.
    run_headless({"--frames", "0", "--render", "--wav", "x.wav", "--load-state", "at150.sav", "--save-state",
                  "resaved.sav", rom},
                 d);
    EXPECT_TRUE(read_bytes(dir_ / "resaved.sav") == read_bytes(dir_ / "at150.sav"));
}

std::string rom_name(const ::testing::TestParamInfo<std::string>& rom) {
    const char* const names[] = {"Demo", "SpcSmp", "CpuTest", "Cx4Test"};
    return names[rom.index];
}

INSTANTIATE_TEST_SUITE_P(Roms, FreshProcess,
                         ::testing::Values(demo_rom(), CORVANE_SHARED_DIR "/testdata/roms/blargg-spc/spc_smp.sfc",
                                           CORVANE_SHARED_DIR "/testdata/roms/gilyon/cputest.sfc",
                                           CORVANE_SHARED_DIR "/testdata/roms/cx4/cx4test.sfc"),
                         rom_name);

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

}  // namespace
