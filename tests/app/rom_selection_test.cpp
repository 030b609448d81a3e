// ROM selection: launcher decision, rom.cfg, the default search, the chooser
// in its two modes, the no-ROM exit and the relaunch helpers.
#include "app/rom_selection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/relaunch.h"
#include "app/rom_chooser.h"
#include "app/stream_capture.h"
#include "gen/title_descriptor.h"
#include "host/config.h"
#include "host/file_dialog.h"
#include "report/rom_identity.h"
#include "report/rom_verify.h"

namespace {

// Tests ROM selection in a temporary directory. "work" is the working directory and "bin/" is
// registered as the home directory through set_rom_home_directory. Display and launcher variables
// are cleared, so no real dialog or message box can open. The fixture saves and restores the
// environment, the working directory and g_settings.skip_launcher. context_for builds the
// verifier's identity table around one expected dump. ChooserLog stands in for the chooser's
// file-pick and warning hooks and records what they were asked. The standalone tests at the end
// cover Windows argument quoting, the deferred relaunch's exit codes and the file-dialog argument
// vectors.
void write_bytes(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

std::string real(const std::string& path) {
    char buffer[PATH_MAX];
    // Falls back to the input when realpath fails. The temporary root is canonicalized so expected
    // strings match the absolute paths the code under test produces.
    return realpath(path.c_str(), buffer) ? buffer : path;
}

std::string sha256_of(const std::string& bytes) {
    // Only the digest is wanted, so every optional verifier input is passed empty or null.
    return verify_rom_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr, 0, "", "", nullptr,
                            nullptr)
        .sha256;
}

// Runs in a fresh working directory whose "bin/" stands for the executable's
// directory; no display, so no dialog or message box can appear.
class RomSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = real(tmp_.path());
        work_ = root_ + "/work";
        home_ = root_ + "/bin/";
        ASSERT_EQ(std::system(("mkdir -p '" + work_ + "' '" + home_ + "'").c_str()), 0);
        ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
        ASSERT_EQ(chdir(work_.c_str()), 0);
        set_rom_home_directory(home_.c_str());
        for (const char* name : kEnvironment) {
            const char* value = getenv(name);
            // A one-byte sentinel marks a variable that was unset, so TearDown leaves it unset
            // instead of setting it to an empty string.
            saved_env_.push_back(value ? value : "\x01");
            unsetenv(name);
        }
        g_settings.skip_launcher = 0;
        options_ = CommandLineOptions{};
        title_.display_name = "Aldmere";
        title_.game_info = nullptr;
    }
    void TearDown() override {
        for (size_t i = 0; i < saved_env_.size(); i++)
            if (saved_env_[i] != "\x01") setenv(kEnvironment[i], saved_env_[i].c_str(), 1);
        g_settings.skip_launcher = 0;
        EXPECT_EQ(chdir(saved_cwd_), 0);
    }

    // A verifier context expecting `good` as the right dump.
    RomChooserContext context_for(const std::string& good) {
        // expected_ is a member because title_.rom_sha256 keeps a pointer into its buffer; a local
        // string would leave that pointer dangling.
        expected_ = sha256_of(good);
        title_.rom_sha256 = expected_.c_str();
        build_rom_identities(title_);
        // The hooks are null here; tests that need a dialog or a warning box fill them in
        // afterwards.
        return {&g_rom_identities, nullptr, nullptr};
    }

    // TearDown pairs saved_env_ with this array by index, so both must keep the same order.
    static constexpr const char* kEnvironment[] = {"SDL_VIDEODRIVER", "CORVANE_NO_LAUNCHER", "DISPLAY", "WAYLAND_DISPLAY"};
    TempDir tmp_{"/tmp"};
    std::string root_, work_, home_, expected_;
    char saved_cwd_[PATH_MAX];
    std::vector<std::string> saved_env_;
    CommandLineOptions options_{};
    TitleDescriptor title_;
};

// Records what the chooser's hooks were asked.
struct ChooserLog {
    // Consumed front first. An empty list makes pick return false, just as a cancelled dialog
    // would.
    static inline std::vector<std::string> picks;   // paths the fake dialog hands out, in order
    static inline std::vector<std::string> boxes;   // "caption|message"
    static bool pick(char* out, size_t size) {
        if (picks.empty()) return false;
        // snprintf cuts a path that does not fit and always writes the terminator.
        snprintf(out, size, "%s", picks.front().c_str());
        picks.erase(picks.begin());
        return true;
    }
    static void warn(const char* caption, const char* message) { boxes.push_back(std::string(caption) + "|" + message); }
};

}  // namespace

TEST_F(RomSelectionTest, LauncherDecision) {
    char cached[1024];
    // With no options and the setting off, the launcher opens.
    EXPECT_EQ(decide_launcher(options_, false, cached, sizeof cached), kLauncherOpen);

    struct Case {
        const char* what;
        void (*set)(CommandLineOptions&);
        LauncherDecision expected;
    };
    static const char kRom[] = "/some/game.sfc";
    const Case cases[] = {
        {"script", [](CommandLineOptions& o) { o.script = "s.txt"; }, kLauncherSkipped},
        {"framedump", [](CommandLineOptions& o) { o.framedump = "d"; }, kLauncherSkipped},
        {"paused", [](CommandLineOptions& o) { o.paused = 1; }, kLauncherSkipped},
        {"no-launcher", [](CommandLineOptions& o) { o.no_launcher = 1; }, kLauncherSkipped},
        {"rom", [](CommandLineOptions& o) { o.rom = kRom; }, kLauncherSkipped},
        {"rom and --launcher", [](CommandLineOptions& o) { o.rom = kRom, o.launcher = 1; }, kLauncherOpen},
        {"paused beats --launcher", [](CommandLineOptions& o) { o.paused = 1, o.launcher = 1; }, kLauncherSkipped},
    };
    // A fresh options value for each case keeps one flag from leaking into the next. The last two
    // cases show that --launcher reopens it next to a ROM but not next to --paused.
    for (const Case& c : cases) {
        CommandLineOptions options{};
        c.set(options);
        EXPECT_EQ(decide_launcher(options, false, cached, sizeof cached), c.expected) << c.what;
    }
    setenv("CORVANE_NO_LAUNCHER", "1", 1);
    EXPECT_EQ(decide_launcher(options_, false, cached, sizeof cached), kLauncherSkipped);
    // Only a non-empty value counts: an empty CORVANE_NO_LAUNCHER still lets the launcher open.
    setenv("CORVANE_NO_LAUNCHER", "", 1);
    EXPECT_EQ(decide_launcher(options_, false, cached, sizeof cached), kLauncherOpen);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    EXPECT_EQ(decide_launcher(options_, false, cached, sizeof cached), kLauncherSkipped);
}

TEST_F(RomSelectionTest, SkipLauncherNeedsACachedRomThatStillExists) {
    char cached[1024];
    write_bytes(home_ + "rom.cfg", work_ + "/gone.sfc\n");
    // rom.cfg names a file that does not exist, so skipping is refused and the launcher opens.
    EXPECT_EQ(decide_launcher(options_, true, cached, sizeof cached), kLauncherOpen);

    write_bytes(work_ + "/here.sfc", "data");
    // The CRLF ending is stripped: the cached path below comes back without it.
    write_bytes(home_ + "rom.cfg", work_ + "/here.sfc\r\n");
    StreamCapture capture;
    EXPECT_EQ(decide_launcher(options_, true, cached, sizeof cached), kLauncherSkippedCachedRom);
    // Apart from the host-log line checked next, nothing else is written to stderr.
    EXPECT_EQ(without_host_log(capture.err()), "");
    EXPECT_NE(capture.err().find("] launcher skipped (SkipLauncher=1, cached rom)\n"), std::string::npos);
    EXPECT_EQ(std::string(cached), work_ + "/here.sfc");
    // The setting off, or --launcher: the launcher opens.
    EXPECT_EQ(decide_launcher(options_, false, cached, sizeof cached), kLauncherOpen);
    options_.launcher = 1;
    EXPECT_EQ(decide_launcher(options_, true, cached, sizeof cached), kLauncherOpen);
}

TEST_F(RomSelectionTest, RomCfgRoundTrip) {
    char buffer[1024];
    // With no rom.cfg in the home directory yet, reading returns 0.
    EXPECT_EQ(read_rom_cfg(buffer, sizeof buffer), 0);
    EXPECT_EQ(write_rom_cfg("/games/Aldmere.sfc"), 1);
    EXPECT_EQ(read_whole_file(home_ + "rom.cfg"), "/games/Aldmere.sfc\n");
    EXPECT_EQ(read_rom_cfg(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/games/Aldmere.sfc");
    write_bytes(home_ + "rom.cfg", "\r\n");
    // A file holding only a line ending counts as empty: reading returns 0 and leaves an empty
    // buffer.
    EXPECT_EQ(read_rom_cfg(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    // A home directory that cannot be written: the write fails quietly.
    set_rom_home_directory("/nonexistent/dir");
    EXPECT_EQ(write_rom_cfg("/games/x.sfc"), 0);
}

TEST_F(RomSelectionTest, DefaultRomSearchOrder) {
    char found[1024];
    // None of the candidate files exist yet, and a null default name is also handled, so both
    // searches fail.
    EXPECT_FALSE(default_rom_search("Game.sfc", found, sizeof found));
    EXPECT_FALSE(default_rom_search(nullptr, found, sizeof found));

    // The fixed names come last; "../rom.smc" is found from the working directory.
    write_bytes(root_ + "/rom.smc", "x");
    ASSERT_TRUE(default_rom_search("Game.sfc", found, sizeof found));
    EXPECT_EQ(std::string(found), root_ + "/rom.smc");
    // A directory with a ROM's name is not a ROM.
    ASSERT_EQ(std::system(("mkdir -p '" + work_ + "/rom.sfc'").c_str()), 0);
    ASSERT_TRUE(default_rom_search("Game.sfc", found, sizeof found));
    EXPECT_EQ(std::string(found), root_ + "/rom.smc");

    // Any variant of the default name wins over the fixed names; variants in
    // the order name, .smc, .sfc, .SMC, each in the home directory first.
    ASSERT_EQ(std::system(("mkdir -p '" + work_ + "/roms para recompilar'").c_str()), 0);
    write_bytes(work_ + "/roms para recompilar/Game.smc", "x");
    write_bytes(home_ + "Game.SMC", "x");
    // The subdirectory's Game.smc wins over the home directory's Game.SMC because .smc is tried
    // before .SMC.
    ASSERT_TRUE(default_rom_search("Game.sfc", found, sizeof found));
    EXPECT_EQ(std::string(found), work_ + "/roms para recompilar/Game.smc");
    write_bytes(home_ + "Game.smc", "x");
    ASSERT_TRUE(default_rom_search("Game.sfc", found, sizeof found));
    // Once both places hold Game.smc, the home directory's copy wins because it is looked at
    // first.
    EXPECT_EQ(std::string(found), home_ + "Game.smc");
    write_bytes(root_ + "/Game.sfc", "x");
    ASSERT_TRUE(default_rom_search("Game.sfc", found, sizeof found));
    // The default name itself beats every variant, here found as ../Game.sfc from the working
    // directory.
    EXPECT_EQ(std::string(found), root_ + "/Game.sfc");
}

TEST_F(RomSelectionTest, UnverifiedCommandLineRomIsAcceptedAfterTheWarning) {
    const RomChooserContext context = context_for("the right dump");
    write_bytes(work_ + "/other.sfc", "another dump");
    const char* argv[] = {"corvane", "other.sfc"};
    char out[1024];
    StreamCapture capture;
    // A ROM named on the command line that does not match the expected dump is still accepted. The
    // full path goes to stdout after a warning, the mismatch goes to stderr, and rom.cfg is
    // updated.
    EXPECT_EQ(rom_chooser(2, argv, out, sizeof out, context), 1);
    const std::string path = work_ + "/other.sfc";
    EXPECT_EQ(std::string(out), path);
    EXPECT_EQ(capture.out(), "[Launcher] Warning: continuing anyway with an unverified ROM\n[Launcher] ROM: " + path + "\n");
    EXPECT_EQ(capture.err().rfind("[Launcher] ROM not recognized: '" + path + "'\n[Launcher] This file does not match", 0), 0u);
    EXPECT_EQ(read_whole_file(home_ + "rom.cfg"), path + "\n");

    // The right dump passes silently.
    write_bytes(work_ + "/right.sfc", "the right dump");
    const char* right_argv[] = {"corvane", "right.sfc"};
    StreamCapture quiet;
    EXPECT_EQ(rom_chooser(2, right_argv, out, sizeof out, context), 1);
    EXPECT_EQ(quiet.out(), "[Launcher] ROM: " + work_ + "/right.sfc\n");
    EXPECT_EQ(quiet.err(), "");
}

TEST_F(RomSelectionTest, CommandLineArchiveOrUnreadableFileIsRefused) {
    // The first four bytes are the ZIP local-file-header signature, so this file is reported as an
    // archive.
    write_bytes(work_ + "/packed.zip", std::string("PK\x03\x04", 4) + "rest of the archive");
    write_bytes(work_ + "/empty.sfc", "");
    // rom.cfg points elsewhere beforehand, so the final check shows that a refused ROM never
    // overwrites it.
    write_bytes(home_ + "rom.cfg", work_ + "/packed.zip\n");
    const struct {
        const char* file;
        const char* status;
    } cases[] = {{"packed.zip", "Archive, not a ROM"}, {"empty.sfc", "ROM unreadable"}, {"gone.sfc", "ROM unreadable"}};
    // Both passes must report the same refusal, so it does not depend on whether an expected
    // digest is known.
    for (const bool with_digest : {false, true}) {
        if (with_digest) context_for("the right dump");
        else title_.rom_sha256 = "";
        build_rom_identities(title_);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (with_digest ? " with a digest" : " without a digest"));
            options_.rom = c.file;
            char rom[1024];
            StreamCapture capture;
            // The return value is 1 here, as in the no-ROM test below. No usage text follows a
            // refusal.
            EXPECT_EQ(select_rom(title_, options_, "corvane", rom, sizeof rom), 1);
            EXPECT_EQ(capture.out(), "");
            const std::string err = without_host_log(capture.err());
            EXPECT_EQ(err.rfind(std::string("[Launcher] ") + c.status + ": '" + work_ + "/" + c.file + "'\n", 0), 0u)
                << err;
            EXPECT_EQ(err.find("usage:"), std::string::npos);
            EXPECT_EQ(read_whole_file(home_ + "rom.cfg"), work_ + "/packed.zip\n") << "rom.cfg is left alone";
        }
    }
}

TEST_F(RomSelectionTest, StrictModeLoopsUntilAVerifiedPick) {
    RomChooserContext context = context_for("the right dump");
    context.pick_file = ChooserLog::pick;
    context.warn = ChooserLog::warn;
    write_bytes(work_ + "/wrong.sfc", "wrong");
    write_bytes(work_ + "/right.sfc", "the right dump");
    write_bytes(home_ + "rom.cfg", work_ + "/wrong.sfc\n");
    // The first pick does not exist and the second is the right dump. The chooser is expected to
    // consume both in order.
    ChooserLog::picks = {work_ + "/missing.sfc", work_ + "/right.sfc"};
    ChooserLog::boxes.clear();

    const char* argv[] = {"corvane", "--not-a-rom"};
    char out[1024];
    StreamCapture capture;
    // The sequence runs: the cached wrong dump is rejected with a warning box; the missing pick is
    // rejected with stderr text only; the right pick is accepted and written to rom.cfg.
    EXPECT_EQ(rom_chooser(2, argv, out, sizeof out, context), 1);
    EXPECT_EQ(std::string(out), work_ + "/right.sfc");
    EXPECT_EQ(capture.out(), "[Launcher] ROM: " + work_ + "/right.sfc\n");
    const std::string err = capture.err();
    EXPECT_NE(err.find("[Launcher] ROM not recognized: '" + work_ + "/wrong.sfc'\n"), std::string::npos);
    EXPECT_NE(err.find("[Launcher] ROM unreadable: '" + work_ + "/missing.sfc'\n[Launcher] This file could not be "
                       "read. It may have been moved or deleted.\n"),
              std::string::npos);
    // One box, for the wrong dump; none for the file that cannot be opened.
    ASSERT_EQ(ChooserLog::boxes.size(), 1u);
    EXPECT_EQ(ChooserLog::boxes[0].rfind("ROM not recognized|This file does not match any known dump", 0), 0u);
    const std::string tail = "\n\nPlease select the correct ROM file.";
    EXPECT_EQ(ChooserLog::boxes[0].substr(ChooserLog::boxes[0].size() - tail.size()), tail);
    EXPECT_EQ(read_whole_file(home_ + "rom.cfg"), work_ + "/right.sfc\n");
}

TEST_F(RomSelectionTest, CancelledDialogGivesUp) {
    RomChooserContext context = context_for("the right dump");
    context.pick_file = ChooserLog::pick;
    ChooserLog::picks.clear();
    const char* argv[] = {"corvane"};
    char out[1024] = "x";
    StreamCapture capture;
    // An empty pick list ends the chooser with 0 and an emptied output buffer.
    EXPECT_EQ(rom_chooser(1, argv, out, sizeof out, context), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(capture.err(), "[Launcher] No ROM selected - exiting.\n");
}

TEST_F(RomSelectionTest, NoRomEndsWithUsageAndLegalNote) {
    char rom[1024];
    StreamCapture capture;
    // With no ROM anywhere and no display, stderr gets the exit line, a usage line with the given
    // program name, and the legal note naming the title's display name.
    EXPECT_EQ(select_rom(title_, options_, "corvane", rom, sizeof rom), 1);
    EXPECT_EQ(capture.out(), "");
    const std::string err = without_host_log(capture.err());
    EXPECT_EQ(err.rfind("[Launcher] No ROM selected - exiting.\nusage: corvane [options] [<rom>]\n\n", 0), 0u) << err;
    const std::string legal = "\nYou must legally own a copy of Aldmere.\n";
    ASSERT_GE(err.size(), legal.size());
    EXPECT_EQ(err.substr(err.size() - legal.size()), legal);
}

TEST_F(RomSelectionTest, SelectRomTakesTheCachedRomOrTheCandidate) {
    context_for("the right dump");
    write_bytes(work_ + "/cached.sfc", "wrong but cached");
    write_bytes(home_ + "rom.cfg", work_ + "/cached.sfc\n");
    // With the setting on and a cached file present, that file is taken as is, even though its
    // content does not match the expected dump.
    g_settings.skip_launcher = 1;
    char rom[1024];
    {
        StreamCapture capture;
        EXPECT_EQ(select_rom(title_, options_, "corvane", rom, sizeof rom), kRomSelected);
        EXPECT_EQ(std::string(rom), work_ + "/cached.sfc");
        EXPECT_NE(capture.err().find("] rom resolved: " + work_ + "/cached.sfc\n"), std::string::npos);
        EXPECT_EQ(capture.out(), "");  // the chooser was bypassed
    }
    // A command-line ROM goes through the lenient chooser.
    write_bytes(work_ + "/given.sfc", "the right dump");
    options_.rom = "given.sfc";
    StreamCapture capture;
    // A null program name is accepted here. The given file matches, so only the ROM line is
    // printed.
    EXPECT_EQ(select_rom(title_, options_, nullptr, rom, sizeof rom), kRomSelected);
    EXPECT_EQ(std::string(rom), work_ + "/given.sfc");
    EXPECT_EQ(capture.out(), "[Launcher] ROM: " + work_ + "/given.sfc\n");
    // The default-ROM search supplies the candidate when none is given.
    options_.rom = nullptr;
    g_settings.skip_launcher = 0;
    title_.default_rom_name = "given.sfc";
    // An empty rom.cfg and no command-line ROM leave the default-name search, which finds
    // given.sfc in the working directory.
    write_bytes(home_ + "rom.cfg", "");
    StreamCapture searched;
    EXPECT_EQ(select_rom(title_, options_, nullptr, rom, sizeof rom), kRomSelected);
    EXPECT_EQ(std::string(rom), work_ + "/given.sfc");
    EXPECT_EQ(searched.out(), "[Launcher] ROM: " + work_ + "/given.sfc\n");
}

TEST(WindowsQuoting, StandardRules) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Backslashes are doubled only before a quote or at the end of the argument. In a\"b the
    // single backslash becomes two, followed by \" for the quote; \\server\share passes through
    // unchanged.
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"with space", R"("with space")"},
        {R"(C:\Games\rom.sfc)", R"("C:\Games\rom.sfc")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {R"(dir\)", R"("dir\\")"},
        {R"(dir\\)", R"("dir\\\\")"},
        {R"(\\server\share)", R"("\\server\share")"},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_quote_argument(c.in), c.out) << c.in;

    const char* argv[] = {"--rom", R"(C:\My Games\)"};
    std::string line;
    EXPECT_TRUE(windows_command_line(R"(C:\bin\corvane.exe)", 2, argv, line));
    // The trailing backslash is doubled, so it does not escape the closing quote.
    EXPECT_EQ(line, R"("C:\bin\corvane.exe" "--rom" "C:\My Games\\")");
    const std::string long_arg(8180, 'x');
    const char* long_argv[] = {long_arg.c_str()};
    // Quoted, the 8180 x's need 8182 characters, plus 13 for the quoted program and one space:
    // 8196 in all, which is over the limit, so the call returns false.
    EXPECT_FALSE(windows_command_line("corvane.exe", 1, long_argv, line));
    // 13 for the quoted program, 1 for the space and 8175 + 2 for the quoted argument make exactly
    // 8191.
    const std::string fits(8191 - 16, 'x');  // quoted program, space, quotes
    const char* fits_argv[] = {fits.c_str()};
    EXPECT_TRUE(windows_command_line("corvane.exe", 1, fits_argv, line));
    EXPECT_EQ(line.size(), 8191u);
}

TEST(DeferredRebuildRelaunch, ExitsWithTheChildsStartOrItsFailure) {
    TempDir dir("/tmp");
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    set_rom_home_directory(dir.path().c_str());
    // EXPECT_EXIT runs each call in a child process that must exit. A null tool ends with status
    // 1.
    EXPECT_EXIT(deferred_rebuild_relaunch("/games/rom.sfc", nullptr, nullptr, false), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(deferred_rebuild_relaunch("/games/rom.sfc", "/bin/true", dir.path().c_str(), false),
                ::testing::ExitedWithCode(0), "");
    // The file was written by a child process, yet it is on disk, so the parent can read it. The
    // call writes the path into the home directory's rom.cfg.
    EXPECT_EQ(read_whole_file(dir / "rom.cfg"), "/games/rom.sfc\n");
    EXPECT_EXIT(deferred_rebuild_relaunch("/games/rom.sfc", "/nonexistent/tool", nullptr, true),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(chdir(saved), 0);
}

TEST(FileDialog, ArgumentVectorsAndNoDisplay) {
    const FileDialogFilter filters[] = {{"SNES ROMs (*.sfc;*.smc)", "*.sfc;*.smc"}, {"All Files (*.*)", "*.*"}};
    // For zenity each filter becomes "label | patterns", with the semicolons turned into spaces
    // and "*.*" turned into "*".
    EXPECT_EQ(dialog_arguments(kDialogZenity, "Select SNES ROM", filters, 2),
              (std::vector<std::string>{"--file-selection", "--title=Select SNES ROM",
                                        "--file-filter=SNES ROMs (*.sfc;*.smc) | *.sfc *.smc",
                                        "--file-filter=All Files (*.*) | *"}));
    // For kdialog the filters are joined into a single argument, one "patterns|label" line per
    // filter, with "." as the start directory.
    EXPECT_EQ(dialog_arguments(kDialogKdialog, "Select SNES ROM", filters, 2),
              (std::vector<std::string>{"--title", "Select SNES ROM", "--getopenfilename", ".",
                                        "*.sfc *.smc|SNES ROMs (*.sfc;*.smc)\n*|All Files (*.*)"}));
    const char* saved = getenv("SDL_VIDEODRIVER");
    const std::string kept = saved ? saved : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    char out[64] = "stale";
    // With the dummy video driver no dialog is tried. The call fails and clears the stale text
    // from the buffer.
    EXPECT_FALSE(pick_rom_with_dialog(out, sizeof out));
    EXPECT_STREQ(out, "");
    if (saved) setenv("SDL_VIDEODRIVER", kept.c_str(), 1);
    else unsetenv("SDL_VIDEODRIVER");
}
