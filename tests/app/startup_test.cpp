// Start-up of the real program: exit codes, messages, the executable-directory
// anchor and config.ini search/generation, each run in fresh directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/stream_capture.h"
#include "expected_usage.h"
#include "host/config.h"

namespace {

// Start-up goes on past these checks (and will go further as the program
// grows), so runs that pass them are checked by the start of their output.
::testing::AssertionResult StartsWith(const std::string& text, const std::string& prefix) {
    if (text.compare(0, prefix.size(), prefix) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not start with \"" << prefix << "\"";
}

std::string real(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? buffer : path;
}

void make_dirs(const std::string& path) { ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0); }

std::string anchored_log(const std::string& dir, const char* outcome) {
    return "config dir anchored: " + dir + " (exe-dir anchor: " + outcome + ")\n";
}

// A private copy of the program in <tmp>/bin, so the anchor sees that directory.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = real(tmp_.path());
        bin_ = root_ + "/bin";
        exe_ = bin_ + "/corvane";
        make_dirs(bin_);
        std::string built = CORVANE_BUILD_DIR "/corvane";
        ASSERT_TRUE(path_exists(built)) << "build the corvane target first";
        if (link(built.c_str(), exe_.c_str()) != 0) {
            ASSERT_EQ(std::system(("cp '" + built + "' '" + exe_ + "'").c_str()), 0);
        }
    }

    ProgramRun run(const std::vector<std::string>& args, const std::string& cwd, std::string argv0 = "") {
        std::vector<std::string> argv{argv0.empty() ? exe_ : argv0};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(exe_, argv, cwd);
    }

    // The host log lines of a run, without their time stamps.
    static std::string log_lines(const std::string& err) {
        std::string lines;
        size_t pos = 0;
        while ((pos = err.find("[host +", pos)) != std::string::npos) {
            size_t start = err.find("] ", pos) + 2;
            size_t end = err.find('\n', start) + 1;
            lines += err.substr(start, end - start);
            pos = end;
        }
        return lines;
    }

    TempDir tmp_{CORVANE_BUILD_DIR};
    std::string root_, bin_, exe_;
};

std::string usage(const std::string& program) { return expected_usage(program); }

void put_le(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out += char(value >> (8 * i));
}

// A ZIP archive holding `data` as one stored (uncompressed) member, as a
// player's download would hold the ROM.
std::string stored_zip(const std::string& name, const std::string& data) {
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    auto common = [&](std::string& out) {
        put_le(out, 20, 2);  // version needed
        put_le(out, 0, 2);   // flags
        put_le(out, 0, 2);   // stored
        put_le(out, 0, 4);   // time and date
        put_le(out, crc, 4);
        put_le(out, uint32_t(data.size()), 4);
        put_le(out, uint32_t(data.size()), 4);
        put_le(out, uint32_t(name.size()), 2);
        put_le(out, 0, 2);  // extra length
    };
    std::string zip = "PK\x03\x04";
    common(zip);
    zip += name + data;
    const uint32_t directory_at = uint32_t(zip.size());
    std::string directory = "PK\x01\x02";
    put_le(directory, 20, 2);  // made by
    common(directory);
    put_le(directory, 0, 2);  // comment length
    put_le(directory, 0, 4);  // disk, internal attributes
    put_le(directory, 0, 4);  // external attributes
    put_le(directory, 0, 4);  // local header offset
    directory += name;
    zip += directory + "PK\x05\x06";
    put_le(zip, 0, 4);  // disk numbers
    put_le(zip, 1, 2);
    put_le(zip, 1, 2);
    put_le(zip, uint32_t(directory.size()), 4);
    put_le(zip, directory_at, 4);
    put_le(zip, 0, 2);
    return zip;
}

}  // namespace

TEST_F(StartupTest, CommandLineExitCodesAndMessages) {
    std::string cfg = root_ + "/given.ini";
    write_text(cfg, "[General]\n");
    struct Case {
        std::vector<std::string> args;
        int exit_code;  // -1: the run goes on past the command line
        std::string out, err;
    };
    const std::string u = usage(exe_);
    const Case cases[] = {
        {{"--help"}, 0, "", u},
        {{"-h", "--bogus"}, 0, "", u},
        {{"--config"}, 2, "", "--config requires a path\n\n" + u},
        {{"--coverage-capture=sometimes"}, 2, "", "--coverage-capture requires on or off\n"},
        {{"--config", cfg, "--nope"}, 2, "", "unknown option: --nope\n\n" + u},
        {{"--launcher", "--no-launcher"}, 2, "", "--launcher and --no-launcher are mutually exclusive\n\n" + u},
        {{"--config", cfg, "--rom", "a.sfc", "b.sfc"}, -1, "note: --rom a.sfc overrides the positional ROM b.sfc\n", ""},
        {{"--config", cfg, "a.sfc", "b.sfc", "-"}, -1, "", ""},
        {{"--config", cfg, "--coverage-capture=on", "--paused", "--expose-coverage-mod", "a.sfc"}, -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " ... (" + std::to_string(c.args.size()) + " args)");
        ProgramRun result = run(c.args, root_);
        if (c.exit_code >= 0) {
            EXPECT_EQ(result.exit_code, c.exit_code);
            EXPECT_EQ(result.out, c.out);
            EXPECT_EQ(without_host_log(result.err), c.err);
        } else {
            EXPECT_TRUE(StartsWith(result.out, c.out));
            EXPECT_EQ(result.err.find("unknown option"), std::string::npos);
            EXPECT_EQ(result.err.find("usage:"), std::string::npos);
        }
        EXPECT_NE(result.err.find("] host_report: Aldmere 1.0.0\n"), std::string::npos);
    }
    EXPECT_FALSE(path_exists(bin_ + "/config.ini")) << "--config must skip the anchor";
}

// Whatever the build knows of the game's dump, a ROM named on the command line
// that is an archive or has no bytes to read ends start-up with its verdict;
// it is never run "anyway".
TEST_F(StartupTest, ArchivesAndUnreadableFilesAreRefused) {
    const std::string cfg = root_ + "/given.ini";
    write_text(cfg, "");
    const std::string demo = read_whole_file(CORVANE_BUILD_DIR "/demo.sfc");
    ASSERT_FALSE(demo.empty()) << "build the demo_rom target first";
    write_text(root_ + "/demo.zip", stored_zip("demo.sfc", demo));
    write_text(root_ + "/empty.sfc", "");
    make_dirs(root_ + "/folder.sfc");
    struct Case {
        const char* file;
        std::string err;
    };
    const Case cases[] = {
        {"demo.zip", "[Launcher] Archive, not a ROM: '" + root_ +
                         "/demo.zip'\n[Launcher] This is a ZIP archive, not a ROM. Extract it first, then select "
                         "the .sfc or .smc file that was inside.\n"},
        {"empty.sfc", "[Launcher] ROM unreadable: '" + root_ + "/empty.sfc'\n[Launcher] This file is empty.\n"},
        {"folder.sfc", "[Launcher] ROM unreadable: '" + root_ +
                           "/folder.sfc'\n[Launcher] This file could not be read. It may have been moved or "
                           "deleted.\n"},
        {"missing.sfc", "[Launcher] ROM unreadable: '" + root_ +
                            "/missing.sfc'\n[Launcher] This file could not be read. It may have been moved or "
                            "deleted.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ProgramRun result = run({"--config", cfg, c.file}, root_);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(without_host_log(result.err), c.err);
        EXPECT_EQ(log_lines(result.err).find("SDL"), std::string::npos) << "nothing past ROM selection runs";
    }
}

TEST_F(StartupTest, WritableExecutableDirectoryGetsTheConfig) {
    make_dirs(root_ + "/work");
    ProgramRun first = run({}, root_ + "/work");
    EXPECT_TRUE(StartsWith(without_host_log(first.err), "[Launcher] Config/saves anchored to '" + bin_ + "/'.\n"));
    EXPECT_TRUE(StartsWith(first.out, "[config.ini] Generated config.ini in the anchored directory\n"));
    EXPECT_NE(log_lines(first.err).find(anchored_log(bin_, "ok")), std::string::npos);
    EXPECT_EQ(read_whole_file(bin_ + "/config.ini"), default_config_text());
    EXPECT_FALSE(path_exists(bin_ + "/.corvane_write_probe"));
    EXPECT_FALSE(path_exists(root_ + "/work/config.ini"));

    ProgramRun second = run({}, root_ + "/work");
    EXPECT_EQ(second.out.find("Generated"), std::string::npos);
}

TEST_F(StartupTest, UnwritableExecutableDirectorySearchesUpwards) {
    // A directory in the probe's place makes the probe fail even for root.
    make_dirs(bin_ + "/.corvane_write_probe");
    const std::string declined =
        "[Launcher] Executable directory '" + bin_ + "/' is not writable; config and saves stay in the current directory.\n";
    const std::string a = root_ + "/a", b = a + "/b", c = b + "/c";
    struct Case {
        const char* name;
        std::string config_at;  // where a config.ini is placed; empty: nowhere
        std::string found_in;   // the directory the program ends up in
        std::string out;
    };
    const Case cases[] = {
        {"in working dir", c, c, ""},
        {"in parent", b, b, "Found config.ini in " + b + "\n"},
        {"in grandparent", a, a, "Found config.ini in " + a + "\n"},
        {"three levels up is too far", root_, c, "[config.ini] Generated config.ini in the anchored directory\n"},
        {"nowhere", "", c, "[config.ini] Generated config.ini in the anchored directory\n"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        std::system(("rm -rf '" + a + "' '" + root_ + "/config.ini'").c_str());
        make_dirs(c);
        if (!cs.config_at.empty()) write_text(cs.config_at + "/config.ini", "[General]\n");
        ProgramRun result = run({}, c);
        EXPECT_TRUE(StartsWith(result.out, cs.out));
        EXPECT_EQ(result.out.find("config.ini"), cs.out.find("config.ini")) << "no other config.ini message";
        EXPECT_TRUE(StartsWith(without_host_log(result.err), declined));
        EXPECT_NE(log_lines(result.err).find(anchored_log(cs.found_in, "declined")), std::string::npos) << result.err;
        EXPECT_TRUE(path_exists(cs.found_in + "/config.ini"));
        EXPECT_FALSE(path_exists(bin_ + "/config.ini"));
    }
}

TEST_F(StartupTest, UnwritableWorkingDirectoryFallsBackToProgramPath) {
    make_dirs(bin_ + "/.corvane_write_probe");
    // Deep enough that the upward search stays inside the test directory.
    const std::string work = root_ + "/x/y/work", gen = root_ + "/gen";
    make_dirs(work + "/config.ini");  // cannot be created as a file
    make_dirs(gen);

    ProgramRun result = run({}, work, gen + "/corvane");
    EXPECT_TRUE(StartsWith(result.out, "[config.ini] Generated " + gen + "/config.ini\n"));
    EXPECT_NE(log_lines(result.err).find(anchored_log(gen, "declined")), std::string::npos) << result.err;
    EXPECT_EQ(read_whole_file(gen + "/config.ini"), default_config_text());

    ProgramRun nowhere = run({}, work, root_ + "/missing/corvane");
    EXPECT_NE(nowhere.out.find("Warning: could not write default config.ini to " + root_ + "/missing/config.ini\n"),
              std::string::npos)
        << nowhere.out;
    EXPECT_NE(log_lines(nowhere.err).find(anchored_log(work, "declined")), std::string::npos);
}

TEST_F(StartupTest, ReadsConfigWithLocalOverridesAndMigrates) {
    const std::string game = root_ + "/game";
    make_dirs(game);
    const std::string local_text = "[Sound]\nAudioFreq = 22050\n";
    write_text(game + "/my.ini", "[Sound]\nAudioFreq = 44100\nEnableAudio = 0\n[GamepadMap]\nGamepadDeadzone = 10000\n");
    write_text(game + "/config.local.ini", local_text);

    ProgramRun result = run({"--config", "my.ini"}, game);
    std::string log = log_lines(result.err);
    EXPECT_NE(log.find("config: GamepadDeadzone moved from the former default 10000 (30%) to 3277 (10%) "
                       "(rewriting config.ini)\n"
                       "config parsed: output=0 new_renderer=0 scale=0 fullscreen=0 audio=0 freq=22050 samples=2048\n"),
              std::string::npos)
        << log;
    EXPECT_NE(read_whole_file(game + "/my.ini").find("GamepadDeadzone = 3277\n"), std::string::npos);
    EXPECT_EQ(read_whole_file(game + "/config.local.ini"), local_text);
    EXPECT_FALSE(path_exists(game + "/config.ini"));
}

TEST_F(StartupTest, DebugPortIsValidatedUnlessAScriptRuns) {
    std::string cfg = root_ + "/given.ini";
    write_text(cfg, "");
    const char* warning = "[main] Ignoring invalid CORVANE_DEBUG_PORT='%s'\n";
    struct Case {
        const char* value;
        std::vector<std::string> extra;
        bool warns;
    };
    const Case cases[] = {
        {"65535", {}, false}, {"65536", {}, true}, {"80x", {}, true}, {"nope", {"--script", "s.txt"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("CORVANE_DEBUG_PORT", c.value, 1);
        std::vector<std::string> args{"--config", cfg};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProgramRun result = run(args, root_);
        unsetenv("CORVANE_DEBUG_PORT");
        char expected[128];
        snprintf(expected, sizeof expected, warning, c.value);
        EXPECT_EQ(result.err.find(expected) != std::string::npos, c.warns) << result.err;
    }
}
