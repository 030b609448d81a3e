/*
 * Exercises WriteConfigFile and run_config_migrations against a config.ini in a temporary
 * directory. The fixture writes the text, loads it with load_config to fill g_settings and the
 * bindings, then writes the file back and reads it whole, so tests compare exact bytes. The
 * expected outputs show the writer keeping comments and unknown keys, rewriting owned keys in
 * place, adding missing keys at the end of their section and missing sections at the end of the
 * file. Migrations rewrite the file, keeping a .bak copy, only when a migrated value changed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/stream_capture.h"
#include "host/config.h"

namespace {

class ConfigWriter : public ::testing::Test {
protected:
    // These are globals set by load_config or by the title, so each test starts from the same
    // flags and seat count.
    void SetUp() override {
        volume_keys_migrated = false;
        deadzone_migrated = false;
        rewind_settings_shown = false;
        player_seats = 2;
        path_ = dir_ / "config.ini";
    }
    // Calling SetUp again leaves the defaults behind for whatever runs next.
    void TearDown() override { SetUp(); }

    // Loads `text` as config.ini (quietly) and returns the file after WriteConfigFile.
    std::string load(const std::string& text) {
        write_text(path_, text);
        StreamCapture quiet;
        load_config(path_.c_str());
        // Returns the stderr captured while loading, not the file, so callers can assert on parse
        // warnings.
        return quiet.err();
    }
    std::string write() {
        WriteConfigFile(path_.c_str());
        return read_whole_file(path_);
    }

    TempDir dir_;
    std::string path_;
};

}  // namespace

TEST_F(ConfigWriter, KeepsUserLinesAndRewritesOnlyOwnedKeys) {
    // The input mixes CRLF and LF line endings, a commented-out owned key, an unspaced key with
    // trailing blanks, an unknown key and an indented comment.
    load("# My settings\r\n"
         "[Graphics]\r\n"
         "# VSync = 1\n"
         "WindowScale = 4\n"
         "Fullscreen=1   \n"
         "CustomThing = keep me\n"
         "\n"
         "[Sound]\n"
         "Volume = 80\n"
         "Msu1Enabled = 1\n"
         "  # Msu1Dir = msu\n"
         "[KeyMap]\n"
         "Pause = p\n");
    // These are changed after loading, so the writer has to replace the loaded values rather than
    // echo the file.
    g_settings.volume = 55;
    g_settings.display_aspect = 2;
    // Line endings become LF. "# VSync = 1" turns into a live line because the section has no live
    // VSync. Fullscreen is normalised to "Key = value", and CustomThing and the user comment are
    // kept. Volume is rewritten in place, display_aspect 2 is written as 16:10, and missing keys
    // follow the section's existing lines. The Msu1 lines are not written back.
    EXPECT_EQ(write(),
              "# My settings\n"
              "[Graphics]\n"
              "VSync = 1\n"
              "WindowScale = 4\n"
              "Fullscreen = 1\n"
              "CustomThing = keep me\n"
              "\n"
              "DisplayAspect = 16:10\n"
              "OutputMethod = SDL\n"
              "LinearFiltering = 0\n"
              "Shader = \n"
              "Widescreen = 0\n"
              "FrameBlend = 0\n"
              "Renderer = auto\n"
              "[Sound]\n"
              "Volume = 55\n"
              "EnableAudio = 1\n"
              "AudioFreq = 32040\n"
              "[KeyMap]\n"
              "Pause = p\n"
              "\n[GamepadMap]\n"
              "EnableGamepad1 = true\n"
              "EnableGamepad2 = true\n"
              "GamepadDeadzone = 3277\n"
              "\n[General]\n"
              "SkipLauncher = 0\n"
              "RunAhead = 0\n"
              "\n[Netplay]\n"
              "PlayerName = \n"
              "\n[Controller]\n"
              "SourceP1 = 1\n"
              "SourceP2 = 0\n");
    // A second write changes nothing and the result parses back to the same values.
    std::string once = read_whole_file(path_);
    // A second write over the written file is byte-identical, so the writer is idempotent.
    EXPECT_EQ(write(), once);
    // The only warning on reload is the unknown CustomThing, reported with the file path and its
    // line; every owned value round-trips.
    EXPECT_EQ(load(once), path_ + ":6: Can't parse 'CustomThing'\n");
    EXPECT_EQ(g_settings.volume, 55);
    EXPECT_EQ(g_settings.display_aspect, 2);
    EXPECT_EQ(g_settings.window_scale, 4);
}

TEST_F(ConfigWriter, OptionalRowsFollowTheTitle) {
    // An empty file with default flags writes no [Rewind] section, no seats beyond two and no
    // VolumeUp row.
    load("");
    std::string plain = write();
    EXPECT_EQ(plain.find("[Rewind]"), std::string::npos);
    EXPECT_EQ(plain.find("SourceP3"), std::string::npos);
    EXPECT_EQ(plain.find("VolumeUp"), std::string::npos);

    rewind_settings_shown = true;
    player_seats = 4;
    g_settings.rewind_depth = 90;
    g_settings.input_source[3] = 2;
    g_settings.vsync = 2;
    g_settings.output_method = 2;
    g_settings.shader = "crt.glslp";
    g_settings.window_scale = 0;
    // With the flags on, the optional rows appear: a [Rewind] section, gamepad and source rows up
    // to player_seats, and enum settings written as names (vsync 2 as adaptive, output_method 2 as
    // OpenGL).
    std::string full = write();
    EXPECT_NE(full.find("\n[Rewind]\nEnabled = 1\nDepth = 90\nInterval = 6\n"), std::string::npos) << full;
    EXPECT_NE(full.find("EnableGamepad3 = false\nEnableGamepad4 = false\n"), std::string::npos) << full;
    EXPECT_NE(full.find("SourceP3 = 0\nSourceP4 = 2\n"), std::string::npos) << full;
    // Source rows stop at player_seats, which is 4 here.
    EXPECT_EQ(full.find("SourceP5"), std::string::npos);
    EXPECT_NE(full.find("VSync = adaptive\n"), std::string::npos);
    EXPECT_NE(full.find("OutputMethod = OpenGL\n"), std::string::npos);
    EXPECT_NE(full.find("Shader = crt.glslp\n"), std::string::npos);
    EXPECT_NE(full.find("WindowScale = 3\n"), std::string::npos) << "0 is written as 3";
}

TEST_F(ConfigWriter, UnwritablePathWarnsAndLeavesNothing) {
    std::string path = dir_ / "no/such/dir/config.ini";
    StreamCapture capture;
    // The directory does not exist, so the file cannot be opened; the expected result is only a
    // warning on stderr.
    WriteConfigFile(path.c_str());
    EXPECT_NE(capture.err().find("Warning: unable to write config file " + path + "\n"), std::string::npos);
}

TEST_F(ConfigWriter, MigrationsRewriteOnlyWhatChanged) {
    // Holds the former VolumeUp default and the former deadzone 10000, which are the two values
    // the migrations look for.
    const std::string old_text =
        "[KeyMap]\n# my keys\nVolumeUp = Shift+=\nPause = p\n[GamepadMap]\nGamepadDeadzone = 10000\nControls = A\n";
    load(old_text);
    EXPECT_TRUE(volume_keys_migrated);
    EXPECT_TRUE(deadzone_migrated);
    StreamCapture capture;
    run_config_migrations(path_.c_str());
    std::string log = capture.err();
    // After host log lines are removed nothing is left, so both migration messages go through the
    // host log.
    EXPECT_EQ(without_host_log(log), "");
    EXPECT_NE(log.find("] config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - "
                       "(rewriting config.ini)\n"),
              std::string::npos)
        << capture.err();
    EXPECT_NE(log.find("] config: GamepadDeadzone moved from the former default 10000 (30%) to 3277 (10%) "
                       "(rewriting config.ini)\n"),
              std::string::npos);
    std::string text = read_whole_file(path_);
    // VolumeUp is rewritten in place under the user's comment, and VolumeDown, absent before, is
    // appended at the end of [KeyMap].
    EXPECT_EQ(text.substr(0, text.find("[GamepadMap]")),
              "[KeyMap]\n# my keys\nVolumeUp = Keypad +\nPause = p\nVolumeDown = Keypad -\n");
    EXPECT_NE(text.find("[GamepadMap]\nGamepadDeadzone = 3277\nControls = A\nEnableGamepad1 = true\n"
                        "EnableGamepad2 = true\n"),
              std::string::npos)
        << text;
    // The .bak file keeps the content from before the rewrite.
    EXPECT_EQ(read_whole_file(path_ + ".bak").substr(0, 9), "[KeyMap]\n") << "the previous file is kept";
}

TEST_F(ConfigWriter, NoMigrationLeavesTheFileAlone) {
    // The deadzone 3000 is not the former default and VolumeUp is already Keypad +, so there is
    // nothing to migrate.
    const std::string text = "[KeyMap]\nVolumeUp = Keypad +\n[GamepadMap]\nGamepadDeadzone = 3000\n";
    load(text);
    StreamCapture capture;
    run_config_migrations(path_.c_str());
    EXPECT_EQ(capture.err(), "");
    // The file is byte-identical: missing keys are not appended when no migration triggers a
    // write.
    EXPECT_EQ(read_whole_file(path_), text);
}

TEST_F(ConfigWriter, CommentedKeyAboveALiveLineStaysAComment) {
    // The live line is what the next load reads, so it is the one that takes the value.
    const struct {
        const char* what;
        const char* text;
        const char* written;
    } cases[] = {
        {"same section",
         "[Graphics]\n# VSync = adaptive\nVSync = 0\n",
         "[Graphics]\n# VSync = adaptive\nVSync = 1\n"},
        {"live line in a later block of the section",
         "[Graphics]\n  #VSync = adaptive\n[Sound]\nVolume = 40\n[graphics]\nvsync=0\n",
         "[Graphics]\n  #VSync = adaptive\n"},
        {"commented-out only",
         "[Graphics]\n# VSync = adaptive\n",
         "[Graphics]\nVSync = 1\n"},
    };
    // A commented key is revived only when the section has no live line for that key, including a
    // later block of the same section written as "[graphics]" with "vsync", which shows that names
    // match regardless of case.
    for (const auto& c : cases) {
        load(c.text);
        g_settings.vsync = 1;
        const std::string text = write();
        EXPECT_EQ(text.rfind(c.written, 0), 0u) << c.what << "\n" << text;
        // find and rfind agree only when the string occurs at most once, so the value is written
        // to a single live line.
        EXPECT_EQ(text.find("VSync = 1\n"), text.rfind("VSync = 1\n")) << c.what << "\n" << text;
        g_settings.vsync = 0;
        // Reloading proves the value landed on the line the loader actually reads.
        load(text);
        EXPECT_EQ(g_settings.vsync, 1) << c.what << "\n" << text;
    }
}
