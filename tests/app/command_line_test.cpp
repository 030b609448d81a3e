/*
 * Tests command-line parsing, the usage text, the unknown-option check and the desktop entry's
 * descriptor check, capturing stdout and stderr with StreamCapture. Parsed builds a
 * null-terminated argv over strings it owns, runs one parse, and on success records the arguments
 * left in argv, which the parser compacts and shortens argc to. Table-driven cases check exact
 * messages, paths resolved against the working directory, and which arguments are left over. The
 * usage text is compared against expected_usage.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/desktop_main.h"
#include "app/stream_capture.h"
#include "expected_usage.h"

namespace {

std::string usage(const std::string& program) { return expected_usage(program); }

// An empty string if getcwd fails; expected paths are built on this value.
std::string cwd() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// One parse; the options point into `args`, so a Parsed is never copied.
struct Parsed {
    // args is moved in before argv is built, so argv's pointers stay on the strings the parse sees
    // and options refer to.
    explicit Parsed(std::vector<std::string> arguments) : args(std::move(arguments)) {
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(args.size());
        StreamCapture capture;
        result = parse_command_line(argc, argv.data(), options);
        out = capture.out();
        err = capture.err();
        if (result) {
            // The parser lowers argc past each argument it consumes; the entry at the new argc
            // must be the terminator.
            EXPECT_EQ(argv[argc], nullptr);
            for (int i = 0; i < argc; i++) rest.push_back(argv[i]);
        }
    }
    Parsed(const Parsed&) = delete;

    std::vector<std::string> args;
    int result = 0;
    CommandLineOptions options;
    std::vector<std::string> rest;
    std::string out, err;
};

// Null prints as "(null)" so options can be compared as strings; the no-ROM case expects that
// text.
const char* text(const char* value) { return value ? value : "(null)"; }

}  // namespace

// Usage goes only to stderr, and a null program name prints as "<game>".
TEST(Usage, PrintsExactTextOnStderr) {
    {
        StreamCapture capture;
        print_usage("./corvane");
        EXPECT_EQ(capture.out(), "");
        EXPECT_EQ(capture.err(), usage("./corvane"));
    }
    StreamCapture capture;
    print_usage(nullptr);
    EXPECT_EQ(capture.err(), usage("<game>"));
}

TEST(CommandLine, FailuresPrintTheirMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Missing-path and flag-conflict errors end with a blank line and the usage, while a bad
    // --coverage-capture value prints its message alone; result is 0 in every case.
    const Case cases[] = {
        {{"g", "--config"}, "--config requires a path\n\n" + usage("g")},
        {{"g", "game.sfc", "--resume-state"}, "--resume-state requires a path\n\n" + usage("g")},
        {{"g", "--coverage-capture=maybe"}, "--coverage-capture requires on or off\n"},
        {{"g", "--coverage-capture="}, "--coverage-capture requires on or off\n"},
        {{"g", "--launcher", "--no-launcher"}, "--launcher and --no-launcher are mutually exclusive\n\n" + usage("g")},
        // The missing path is found while examining, before help ends parsing.
        {{"g", "--help", "--script"}, "--script requires a path\n\n" + usage("g")},
    };
    for (const Case& c : cases) {
        Parsed parsed(c.args);
        // The last argument names the case in failure output.
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(parsed.result, 0);
        EXPECT_EQ(parsed.err, c.err);
        EXPECT_EQ(parsed.out, "");
    }
}

TEST(CommandLine, OptionsAndCompaction) {
    std::string here = cwd();
    struct Case {
        std::vector<std::string> args;
        std::string rom;
        std::vector<std::string> rest;
        std::string out;
    };
    // The first positional is the ROM, made absolute with . and .. removed; later positionals,
    // unknown options, "-", "" and a bare --coverage-capture stay in rest; --rom wins over a
    // positional, with a note on stdout only when they differ.
    const Case cases[] = {
        {{"g"}, "(null)", {"g"}, ""},
        {{"g", "game.sfc"}, here + "/game.sfc", {"g"}, ""},
        {{"g", "game.sfc", "other.sfc"}, here + "/game.sfc", {"g", "other.sfc"}, ""},
        {{"g", "--rom", "a.sfc", "b.sfc"}, here + "/a.sfc", {"g"}, "note: --rom a.sfc overrides the positional ROM b.sfc\n"},
        {{"g", "b.sfc", "--rom", "b.sfc"}, here + "/b.sfc", {"g"}, ""},
        {{"g", "-", "--bogus", "", "x.sfc"}, here + "/x.sfc", {"g", "-", "--bogus", ""}, ""},
        {{"g", "--coverage-capture", "x.sfc"}, here + "/x.sfc", {"g", "--coverage-capture"}, ""},
        {{"g", "/abs/dir/../rom.sfc"}, "/abs/rom.sfc", {"g"}, ""},
        {{"g", "./sub/./r.sfc"}, here + "/sub/r.sfc", {"g"}, ""},
    };
    for (const Case& c : cases) {
        Parsed parsed(c.args);
        SCOPED_TRACE(c.args.back());
        ASSERT_EQ(parsed.result, 1);
        EXPECT_EQ(text(parsed.options.rom), c.rom);
        EXPECT_EQ(parsed.rest, c.rest);
        EXPECT_EQ(parsed.out, c.out);
        EXPECT_EQ(parsed.err, "");
    }
}

TEST(CommandLine, FlagsAndPaths) {
    // Every flag at once: absolute paths are kept as given, relative ones get the working
    // directory, and the config path lives in config_buffer.
    Parsed parsed({"g", "--paused", "--launcher", "--expose-coverage-mod", "--coverage-capture=off",
                           "--config", "cfg/my.ini", "--script", "/s.txt", "--framedump", "frames",
                           "--resume-state", "state.bin"});
    ASSERT_EQ(parsed.result, 1);
    const CommandLineOptions& o = parsed.options;
    EXPECT_EQ(o.paused, 1);
    EXPECT_EQ(o.launcher, 1);
    EXPECT_EQ(o.no_launcher, 0);
    EXPECT_EQ(o.expose_coverage_mod, 1);
    // --coverage-capture gives 0 for off and 1 for on, and stays -1 when not given.
    EXPECT_EQ(o.coverage_capture, 0);
    EXPECT_EQ(o.help, 0);
    EXPECT_EQ(o.rom, nullptr);
    EXPECT_EQ(text(o.config), cwd() + "/cfg/my.ini");
    EXPECT_EQ(o.config, o.config_buffer);
    EXPECT_EQ(text(o.script), std::string("/s.txt"));
    EXPECT_EQ(text(o.framedump), cwd() + "/frames");
    EXPECT_EQ(text(o.resume_state), cwd() + "/state.bin");
    EXPECT_EQ(parsed.rest, std::vector<std::string>{"g"});

    Parsed on({"g", "--coverage-capture=on"});
    EXPECT_EQ(on.options.coverage_capture, 1);
    Parsed unset({"g"});
    EXPECT_EQ(unset.options.coverage_capture, -1);
    // After -h, conflicts and unknown options produce no error, unlike a missing path, which fails
    // earlier.
    Parsed help({"g", "-h", "--launcher", "--no-launcher", "--bogus"});
    EXPECT_EQ(help.result, 1);
    EXPECT_EQ(help.options.help, 1);
    EXPECT_EQ(help.err, "");
}

TEST(CommandLine, PathTooLongForItsBufferIsUsedAsGiven) {
    // The argument is longer than the path buffer, so the test expects it unresolved, with no
    // working-directory prefix.
    std::string long_name(1100, 'r');
    Parsed parsed({"g", "--rom", long_name});
    ASSERT_EQ(parsed.result, 1);
    EXPECT_EQ(text(parsed.options.rom), long_name);
}

TEST(CommandLine, UnknownOptionCheck) {
    struct Case {
        std::vector<std::string> args;
        int result;
        std::string err;
    };
    // "-" and "" are not options; the first unknown option is reported with the usage for the
    // given program name.
    const Case cases[] = {
        {{"g"}, 1, ""},
        {{"g", "-", "", "extra.sfc"}, 1, ""},
        {{"g", "-x"}, 0, "unknown option: -x\n\n" + usage("p")},
        {{"g", "ok", "--frobnicate", "--other"}, 0, "unknown option: --frobnicate\n\n" + usage("p")},
    };
    // Each case is copied so argv can point into strings it may modify.
    for (Case c : cases) {
        std::vector<char*> argv;
        for (std::string& arg : c.args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        StreamCapture capture;
        int result = check_unknown_options(static_cast<int>(c.args.size()), argv.data(), "p");
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(capture.err(), c.err);
    }
}

// A descriptor needs both a display name and game info; one missing gives exit code 2 and one
// stderr line. The address of some_table is used only as a non-null game_info.
TEST(DesktopMain, DescriptorWithoutNameOrGameInfoIsRefused) {
    static const int some_table = 0;
    TitleDescriptor no_name;
    no_name.game_info = reinterpret_cast<const GameInfo*>(&some_table);
    TitleDescriptor no_info;
    no_info.display_name = "Test";
    char program[] = "g";
    char* argv[] = {program, nullptr};
    for (const TitleDescriptor* descriptor : {&no_name, &no_info}) {
        StreamCapture capture;
        EXPECT_EQ(corvane_desktop_main(descriptor, 1, argv), 2);
        EXPECT_EQ(capture.err(), "corvane_desktop_main: descriptor needs display_name and game_info\n");
        EXPECT_EQ(capture.out(), "");
    }
}
