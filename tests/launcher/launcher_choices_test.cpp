// The launcher's choices: read from the parsed settings by whole values, and
// written back into config.ini as only the keys that changed, in place.
#include <gtest/gtest.h>

#include <string>

#include "app/stream_capture.h"
#include "host/config.h"
#include "launcher/launcher_choices.h"

namespace {

class LauncherChoicesTest : public ::testing::Test {
protected:
    // load_config fills the global g_settings, and the choices are then read from it, so each load
    // replaces the previous test case's values.
    LauncherChoices load(const std::string& text) {
        write_text(path_, text);
        StreamCapture quiet;
        load_config(path_.c_str());
        return launcher_choices_from_settings(g_settings);
    }
    void TearDown() override {
        StreamCapture quiet;
        // Reloads from a file that does not exist, rather than leaving this test's values in the
        // global g_settings for the next test.
        load_config((dir_.path() + "/missing.ini").c_str());
    }

    TempDir dir_;
    // Initialised from dir_, which is declared before it and therefore already constructed.
    std::string path_ = dir_ / "config.ini";
};

// A player's file: comments, a custom key, bindings, diagnostics and keys the
// launcher does not own.
const char kPlayerConfig[] =
    "# my own notes\n"
    "[General]\n"
    "Autosave = 1\n"
    "MyCustomLine = keep me\n"
    "\n"
    "[Graphics]\n"
    "# the picture\n"
    "DisplayAspect = 16:9\n"
    "Widescreen = 1\n"
    "Fullscreen = 0\n"
    "LinearFiltering = 1\n"
    "VSync = adaptive\n"
    "\n"
    "[Sound]\n"
    "Volume = 80\n"
    "\n"
    "[KeyMap]\n"
    "Pause = Shift+p\n"
    "Turbo = Tab\n"
    "\n"
    "[Diagnostics]\n"
    "StateTrace = trace.csv\n";

}  // namespace

// Several spellings are accepted for each mode, including the bare number "3" for stretch.
TEST_F(LauncherChoicesTest, DisplayModeIsReadByWholeValues) {
    const struct {
        const char* value;
        int mode;
    } kCases[] = {
        {"4:3", 0}, {"Classic", 0}, {"16:9", 1}, {"Wide", 1},     {"16:10", 2},
        {"Deck", 2}, {"1:1", 3},    {"3", 3},    {"Stretch", 3},  {"Estirado", 3},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(load(std::string("[Graphics]\nDisplayAspect = ") + c.value + "\n").display_mode, c.mode) << c.value;
    // The default file's aspect is 4:3, whatever other keys mention.
    EXPECT_EQ(load("[Graphics]\nWindowScale = 3\n").display_mode, 0);
}

// Only the crt-soft preset gives CRT; any other shader leaves the filter to LinearFiltering, so
// with 0 it is sharp.
TEST_F(LauncherChoicesTest, FilterComesFromTheShaderAndTheLinearSwitch) {
    EXPECT_EQ(load("[Graphics]\nLinearFiltering = 0\n").filter, kFilterSharp);
    EXPECT_EQ(load("[Graphics]\nLinearFiltering = 1\n").filter, kFilterSmooth);
    EXPECT_EQ(load("[Graphics]\nLinearFiltering = 1\nShader = assets/shaders/crt-soft.glslp\n").filter, kFilterCrt);
    EXPECT_EQ(load("[Graphics]\nLinearFiltering = 0\nShader = my/other.glslp\n").filter, kFilterSharp);
}

// Saving with the opened choices as both old and new must leave the player's file byte for byte
// unchanged.
TEST_F(LauncherChoicesTest, UnchangedChoicesLeaveTheFileAsItWas) {
    const LauncherChoices opened = load(kPlayerConfig);
    EXPECT_TRUE(changed_launcher_keys(opened, opened).empty());
    EXPECT_TRUE(save_launcher_choices(path_.c_str(), opened, opened));
    EXPECT_EQ(read_whole_file(path_), kPlayerConfig);
}

// Changed keys are rewritten where they stand; Widescreen and LinearFiltering follow from the mode
// and the filter. Keys the file lacks (IgnoreAspectRatio, Shader) are added at the end of
// [Graphics], after its blank line and before [Sound]. Comments, MyCustomLine, [KeyMap] and
// [Diagnostics] stay as they were.
TEST_F(LauncherChoicesTest, ChangedChoicesRewriteOnlyTheirOwnLines) {
    const LauncherChoices opened = load(kPlayerConfig);
    EXPECT_EQ(opened.display_mode, 1);
    // "VSync = adaptive" reads as 2; it was not changed, so its line keeps the word adaptive.
    EXPECT_EQ(opened.vsync, 2);
    LauncherChoices chosen = opened;
    chosen.display_mode = 0;
    chosen.filter = kFilterCrt;
    chosen.volume = 55;
    ASSERT_TRUE(save_launcher_choices(path_.c_str(), opened, chosen));
    EXPECT_EQ(read_whole_file(path_),
              "# my own notes\n"
              "[General]\n"
              "Autosave = 1\n"
              "MyCustomLine = keep me\n"
              "\n"
              "[Graphics]\n"
              "# the picture\n"
              "DisplayAspect = 4:3\n"
              "Widescreen = 0\n"
              "Fullscreen = 0\n"
              "LinearFiltering = 0\n"
              "VSync = adaptive\n"
              "\n"
              "IgnoreAspectRatio = 0\n"
              "Shader = assets/shaders/crt-soft.glslp\n"
              "[Sound]\n"
              "Volume = 55\n"
              "\n"
              "[KeyMap]\n"
              "Pause = Shift+p\n"
              "Turbo = Tab\n"
              "\n"
              "[Diagnostics]\n"
              "StateTrace = trace.csv\n");

    // Read back, the file gives the same choices.
    const LauncherChoices reread = load(read_whole_file(path_));
    EXPECT_EQ(reread.display_mode, 0);
    EXPECT_EQ(reread.filter, kFilterCrt);
    EXPECT_EQ(reread.volume, 55);
    EXPECT_EQ(reread.vsync, 2);
}

// Modes 1 and 2 set widescreen, mode 3 sets ignore_aspect, and display_aspect takes the mode
// number; each step must also clear the flags set by the step before it.
TEST_F(LauncherChoicesTest, AppliedChoicesSetTheSettingsTogether) {
    Settings settings{};
    settings_restore_defaults(settings);
    LauncherChoices choices = launcher_choices_from_settings(settings);
    const struct {
        int mode;
        bool widescreen, stretch;
    } kModes[] = {{0, false, false}, {1, true, false}, {2, true, false}, {3, false, true}};
    for (const auto& m : kModes) {
        choices.display_mode = m.mode;
        apply_launcher_choices(choices, settings);
        EXPECT_EQ(settings.display_aspect, m.mode);
        EXPECT_EQ(settings.widescreen != 0, m.widescreen) << m.mode;
        EXPECT_EQ(settings.ignore_aspect != 0, m.stretch) << m.mode;
    }
    // CRT sets the preset shader and turns linear filtering off; moving to smooth then clears that
    // preset shader.
    choices.filter = kFilterCrt;
    apply_launcher_choices(choices, settings);
    ASSERT_NE(settings.shader, nullptr);
    EXPECT_STREQ(settings.shader, kCrtPresetPath);
    EXPECT_EQ(settings.linear_filtering, 0);
    choices.filter = kFilterSmooth;
    apply_launcher_choices(choices, settings);
    EXPECT_EQ(settings.shader, nullptr);
    EXPECT_EQ(settings.linear_filtering, 1);
    // A preset of the player's own survives a filter change that is not CRT.
    settings.shader = "mine.glslp";
    choices.filter = kFilterSharp;
    apply_launcher_choices(choices, settings);
    EXPECT_STREQ(settings.shader, "mine.glslp");
}

// Each named preset sets both mode and filter, and preset_of must recognise the result; a CRT
// filter matches none of them and reads as custom.
TEST_F(LauncherChoicesTest, PresetsSetModeAndFilterAndAreRecognised) {
    LauncherChoices choices;
    const struct {
        LauncherPreset preset;
        int mode, filter;
    } kPresets[] = {{kPresetRecommended, 1, kFilterSmooth},
                    {kPresetSteamDeck, 2, kFilterSmooth},
                    {kPresetOriginal, 0, kFilterSharp}};
    for (const auto& p : kPresets) {
        apply_preset(choices, p.preset);
        EXPECT_EQ(choices.display_mode, p.mode);
        EXPECT_EQ(choices.filter, p.filter);
        EXPECT_EQ(preset_of(choices), p.preset);
    }
    choices.filter = kFilterCrt;
    EXPECT_EQ(preset_of(choices), kPresetCustom);
    // Applying the custom preset must not change the choices already made.
    apply_preset(choices, kPresetCustom);
    EXPECT_EQ(choices.filter, kFilterCrt);
}
