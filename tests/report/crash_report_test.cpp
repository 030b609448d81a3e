// The post-mortem of the real program: a report at every exit, a crash copy
// after a fatal error or a fatal signal, and crash drills that must end the
// process promptly even when the crash handler itself faults.
#include <gtest/gtest.h>
#include <dirent.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "host/program_runner.h"

namespace {

const std::string kRom = CORVANE_BUILD_DIR "/demo.sfc";

// Collects the names starting with crash_report_. A directory that cannot be opened gives an empty
// list rather than an error.
std::vector<std::string> crash_copies(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name.rfind("crash_report_", 0) == 0) names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// Searches every frame of every thread in the report and matches by substring, so the exact symbol
// text need not be known.
bool frames_name(const JsonValue& report, const std::string& fragment) {
    for (const JsonValue& thread : report.at("threads").items)
        for (const JsonValue& frame : thread.at("frames").items)
            if (frame.at("name").text.find(fragment) != std::string::npos) return true;
    return false;
}

// Each test runs the built program in its own temporary directory under the build tree, with a
// one-section config file, and reads the report the program leaves there.
class CrashReportTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(path_exists(CORVANE_BUILD_DIR "/corvane")) << "build the corvane target first";
        dir_ = tmp_.path();
        program_ = private_program(dir_);
        config_ = dir_ + "/config.ini";
        write_text(config_, "[General]\n");
    }
    // The dummy SDL drivers go ahead of the test's own variables. The wall time of the run is kept
    // in seconds_ so tests can require a prompt exit, and seconds is passed on with the run.
    ProgramRun run(std::vector<std::pair<std::string, std::string>> env, double seconds = 60) {
        env.insert(env.begin(), {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}});
        const auto start = std::chrono::steady_clock::now();
        ProgramRun result = run_program_with_env(program_, {"--config", config_, "--no-launcher", kRom}, dir_, env,
                                                 seconds);
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    }
    JsonValue report() { return json_parse(read_whole_file(dir_ + "/last_run_report.json")); }

    TempDir tmp_{CORVANE_BUILD_DIR};
    std::string dir_, program_, config_;
    double seconds_ = 0;
};

// CORVANE_RUN_FRAMES makes the program quit by itself with code 0, and the report's frame counter
// must equal that count.
TEST_F(CrashReportTest, NormalQuitWritesAnAtExitReportAndNoCrashCopy) {
    const ProgramRun result = run({{"CORVANE_RUN_FRAMES", "5"}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const JsonValue r = report();
    EXPECT_EQ(r.at("reason").text, "atexit");
    EXPECT_EQ(r.at("seh").kind, JsonValue::Kind::null);
    EXPECT_EQ(r.find("fatal"), nullptr);
    EXPECT_EQ(r.at("build").at("game").text, "Aldmere");
    EXPECT_EQ(r.at("os").at("platform").text, "linux");
    EXPECT_EQ(r.at("sdl").at("video_driver").text, "(none)") << "SDL is shut down before the exit report";
    EXPECT_EQ(r.at("status").at("frame").integer(), 5);
    EXPECT_EQ(r.at("wram").at("DP_low_0000").items.size(), 32u);
    EXPECT_FALSE(r.at("modules").items.empty());
    bool main_loop_logged = false;
    for (const JsonValue& event : r.at("breadcrumbs").at("events").items)
        main_loop_logged |= event.at("msg").text == "entering main loop";
    EXPECT_TRUE(main_loop_logged);
    // write_idx counts every breadcrumb ever written, so it may exceed the number of events kept
    // but never fall below it.
    EXPECT_GE(r.at("breadcrumbs").at("write_idx").integer(), long(r.at("breadcrumbs").at("events").items.size()));
    EXPECT_TRUE(r.at("execution_share").at("interp_insns").integer() > 0);
    EXPECT_TRUE(crash_copies(dir_).empty());
}

// The die drill exits with code 1 and must leave exactly one crash copy, byte for byte equal to
// last_run_report.json, with its name logged on stderr.
TEST_F(CrashReportTest, DieDrillKeepsAnIdenticalCrashCopyWithTheFatalMessage) {
    const ProgramRun result = run({{"CORVANE_CRASH_TEST", "die"}});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find("CORVANE_CRASH_TEST firing (mode=die)"), std::string::npos) << result.err;
    const JsonValue r = report();
    EXPECT_EQ(r.at("fatal").text, "CORVANE_CRASH_TEST=die drill");
    const std::vector<std::string> copies = crash_copies(dir_);
    ASSERT_EQ(copies.size(), 1u);
    // crash_report_<YYYYMMDD>_<HHMMSS>_<pid>.json
    const std::string& name = copies[0];
    // The name is checked by offsets. The prefix takes 13 characters, eight date digits run up to
    // the underscore at 21, and six time digits up to the underscore at 28. Decimal pid digits
    // then run from 29 to the ".json" suffix.
    ASSERT_GT(name.size(), 34u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789", 13), 21u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789", 22), 28u) << name;
    EXPECT_EQ(name.substr(28, 1) + name.substr(name.size() - 5), "_.json") << name;
    EXPECT_EQ(name.find_first_not_of("0123456789", 29), name.size() - 5) << name;
    EXPECT_EQ(read_whole_file(dir_ + "/" + copies[0]), read_whole_file(dir_ + "/last_run_report.json"));
    EXPECT_NE(result.err.find("[post_mortem] crash report preserved: " + copies[0] + "\n"), std::string::npos);
}

TEST_F(CrashReportTest, SegfaultDrillEndsBySignalWithAReportNamingTheFault) {
    const ProgramRun result = run({{"CORVANE_CRASH_TEST", "segv"}}, 30);
    // Death by a signal is reported by the runner as 128 plus the signal number, so SIGSEGV gives
    // 139.
    EXPECT_EQ(result.exit_code, 128 + 11) << result.err;
    // Finishing under ten seconds against a thirty-second allowance shows the handler did not
    // hang.
    EXPECT_LT(seconds_, 10.0);
    EXPECT_NE(result.err.find("\n*** CRASH (signal 11) in recomp func: (none) ***\n  CpuState: A="), std::string::npos)
        << result.err;
    const JsonValue r = report();
    EXPECT_EQ(r.at("reason").text, "signal");
    EXPECT_EQ(r.at("signal").at("name").text, "SIGSEGV");
    // Unlike the exit report, a signal report is written while SDL is still up, so the dummy
    // driver name appears.
    EXPECT_EQ(r.at("sdl").at("video_driver").text, "dummy");
    EXPECT_EQ(r.at("signal").at("access").text, "write");
    // The drill writes through a null pointer, so the fault is a write at address zero.
    EXPECT_EQ(r.at("signal").at("fault_addr").integer(), 0);
    EXPECT_TRUE(frames_name(r, "crash_drill_null_write"));
    const std::vector<std::string> copies = crash_copies(dir_);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_whole_file(dir_ + "/" + copies[0]), read_whole_file(dir_ + "/last_run_report.json"));
}

// Even when the handler itself faults, the process must die by SIGSEGV promptly, with the crash
// banner printed first.
TEST_F(CrashReportTest, FaultInsideTheHandlerStillEndsTheProcess) {
    const ProgramRun result = run({{"CORVANE_CRASH_TEST", "handler"}}, 30);
    EXPECT_EQ(result.exit_code, 128 + 11) << result.err;
    EXPECT_LT(seconds_, 10.0);
    EXPECT_NE(result.err.find("*** CRASH (signal 11)"), std::string::npos) << result.err;
}

}  // namespace
