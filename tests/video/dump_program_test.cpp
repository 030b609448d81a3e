// The dumps in the real program: a scripted `dump` on the demo cartridge, and
// --framedump over a frame range.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/program_runner.h"

namespace {

// Environment placed ahead of each run's own variables: SDL's dummy video and audio drivers, so
// the program needs no display or sound device, and CORVANE_NO_LAUNCHER set to 1.
const std::vector<std::pair<std::string, std::string>> kHeadless = {
    {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"CORVANE_NO_LAUNCHER", "1"}};

class DumpProgramTest : public testing::Test {
protected:
    void SetUp() override {
        // Every test starts the built binary, so a missing binary would fail them all for a reason
        // unrelated to dumping; the ASSERT ends SetUp at once.
        ASSERT_TRUE(path_exists(CORVANE_BUILD_DIR "/corvane")) << "build the corvane target first";
        dir_ = tmp_.path();
        // Each test runs the program from the path private_program gives for its own temporary
        // directory, with a config file there holding only an empty [General] section.
        program_ = private_program(dir_);
        config_ = dir_ + "/config.ini";
        write_text(config_, "[General]\n");
    }
    ProgramRun run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env) {
        // The headless variables go to the front, so a test's own entries such as CORVANE_DUMP_DIR
        // come after them in the list passed on.
        env.insert(env.begin(), kHeadless.begin(), kHeadless.end());
        // The argument list becomes --config, the config path, --no-launcher, then the test's
        // arguments, then the demo cartridge last. For example, {"--script", s} runs as --config c
        // --no-launcher --script s demo.sfc.
        args.insert(args.begin(), {"--config", config_, "--no-launcher"});
        args.push_back(CORVANE_BUILD_DIR "/demo.sfc");
        return run_program_with_env(program_, args, dir_, env);
    }
    TempDir tmp_{CORVANE_BUILD_DIR};
    std::string dir_, program_, config_;
};

TEST_F(DumpProgramTest, ScriptedDumpWritesEveryFile) {
    // The script waits 30 frames, dumps under the base name "shot", then quits. The program is
    // expected to report the dump on stderr as "script f=30 dump shot ok".
    write_text(dir_ + "/script.txt", "wait 30\ndump shot\nquit\n");
    const std::string dumps = dir_ + "/dumps";
    // The dump directory is created here before the run and handed to the program through
    // CORVANE_DUMP_DIR.
    mkdir(dumps.c_str(), 0755);
    const ProgramRun result = run({"--script", dir_ + "/script.txt"}, {{"CORVANE_DUMP_DIR", dumps}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("script f=30 dump shot ok\n"), std::string::npos) << result.err;

    const std::string base = dumps + "/shot";
    const struct {
        const char* suffix;
        size_t size;
    } sizes[] = {{".fb.bgrx", 256 * 224 * 4}, {".fb.bmp", 54 + 256 * 3 * 224}, {".wram.bin", 131072},
                 {".vram.bin", 65536},        {".cgram.bin", 512},             {".oam.bin", 544},
                 {".apu_ram.bin", 65536}};
    // Expected sizes: BGRX is 256*224*4 = 229376 bytes. The BMP is a 54-byte header plus 224 rows
    // of 256*3 = 768 bytes; 768 is already a multiple of 4, so the rows carry no padding.
    for (const auto& file : sizes) EXPECT_EQ(read_whole_file(base + file.suffix).size(), file.size) << file.suffix;
    // The demo cartridge has no battery RAM, so no .sram.bin file may appear.
    EXPECT_FALSE(path_exists(base + ".sram.bin")) << "the demo has no battery RAM";

    // The BMP is the same picture as the raw rows, and a picture of the demo.
    const std::string bmp = read_whole_file(base + ".fb.bmp");
    const std::string bgrx = read_whole_file(base + ".fb.bgrx");
    ASSERT_EQ(bmp.substr(0, 2), "BM");
    int mismatched = 0;
    std::set<uint32_t> colours;
    for (int y = 0; y < 224; ++y) {
        for (int x = 0; x < 256; ++x) {
            // The BMP stores rows bottom up, so picture row y sits at file row 223 - y. For y = 0,
            // x = 1 that is 54 + 223*768 + 3 = 171321. Its three bytes are compared with the first
            // three (B, G, R) of the matching BGRX pixel.
            const size_t in_bmp = 54 + size_t(223 - y) * 768 + size_t(x) * 3;
            const size_t in_bgrx = (size_t(y) * 256 + size_t(x)) * 4;
            mismatched += bmp.compare(in_bmp, 3, bgrx, in_bgrx, 3) != 0;
            // Colours are collected as 24-bit values without the X byte. More than four distinct
            // values shows that the dump holds the demo's scene rather than a blank frame.
            colours.insert(uint32_t(uint8_t(bgrx[in_bgrx])) | uint32_t(uint8_t(bgrx[in_bgrx + 1])) << 8 |
                           uint32_t(uint8_t(bgrx[in_bgrx + 2])) << 16);
        }
    }
    EXPECT_EQ(mismatched, 0);
    EXPECT_GT(colours.size(), 4u) << "the demo's scene";

    // The register dump opens with the frame number 30, the frame the script dumped at.
    EXPECT_EQ(read_whole_file(base + ".regs.json").rfind("{\n  \"frame\": 30,\n", 0), 0u);
    const std::string writes = read_whole_file(base + ".ppuw.tsv");
    // The PPU write log opens with its column header, and its first data row is labelled frame 29,
    // one below the frame 30 that regs.json reports.
    EXPECT_EQ(writes.rfind("# frame\tline\taddr\tvalue\tsource\n29\t", 0), 0u) << writes.substr(0, 200);
    // The APU log must hold at least one cpu_wr event from the demo's run.
    EXPECT_NE(read_whole_file(base + ".apu.tsv").find("\tcpu_wr\t"), std::string::npos);
    EXPECT_EQ(read_whole_file(base + ".info.json").rfind("{\"frame\": 30, \"fb_width\": 256, \"fb_height\": 224,", 0),
              0u);
}

TEST_F(DumpProgramTest, FrameDumpWritesTheFramesOfItsRange) {
    const std::string dump = dir_ + "/frames";
    // CORVANE_RUN_FRAMES runs ten frames, numbered 0 to 9. The dump covers frames 5 to 7
    // inclusive, and CORVANE_FRAMEDUMP_PIXELS adds a BMP per frame.
    const ProgramRun result = run({"--framedump", dump}, {{"CORVANE_RUN_FRAMES", "10"},
                                                          {"CORVANE_FRAMEDUMP_PIXELS", "1"},
                                                          {"CORVANE_FRAMEDUMP_START", "5"},
                                                          {"CORVANE_FRAMEDUMP_END", "7"}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("framedump: writing to '" + dump + "' frames 5..7\n"), std::string::npos) << result.err;
    // For each of the ten frames, all three files exist when the frame is in 5..7, and none of
    // them exists otherwise.
    for (int f = 0; f < 10; ++f) {
        char name[32];
        snprintf(name, sizeof name, "/frame_%06d", f);
        const bool in_range = f >= 5 && f <= 7;
        for (const char* suffix : {".json", "_wram.bin", ".bmp"})
            EXPECT_EQ(path_exists(dump + name + suffix), in_range) << name << suffix;
    }
    // Frame dump BMPs are 32 bits per pixel, so the size is 54 + 256*224*4 = 229430 bytes, unlike
    // the 24-bit picture of the state dump.
    EXPECT_EQ(read_whole_file(dump + "/frame_000006.bmp").size(), 54u + 256 * 224 * 4);
    // Each frame's JSON opens with the frame number and the 131072-byte WRAM size.
    EXPECT_EQ(read_whole_file(dump + "/frame_000006.json").rfind("{\n  \"frame\": 6,\n  \"wram_size\": 131072,\n", 0),
              0u);
}

}  // namespace
