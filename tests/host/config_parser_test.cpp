/*
 * Tests the INI configuration loader, which fills the global g_settings and the keymap and gamepad
 * binding tables. Each test writes text into a temporary directory, loads it with stdout and
 * stderr captured, and checks the settings, the bindings and the exact messages. load_config
 * restores defaults on every call, so each case can assume default values. load_local_config,
 * reload_gamepad_map and reload_keymap instead build on what is already loaded. SetUp clears the
 * migration flags and both binding tables so that no test sees another's.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "app/stream_capture.h"
#include "host/config.h"
#include "host/config_bindings.h"

namespace {

// Parses `text` as <tmp>/config.ini and returns what the parser printed.
std::string load_text(const TempDir& dir, const std::string& text) {
    // The file name never changes, so %p in the expected messages can be replaced with one path.
    std::string path = dir / "config.ini";
    write_text(path, text);
    StreamCapture capture;
    load_config(path.c_str());
    // The loader must print nothing on stdout. Its messages go to stderr and are returned.
    EXPECT_EQ(capture.out(), "");
    return capture.err();
}

class ConfigParser : public ::testing::Test {
protected:
    void SetUp() override {
        volume_keys_migrated = false;
        deadzone_migrated = false;
        clear_binding_table(g_config_bindings.keymap);
        clear_binding_table(g_config_bindings.gamepad);
    }
    TempDir dir_;
};

}  // namespace

TEST_F(ConfigParser, MissingFileKeepsDefaults) {
    // The value is set before loading to show that a missing file still restores the default of
    // 100.
    g_settings.volume = 7;
    std::string missing = dir_ / "absent.ini";
    StreamCapture capture;
    load_config(missing.c_str());
    EXPECT_EQ(capture.err(), "Warning: Unable to read config file " + missing + "\n");
    const Settings& s = g_settings;
    EXPECT_EQ(s.volume, 100);
    EXPECT_EQ(s.enable_audio, 1);
    EXPECT_EQ(s.audio_freq, 32040);
    EXPECT_EQ(s.audio_channels, 2);
    EXPECT_EQ(s.audio_samples, 2048);
    EXPECT_EQ(s.coverage_capture, -1);
    EXPECT_EQ(s.vsync, 1);
    EXPECT_EQ(s.rewind_enabled, 1);
    EXPECT_EQ(s.rewind_depth, 60);
    EXPECT_EQ(s.rewind_interval, 6);
    EXPECT_EQ(s.oracle, 1);
    EXPECT_EQ(s.gamepad_deadzone, 3277);
    EXPECT_EQ(s.shader, nullptr);
    EXPECT_EQ(std::string(s.renderer), "");
    // Only the first two gamepads start enabled, and only player 1 has a source, which is 1.
    const uint8_t enabled[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    const int32_t sources[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(s.gamepad_enabled[i], enabled[i]);
        EXPECT_EQ(s.input_source[i], sources[i]);
        EXPECT_EQ(s.source_given[i], 0);
    }
}

TEST_F(ConfigParser, ValuesAndMessages) {
    struct Case {
        const char* text;
        const char* err;  // "%p" stands for the file's path
        std::function<bool(const Settings&)> check;
    };
    // Volume is clamped to 0..100, so 250 gives 100 and -3 gives 0. A number may be followed by
    // text, as in 1000 samples. An unparsable value keeps the default and names its line. Unknown
    // keys pass silently in [Video], [Controller], [Controller.P1] and [Rewind] but are reported
    // in [Features], [Netplay] and [Sound]. Renderer keeps only its first 31 characters.
    const Case cases[] = {
        {"[Sound]\nVolume = 250\n", "", [](const Settings& s) { return s.volume == 100; }},
        {"[Sound]\nVolume=-3\n", "", [](const Settings& s) { return s.volume == 0; }},
        {"[Sound]\nVolume = loud\n", "%p:2: Can't parse 'Volume'\n", [](const Settings& s) { return s.volume == 100; }},
        {"[Sound]\nAudioFreq = 96000\nAudioSamples = 1000 samples\n", "",
         [](const Settings& s) { return s.audio_freq == 96000 && s.audio_samples == 1000; }},
        {"[Graphics]\nWindowSize = 1280x720\n", "",
         [](const Settings& s) { return s.window_width == 1280 && s.window_height == 720; }},
        {"[Graphics]\nWindowSize = 1280\n", "%p:2: Can't parse 'WindowSize'\n",
         [](const Settings& s) { return s.window_width == 0 && s.window_height == 0; }},
        {"[Graphics]\nWindowSize = auto\n", "", [](const Settings& s) { return s.window_width == 0; }},
        {"[Graphics]\nDisplayAspect = steamdeck\n", "", [](const Settings& s) { return s.display_aspect == 2; }},
        {"[Graphics]\nDisplayAspect = Estirado\n", "", [](const Settings& s) { return s.display_aspect == 3; }},
        {"[Graphics]\nDisplayAspect = 8:7\n", "", [](const Settings& s) { return s.display_aspect == 1; }},
        {"[Graphics]\nDisplayAspect = 21:9\n", "%p:2: Can't parse 'DisplayAspect'\n",
         [](const Settings& s) { return s.display_aspect == 0; }},
        {"[Graphics]\nOutputMethod = opengl\n", "", [](const Settings& s) { return s.output_method == 2; }},
        {"[Graphics]\nOutputMethod = Vulkan\n", "", [](const Settings& s) { return s.output_method == 0; }},
        {"[Graphics]\nVSync = Adaptive\n", "", [](const Settings& s) { return s.vsync == 2; }},
        {"[Graphics]\nvsync = off\n", "", [](const Settings& s) { return s.vsync == 0; }},
        {"[Graphics]\nNewRenderer = maybe\n", "%p:2: Can't parse 'NewRenderer'\n",
         [](const Settings& s) { return s.new_renderer == 0; }},
        {"[Graphics]\nShader = shaders/crt.glslp  # comment\n", "",
         [](const Settings& s) { return s.shader && std::string(s.shader) == "shaders/crt.glslp"; }},
        {"[Graphics]\nRenderer = a-very-long-renderer-name-beyond-31-chars\n", "",
         [](const Settings& s) { return std::string(s.renderer) == "a-very-long-renderer-name-beyon"; }},
        {"[Video]\nFrameBlend = yes\nVsync = 0\nLinearFilter = on\nRunAhead = 2\nWhatever = 1\n", "",
         [](const Settings& s) {
             // Key names match regardless of case, so Vsync here reaches the same setting as VSync
             // under [Graphics].
             return s.frame_blend == 1 && s.vsync == 0 && s.linear_filtering == 1 && s.run_ahead == 2;
         }},
        {"[EMULATION]\nRunAhead = 3\n", "", [](const Settings& s) { return s.run_ahead == 3; }},
        {"[General]\nAutosave = 5\nSkipLauncher = TRUE\n", "",
         [](const Settings& s) { return s.autosave == 1 && s.skip_launcher == 1; }},
        {"[GamepadMap]\nGamepadDeadzone = 10000\nEnableGamepad3 = yes\nEnableGamepad9 = yes\n",
         "%p:4: Can't parse 'EnableGamepad9'\n",
         [](const Settings& s) {
             return s.gamepad_deadzone == 3277 && deadzone_migrated && s.gamepad_enabled[2] == 1;
         }},
        {"[Controller]\nSourceP3 = 2\nSourceP2 = 3\nSourceP10 = 1\nRewindGesture = Select+R2\nAnything = 1\n",
         "%p:3: Can't parse 'SourceP2'\n",
         [](const Settings& s) {
             return s.input_source[2] == 2 && s.source_given[2] && !s.source_given[1] &&
                    std::string(s.rewind_gesture) == "Select+R2";
         }},
        {"[Controller.P1]\nAnything = goes\n", "", [](const Settings&) { return true; }},
        {"[Rewind]\nEnabled = 0\nDepth = 120\nInterval = 3\nExtra = 1\n", "",
         [](const Settings& s) { return s.rewind_enabled == 0 && s.rewind_depth == 120 && s.rewind_interval == 3; }},
        {"[Diagnostics]\nExposeCoverageMod = 1\nCoverageCapture = off\n", "",
         [](const Settings& s) { return s.expose_coverage_mod == 1 && s.coverage_capture == 0; }},
        {"[Diagnostics]\nCoverageCapture = 2\n", "%p:2: Can't parse 'CoverageCapture'\n",
         [](const Settings& s) { return s.coverage_capture == -1; }},
        {"[Netplay]\nPlayerName = Ana\nNick = A\n", "%p:3: Can't parse 'Nick'\n",
         [](const Settings& s) { return std::string(s.player_name) == "Ana"; }},
        {"[Features]\nAnything = 1\n", "%p:2: Can't parse 'Anything'\n", [](const Settings&) { return true; }},
        {"[Sound]\nMsu1Enabled = 1\n", "%p:2: Can't parse 'Msu1Enabled'\n", [](const Settings&) { return true; }},
        {"Volume = 5\n[Sound]\n", "%p:1: Expecting [section]\n", [](const Settings& s) { return s.volume == 100; }},
        {"[Sound]\nVolume 5\n", "%p:2: Expecting 'key=value'\n", [](const Settings&) { return true; }},
        {"[Bogus]\nVolume = 5\nnot even a key\n[Sound]\nVolume = 40\n", "%p:1: Invalid .ini section [Bogus]\n",
         [](const Settings& s) { return s.volume == 40; }},
        {"\t [sound]  \r\n\n# comment\n  Volume = 30 # trailing\r\n", "", [](const Settings& s) { return s.volume == 30; }},
    };
    // g_settings is global, and load_config resets it for each case, so each check sees only its
    // own text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string err = load_text(dir_, c.text);
        std::string expected = c.err;
        // The loop replaces every %p, not just the first.
        for (size_t at; (at = expected.find("%p")) != std::string::npos;) expected.replace(at, 2, dir_ / "config.ini");
        EXPECT_EQ(err, expected);
        EXPECT_TRUE(c.check(g_settings));
    }
}

TEST_F(ConfigParser, BindingsAreKeptRawAndOldVolumeKeysMigrate) {
    std::string err = load_text(dir_,
                                "[KeyMap]\nvolumeup = Shift+=\nVolumeDown = Ctrl+d, Shift+-\nLoad = F1,F2\nTeleport = t\n"
                                "[GamepadMap]\nControls = DpadUp, DpadDown\n");
    EXPECT_EQ(err, dir_ / "config.ini" + ":5: Can't parse 'Teleport'\n");
    const BindingTable& keys = g_config_bindings.keymap;
    int up = binding_key_index("VolumeUp");
    int down = binding_key_index("VolumeDown");
    // The old Shift+= and Shift+- forms become Keypad + and Keypad -, and the keymap list loses
    // the space after its comma.
    EXPECT_EQ(keys.value[up], "Keypad +");
    EXPECT_EQ(keys.value[down], "Ctrl+d,Keypad -");
    EXPECT_TRUE(volume_keys_migrated);
    EXPECT_EQ(keys.value[binding_key_index("Load")], "F1,F2");
    EXPECT_FALSE(keys.given[binding_key_index("Save")]);
    // Gamepad values are kept as written, space included, and a [GamepadMap] key does not mark the
    // keymap table.
    EXPECT_EQ(g_config_bindings.gamepad.value[binding_key_index("Controls")], "DpadUp, DpadDown");
    EXPECT_FALSE(g_config_bindings.keymap.given[binding_key_index("Controls")]);
}

TEST_F(ConfigParser, IncludesFollowRelativePathsUpToTenLevels) {
    ASSERT_EQ(mkdir((dir_ / "inc").c_str(), 0755), 0);
    // Includes resolve against the including file's directory, so "deeper one.ini" is found in
    // inc/; the quotes allow the space.
    write_text(dir_ / "inc/sound.ini", "Volume = 20\n!include \"deeper one.ini\"\n");
    write_text(dir_ / "inc/deeper one.ini", "[Graphics]\nFullscreen = 1\n");
    std::string err = load_text(dir_, "[Sound]\n!include inc/sound.ini\nAudioChannels = 1\n!include missing.ini\n");
    // A missing include only warns, with its path resolved against the directory of config.ini.
    EXPECT_EQ(err, "Warning: Unable to read " + (dir_ / "missing.ini") + "\n");
    EXPECT_EQ(g_settings.volume, 20);
    EXPECT_EQ(g_settings.fullscreen, 1);
    EXPECT_EQ(g_settings.audio_channels, 1) << "the including file's section continues";

    // level1.ini .. level11.ini, each including the next; level N sets RunAhead = N.
    for (int level = 1; level <= 11; level++)
        write_text(dir_ / ("level" + std::to_string(level) + ".ini"),
                   "RunAhead = " + std::to_string(level) + "\n!include level" + std::to_string(level + 1) + ".ini\n");
    err = load_text(dir_, "[General]\n!include level1.ini\n");
    // level1 through level10 are read and level11 is reported unreadable, so the last RunAhead
    // applied is 10.
    EXPECT_EQ(err, "Warning: Unable to read " + (dir_ / "level11.ini") + "\n");
    EXPECT_EQ(g_settings.run_ahead, 10);
}

TEST_F(ConfigParser, AFileIsNotIncludedWhileItIsBeingRead) {
    // Each file includes itself twice and the other once: read again at every
    // level, this would take billions of reads before the depth limit.
    write_text(dir_ / "other.ini", "[Sound]\nAudioChannels = 1\n!include config.ini\n!include other.ini\n");
    const std::string err = load_text(
        dir_, "[Sound]\nVolume = 30\n!include config.ini\n!include other.ini\n!include config.ini\nAudioFreq = 48000\n");
    const std::string again = "Warning: Not including %s again: it is already being read\n";
    auto warning = [&](const std::string& name) {
        char line[512];
        snprintf(line, sizeof line, again.c_str(), (dir_ / name).c_str());
        return std::string(line);
    };
    // Trace: config.ini includes itself (warning 1), then other.ini. other.ini includes config.ini
    // (2) and itself (3). Back in config.ini, the third include names config.ini again (4).
    EXPECT_EQ(err, warning("config.ini") + warning("config.ini") + warning("other.ini") + warning("config.ini"));
    EXPECT_EQ(g_settings.volume, 30);
    EXPECT_EQ(g_settings.audio_channels, 1);
    EXPECT_EQ(g_settings.audio_freq, 48000) << "the including file goes on after the skipped include";

    // The same file may still be included twice in a row: it is not being read then.
    write_text(dir_ / "volume.ini", "Volume = 55\n");
    EXPECT_EQ(load_text(dir_, "[Sound]\n!include volume.ini\nVolume = 10\n!include volume.ini\n"), "");
    // The second include of volume.ini overrides the Volume = 10 set between the two includes.
    EXPECT_EQ(g_settings.volume, 55);
}

TEST_F(ConfigParser, LocalFileOverridesOnlyWhatItSets) {
    std::string err = load_text(dir_, "[Sound]\nVolume = 40\nAudioFreq = 48000\n[Graphics]\nWindowScale = 4\n");
    EXPECT_EQ(err, "");
    write_text(dir_ / "config.local.ini", "[Sound]\nVolume = 70\n");
    // The local file applies on top of the loaded settings, so only Volume changes.
    load_local_config((dir_ / "config.local.ini").c_str());
    EXPECT_EQ(g_settings.volume, 70);
    EXPECT_EQ(g_settings.audio_freq, 48000);
    EXPECT_EQ(g_settings.window_scale, 4);
}

TEST_F(ConfigParser, GamepadReloadKeepsTheFirstTwoSwitchesAndDeadzone) {
    // The first load sets pad 1 off, the deadzone to 500 and a Controls binding.
    load_text(dir_, "[GamepadMap]\nEnableGamepad1 = false\nGamepadDeadzone = 500\nControls = A\n");
    write_text(dir_ / "config.ini",
               "[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = false\nEnableGamepad4 = true\nGamepadDeadzone = 900\n"
               "[KeyMap]\nPause = p\n[Sound]\nVolume = 5\n");
    reload_gamepad_map((dir_ / "config.ini").c_str());
    // Pad 1 keeps the loaded false and pad 2 its default true, although the file says otherwise.
    // Pad 4 takes the file's true. The deadzone also stays 500 rather than 900.
    EXPECT_EQ(g_settings.gamepad_enabled[0], 0);
    EXPECT_EQ(g_settings.gamepad_enabled[1], 1);
    EXPECT_EQ(g_settings.gamepad_enabled[3], 1);
    EXPECT_EQ(g_settings.gamepad_deadzone, 500);
    // Controls is no longer marked as given, because the new [GamepadMap] does not set it.
    EXPECT_FALSE(g_config_bindings.gamepad.given[binding_key_index("Controls")]);
    EXPECT_FALSE(g_config_bindings.keymap.given[binding_key_index("Pause")]) << "only [GamepadMap] is re-read";
    EXPECT_EQ(g_settings.volume, 100);

    // reload_keymap reads [KeyMap], so the Pause binding appears now.
    reload_keymap((dir_ / "config.ini").c_str());
    EXPECT_EQ(g_config_bindings.keymap.value[binding_key_index("Pause")], "p");
}

TEST_F(ConfigParser, ArbitraryTextNeverBreaksParserOrWriter) {
    static const char* const kPieces[] = {
        "[Sound]", "[Graphics]", "[KeyMap]", "[Controller.9]", "[x", "]", "=", " = ", "#", "!include ",
        "!include config.ini", "\"", "Volume", "WindowSize", "1280x", "x0", "-", "999999999999", "\n", "\r\n",
        "\t", "EnableGamepad8", "SourceP", "Shader", "VolumeUp", "Shift+=", ",", "adaptive", "", "\xff\xfe"};
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator makes every run build the same 100 texts.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    std::string path = dir_ / "config.ini";
    for (int round = 0; round < 100; round++) {
        std::string text;
        // Each text gets between 0 and 59 pieces.
        int pieces = static_cast<int>(next() % 60);
        for (int i = 0; i < pieces; i++) text += kPieces[next() % (sizeof kPieces / sizeof kPieces[0])];
        write_text(path, text);
        StreamCapture quiet;
        load_config(path.c_str());
        // Volume must stay within 0..100 after the parsed settings are written and read back.
        WriteConfigFile(path.c_str());
        load_config(path.c_str());
        EXPECT_GE(g_settings.volume, 0);
        EXPECT_LE(g_settings.volume, 100);
    }
}
