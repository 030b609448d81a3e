// The script runner frame by frame: waits and presses, work-RAM pokes and
// conditions with their time-outs, immediate commands and bad lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "guest/scheduler.h"
#include "host/config.h"
#include "host/console_control.h"
#include "host/program_runner.h"
#include "host/script_runner.h"

namespace {

// Player 1's button bits as script_frame returns them; another player's bits sit 12 bits higher,
// as the p2:a+b case expects kA << 12.
constexpr uint32_t kStart = 1u << 3, kA = 1u << 8, kB = 1u << 0, kUp = 1u << 4;

class ScriptRunnerTest : public testing::Test {
protected:
    // Every case starts from zeroed work RAM, default host flags and frame 0, so the "f=" numbers
    // in the runner's messages match the frame counts traced below.
    void SetUp() override {
        memset(main_wram, 0, kWramSize);
        host_flags = HostFlags{};
        host_frame = 0;
    }
    // Removes this case's script file so the build directory keeps none of them.
    void TearDown() override { std::remove(script_path().c_str()); }

    // This test's own script file: ctest runs the cases as parallel processes.
    static std::string script_path() {
        // The running case's own name makes the file name distinct for each parallel process.
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        return std::string(CORVANE_BUILD_DIR) + "/script_runner_test_" + test->name() + ".txt";
    }

    // Loads `text` as a script and returns what the runner printed.
    std::string load(const std::string& text) {
        const std::string path = script_path();
        FILE* file = fopen(path.c_str(), "w");
        fputs(text.c_str(), file);
        fclose(file);
        // Only load_script's output is captured, so the result holds the "loaded N entries" line
        // and every bad-line message.
        testing::internal::CaptureStderr();
        // Loading succeeds even when some lines are bad; those lines are reported and skipped.
        EXPECT_TRUE(load_script(path.c_str()));
        return testing::internal::GetCapturedStderr();
    }

    // One guest frame: the runner's buttons, then the frame counts as run.
    uint32_t frame() {
        // script_frame runs before host_frame advances, so the runner sees the number of the frame
        // about to run: the first call sees 0.
        const uint32_t bits = script_frame();
        host_frame++;
        return bits;
    }

    // Returns only what the runner printed during these frames; `bits`, when given, gets one entry
    // per frame.
    std::string run_frames(int count, std::vector<uint32_t>* bits = nullptr) {
        testing::internal::CaptureStderr();
        for (int i = 0; i < count; ++i) {
            const uint32_t b = frame();
            if (bits) bits->push_back(b);
        }
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(ScriptRunnerTest, WaitThenPressTiming) {
    EXPECT_EQ(load("# warm-up\nwait 60\npress start 5\npress up\n"),
              "script: loaded 2 entries from '" + script_path() + "'\n");
    std::vector<uint32_t> bits;
    run_frames(70, &bits);
    for (int f = 1; f <= 70; ++f) {
        // wait 60 fills frames 1 to 60 and press start 5 fills frames 61 to 65. Each press is
        // followed by one frame with nothing held, so "press up" (one frame by default) lands on
        // 67, not 66.
        const uint32_t want = f >= 61 && f <= 65 ? kStart : f == 67 ? kUp : 0;
        EXPECT_EQ(bits[f - 1], want) << "frame " << f;
    }
    // Running past the last entry does not by itself mark the script finished.
    EXPECT_FALSE(script_finished());
    EXPECT_EQ(script_players(), 1);
}

TEST_F(ScriptRunnerTest, ButtonListsAndPlayerPrefixes) {
    // "+", "," and "|" all join buttons into one press, as frame 3 holds kA | kUp | kB. An unknown
    // name is reported, but the rest of its line still loads: frame 5 holds y alone.
    const std::string err = load("press p2:a+b 1\npress a,up|b\npress y+jump\n");
    EXPECT_NE(err.find("script: unknown button 'jump'\n"), std::string::npos);
    EXPECT_EQ(frame(), (kA << 12) | kB);
    EXPECT_EQ(frame(), 0u);
    EXPECT_EQ(frame(), kA | kUp | kB);
    EXPECT_EQ(frame(), 0u);
    EXPECT_EQ(frame(), 1u << 1);
    EXPECT_EQ(script_players(), 3);
}

TEST_F(ScriptRunnerTest, UntilSucceedsWaitsAndTimesOut) {
    // Addresses and values are hex. until16 compares a little-endian word: 0x34 at 1FFFE and 0x12
    // at 1FFFF read as 1234, which the != condition must wait out.
    load("until 100 == 2A 10\npress a\nuntil16 1FFFE != 1234\nuntil 200 == 1 3\npress b\n");
    std::string out = run_frames(4);
    EXPECT_EQ(out, "");
    main_wram[0x100] = 0x2A;
    main_wram[0x1FFFE] = 0x34;
    main_wram[0x1FFFF] = 0x12;   // until16 must wait for it to change
    std::vector<uint32_t> bits;
    out = run_frames(1, &bits);
    // Four frames passed without 2A, then the check on the fifth call (host_frame 4) succeeds,
    // hence "f=4" and "after 4 frames".
    EXPECT_EQ(out, "script f=4 until 00100 ok after 4 frames\n");
    EXPECT_EQ(bits.back(), kA);   // the next entry starts in the same frame
    EXPECT_EQ(run_frames(1), "");
    main_wram[0x1FFFF] = 0x13;
    // "after 0 frames" at f=6 shows the until16 began at f=6: f=5 was press a's release frame.
    EXPECT_EQ(run_frames(1), "script f=6 until 1FFFE ok after 0 frames\n");
    EXPECT_EQ(run_frames(2), "");
    EXPECT_FALSE(script_finished());
    // until 200 starts at f=7, fails at f=7 and f=8, and times out at f=9 after its 3 frames. The
    // timeout finishes and fails the script, so the later press b never runs.
    EXPECT_EQ(run_frames(1), "script f=9 until 00200 timed out after 3 frames\n");
    EXPECT_TRUE(script_finished());
    EXPECT_TRUE(script_failed());
    EXPECT_EQ(frame(), 0u);
}

TEST_F(ScriptRunnerTest, PokesOnceForFramesAndForever) {
    // poke 10 AABB writes AA to 10 and BB to 11. pokefor writes its byte for 3 frames. forcepoke
    // keeps rewriting its byte once it is reached.
    load("poke 10 AABB\npokefor 20 01 3\nforcepoke 1FFFF 77\nwait 5\nquit\n");
    frame();
    EXPECT_EQ(main_wram[0x10], 0xAA);
    EXPECT_EQ(main_wram[0x11], 0xBB);
    main_wram[0x10] = 0;
    int pokefor_frames = 0;
    for (int i = 0; i < 5; ++i) {
        frame();
        pokefor_frames += main_wram[0x20];
        main_wram[0x20] = 0;
    }
    // The byte is cleared after every frame, so the sum counts the frames in which pokefor wrote
    // it.
    EXPECT_EQ(pokefor_frames, 3);
    // A plain poke writes once: the byte cleared before the loop stays 0.
    EXPECT_EQ(main_wram[0x10], 0);
    EXPECT_EQ(main_wram[0x1FFFF], 0);
    frame();
    EXPECT_EQ(main_wram[0x1FFFF], 0x77);
    for (int i = 0; i < 4; ++i) {
        main_wram[0x1FFFF] = 0;
        frame();
        EXPECT_EQ(main_wram[0x1FFFF], 0x77);   // written again before every frame
    }
    EXPECT_FALSE(script_finished());
    // wait 5 covers the first frames here, and then quit ends the script without failing it.
    const std::string out = run_frames(4);
    EXPECT_NE(out.find(" quit\n"), std::string::npos);
    EXPECT_TRUE(script_finished());
    EXPECT_FALSE(script_failed());
}

TEST_F(ScriptRunnerTest, BadLinesAreReportedAndSkipped) {
    const std::string err = load(
        "until 7E0100 == 1\n"
        "until 100 >= 1\n"
        "until 100\n"
        "jump 3\n"
        "poke 10 ABC\n"
        "poke 1FFFF AABB\n"
        "press a\n");
    // 7E0100 lies outside work RAM, ">=" is not an accepted comparison, and the third line has no
    // value. Each is reported by its full line.
    EXPECT_NE(err.find("script: bad until line: until 7E0100 == 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("script: bad until line: until 100 >= 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("script: bad until line: until 100\n"), std::string::npos) << err;
    EXPECT_NE(err.find("script: unknown command 'jump'\n"), std::string::npos) << err;
    EXPECT_NE(err.find("script: loaded 1 entries"), std::string::npos) << err;
    EXPECT_EQ(frame(), kA);
    // "poke 10 ABC" (an odd number of digits) and "poke 1FFFF AABB" (which runs past the last
    // byte) are refused too. Only press a loads, and 1FFFF is never written.
    EXPECT_EQ(main_wram[0x1FFFF], 0);
}

TEST_F(ScriptRunnerTest, OutOfRangeAddressesAndValuesAreRefused) {
    // Each would once wrap into range: a read far outside work RAM, or a write at 0.
    const std::string err = load(
        "until FFFFFFFF == 0\n"
        "until -1 == 0\n"
        "until16 FFFFFFFF == 0\n"
        "until 100000000 == 0\n"
        "until16 1FFFF == 0\n"
        "until 100 == 100\n"
        "until16 100 == 10000\n"
        "poke 100000000 AA\n"
        "forcepoke -1 AA\n"
        "press a\n");
    for (const char* line : {"until FFFFFFFF == 0", "until -1 == 0", "until16 FFFFFFFF == 0", "until 100000000 == 0",
                             "until16 1FFFF == 0", "until 100 == 100", "until16 100 == 10000"}) {
        // The command is the text before the first space, so until16 lines are reported as "bad
        // until16 line".
        const std::string command = std::string(line).substr(0, std::string(line).find(' '));
        EXPECT_NE(err.find("script: bad " + command + " line: " + line + "\n"), std::string::npos) << line << "\n" << err;
    }
    // The poke and forcepoke lines are refused as well: only press a loads, and address 0 is never
    // written (see the check after the frames).
    EXPECT_NE(err.find("script: loaded 1 entries"), std::string::npos) << err;
    EXPECT_EQ(frame(), kA);
    EXPECT_EQ(frame(), 0u);
    EXPECT_EQ(main_wram[0], 0);
}

TEST_F(ScriptRunnerTest, WaitsNeverMakeAPressEarly) {
    const struct {
        const char* script;
        int first_press;   // 1-based frame, 0: none in the frames run
        const char* bad;
    } cases[] = {
        {"wait 2000000000\nwait 2000000000\npress a\n", 0, nullptr},
        {"wait 99999999999\npress a\n", 0, nullptr},
        {"wait 10\nwait -10\npress a\n", 11, "script: bad wait line: wait -10\n"},
        {"wait 5\nwait soon\npress a\n", 6, "script: bad wait line: wait soon\n"},
    };
    // Each load replaces the previous case's script. Waits that together pass 2^31 frames, and a
    // wait too big for an int, still hold the press past frame 20. A refused wait drops out, so
    // only the good wait counts: press at frame 11 or 6.
    for (const auto& c : cases) {
        const std::string err = load(c.script);
        if (c.bad) {
            EXPECT_NE(err.find(c.bad), std::string::npos) << c.script << err;
        }
        std::vector<uint32_t> bits;
        run_frames(20, &bits);
        int first = 0;
        for (int f = 1; f <= 20 && !first; ++f)
            if (bits[f - 1]) first = f;
        EXPECT_EQ(first, c.first_press) << c.script;
    }
}

TEST_F(ScriptRunnerTest, LongLinesStayWhole) {
    std::string buttons;
    for (int i = 0; i < 100; ++i) buttons += "up+";
    // The comment ends in "quit" after 300 characters, but it stays one comment line. Otherwise
    // the script would have finished by the check below.
    const std::string err = load("# " + std::string(300, 'x') + " quit\n"
                                 "press " + buttons + "start 2\n"
                                 "poke 10 " + std::string(300, 'A') + "\n"
                                 "until " + std::string(300, '0') + "10 == 5 1\n");
    // The press with 100 buttons and the until with 300 leading zeros load. The poke with a
    // 300-digit value does not, so 0x10 is never written.
    EXPECT_NE(err.find("script: loaded 2 entries"), std::string::npos) << err;
    EXPECT_EQ(err.find("unknown"), std::string::npos) << err;
    EXPECT_EQ(frame(), kUp | kStart);
    EXPECT_EQ(frame(), kUp | kStart);
    EXPECT_EQ(main_wram[0x10], 0);
    main_wram[0x10] = 5;
    // Frames f=0 and f=1 hold the press and f=2 releases, so the until starts and succeeds at f=3.
    EXPECT_EQ(run_frames(2), "script f=3 until 00010 ok after 0 frames\n");
    EXPECT_FALSE(script_finished());
}

TEST_F(ScriptRunnerTest, BadTurboLineFailsTheFirstFrame) {
    const std::string err = load("press a\nturbo maybe\n");
    EXPECT_NE(err.find("script: expected 'turbo on' or 'turbo off': turbo maybe"), std::string::npos) << err;
    // The bad turbo line finishes and fails the script at load, before any frame. press a never
    // runs.
    EXPECT_TRUE(script_finished());
    EXPECT_TRUE(script_failed());
    EXPECT_EQ(frame(), 0u);
}

TEST_F(ScriptRunnerTest, ImmediateCommandsRunInTheSameFrame) {
    g_settings.new_renderer = 0;
    load("turbo on\nrenderer toggle\nreset\nturbo off\npress b\n");
    testing::internal::CaptureStdout();
    const std::string out = run_frames(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "New renderer = 1\n");
    // turbo on, renderer toggle and reset all run at f=0, before the press b entry. The toggle
    // also prints the new renderer setting on stdout.
    EXPECT_EQ(out.rfind("script f=0 turbo on\nscript f=0 renderer=new\n", 0), 0u) << out;
    EXPECT_NE(out.find("console reset\n"), std::string::npos) << out;
    EXPECT_TRUE(host_flags.turbo);
    EXPECT_EQ(g_settings.new_renderer, 1);
    // The reset consumes the frame after it; its resync request shows once that frame has run.
    run_frames(1);   // the reset's frame ends; its frame count is used up
    EXPECT_TRUE(host_flags.resync_requested);
    const std::string rest = run_frames(1);
    EXPECT_EQ(rest, "script f=2 turbo off\n");
    EXPECT_FALSE(host_flags.turbo);
    // g_settings is shared by every case in the process, so the renderer setting is put back.
    g_settings.new_renderer = 0;
}

TEST_F(ScriptRunnerTest, MissingFile) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_script("/nonexistent/script.txt"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "script: cannot open '/nonexistent/script.txt'\n");
    // A failed load leaves no script active.
    EXPECT_FALSE(script_active());
}

// A "script f=<frame><middle>...<end>" line is in `text`.
bool has_script_line(const std::string& text, const std::string& middle, const std::string& end) {
    // Checks every occurrence of `middle`. If there is no newline before it, rfind gives npos, and
    // npos + 1 wraps to 0, the start of the text.
    for (size_t pos = text.find(middle); pos != std::string::npos; pos = text.find(middle, pos + 1)) {
        const size_t start = text.rfind('\n', pos) + 1;
        const size_t stop = text.find('\n', pos);
        // The line keeps its trailing newline when it has one, so `end` may end in "\n".
        const std::string line = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start + 1);
        if (line.rfind("script f=", 0) == 0 && line.size() >= end.size() &&
            line.compare(line.size() - end.size(), end.size(), end) == 0)
            return true;
    }
    return false;
}

// The real program driven by a script over a test program that copies the
// joypad ($7E:0010, sticky OR at $7E:0012) and $7E:0020 (to $7E:0021) in its NMI.
class ScriptedProgram : public testing::Test {
protected:
    ProgramRun run(const std::string& script) {
        // Both files go in the case's temporary directory.
        const std::string path = tmp_ / "script.txt";
        FILE* file = fopen(path.c_str(), "w");
        fputs(script.c_str(), file);
        fclose(file);
        const std::string config = tmp_ / "config.ini";
        // An empty config.ini, passed with --config, is the whole configuration of the run.
        fclose(fopen(config.c_str(), "w"));
        // Dummy SDL video and audio drivers let the program run with no display or sound device.
        return run_program_with_env(private_program(tmp_.path()),
                                    {"--config", config, "--script", path, CORVANE_ASM_DIR "/script_joypad.sfc"},
                                    tmp_.path(),
                                    {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}});
    }
    TempDir tmp_{CORVANE_BUILD_DIR};
};

TEST_F(ScriptedProgram, ButtonsAndPokesReachTheGuest) {
    const ProgramRun result = run(
        "turbo on\n"
        "press start 3\n"
        "until 13 == 10 60\n"
        "poke 20 5A\n"
        "until 21 == 5A 60\n"
        "press p1:a 2\n"
        "until 12 != 0 1\n"
        "until 12 == 80 60\n"
        "quit\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Each until has to report success. With a 60-frame timeout, a guest that never wrote the
    // bytes would end in a timeout instead.
    for (const char* until : {" until 00013 ok after ", " until 00021 ok after ", " until 00012 ok after "})
        EXPECT_TRUE(has_script_line(result.err, until, " frames\n")) << until << "\n" << result.err;
    EXPECT_NE(result.err.find("] exit: script quit after "), std::string::npos) << result.err;
}

TEST_F(ScriptedProgram, UntilTimeOutExitsWithStatus3) {
    const ProgramRun result = run("turbo on\npress a 2\nuntil 12 == 40 30\nquit\n");
    // An until timeout makes the program exit with status 3, and the exit line names the timeout
    // as the reason.
    EXPECT_EQ(result.exit_code, 3) << result.err;
    EXPECT_TRUE(has_script_line(result.err, " until 00012 timed out after 30 frames\n", "\n")) << result.err;
    EXPECT_NE(result.err.find("] exit: script until timed out after "), std::string::npos) << result.err;
}

}  // namespace
