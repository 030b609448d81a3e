/*
 * Checks the built-in config text that default_config_text returns: its exact length, its key
 * fragments and its last line. It also checks that this text loads through load_config with no
 * errors and yields the values it states. The alt_state_keys switch must swap only the state-key
 * block, and a current title's own template must replace the whole text. env_setting is checked
 * for the order in which it reads the CORVANE_ and title-prefixed variables, and
 * env_number_setting for its decimal and hex parsing with a fallback. Each test resets
 * alt_state_keys and g_title, because they are globals that would otherwise leak into later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/stream_capture.h"
#include "gen/current_title.h"
#include "host/config.h"
#include "host/config_bindings.h"
#include "host/env_setting.h"

namespace {

// The standard state-key block as it appears in the default text, spacing included; the second
// test finds and replaces this exact string, so a change to the template's alignment must be
// copied here.
const char kStandardKeys[] =
    "SaveStateMenu = F11\nRewind = F12\n"
    "Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n";
// The block that alt_state_keys produces: the menu and rewind move to F7 and F8, and load slots 7
// and 8 take F11 and F12.
const char kAlternativeKeys[] = "SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n";

}  // namespace

TEST(ConfigTemplate, DefaultTextHasItsExactShape) {
    alt_state_keys = false;
    std::string text = default_config_text();
    // The exact byte count pins the whole template, so any edit to the text changes this number.
    EXPECT_EQ(text.size(), 1984u);
    // rfind starting at position 0 can only match at the start, so this is a starts-with check.
    EXPECT_EQ(text.rfind("[General]\n# Automatically save state on quit and reload on start\nAutosave = 0\n\n", 0), 0u);
    EXPECT_NE(text.find("NoSpriteLimits = 1\n\n[Sound]\nEnableAudio = 1\n# 0..100; VolumeUp"), std::string::npos);
    EXPECT_NE(text.find("AudioSamples = 2048\n\n[KeyMap]\n# This section"), std::string::npos);
    EXPECT_NE(text.find(kStandardKeys), std::string::npos);
    EXPECT_NE(text.find("#   Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R\n"), std::string::npos);
    const std::string last = "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);

    // The generated file parses cleanly into the values it states.
    TempDir dir;
    std::string path = dir / "config.ini";
    FILE* file = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    // Capturing stderr around load_config lets the test require that the default text loads with
    // no parse warning at all.
    StreamCapture capture;
    load_config(path.c_str());
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(g_settings.window_scale, 3);
    EXPECT_EQ(g_settings.new_renderer, 1);
    EXPECT_EQ(g_settings.no_sprite_limits, 1);
    EXPECT_EQ(g_settings.audio_freq, 32000);
    EXPECT_EQ(g_config_bindings.keymap.value[binding_key_index("WindowBigger")], "Ctrl+Up");
    EXPECT_TRUE(g_config_bindings.gamepad.given[binding_key_index("ControlsP2")]);
}

TEST(ConfigTemplate, AlternativeStateKeysAndTitleTemplate) {
    alt_state_keys = false;
    std::string expected = default_config_text();
    // sizeof counts the terminating NUL, so subtracting one replaces exactly the block's
    // characters.
    expected.replace(expected.find(kStandardKeys), sizeof kStandardKeys - 1, kAlternativeKeys);
    alt_state_keys = true;
    // The result is wrapped in std::string so that EXPECT_EQ compares contents and not pointers.
    EXPECT_EQ(std::string(default_config_text()), expected);
    alt_state_keys = false;

    TitleDescriptor title;
    title.display_name = "Own";
    title.config_template = "[General]\nAutosave = 1\n";
    // A title with a config_template makes default_config_text return that template verbatim, in
    // place of the built-in text.
    set_current_title(&title);
    EXPECT_STREQ(default_config_text(), "[General]\nAutosave = 1\n");
    // Assigning a fresh CurrentTitle clears the title so later tests inherit neither its template
    // nor its prefix.
    g_title = CurrentTitle{};
}

TEST(ConfigEnvSetting, PrefixesInOrder) {
    TitleDescriptor title;
    title.display_name = "Own";
    title.env_prefix = "OWNGAME";
    set_current_title(&title);
    unsetenv("CORVANE_ZZ_TEST");
    unsetenv("OWNGAME_ZZ_TEST");
    // With neither prefixed variable set, the result is nullptr.
    EXPECT_EQ(env_setting("ZZ_TEST"), nullptr);
    setenv("OWNGAME_ZZ_TEST", "title", 1);
    EXPECT_STREQ(env_setting("ZZ_TEST"), "title");
    setenv("CORVANE_ZZ_TEST", "", 1);
    // CORVANE_ is checked first, but an empty value there falls through to the title's prefix.
    EXPECT_STREQ(env_setting("ZZ_TEST"), "title") << "an empty value counts as unset";
    setenv("CORVANE_ZZ_TEST", "main", 1);
    EXPECT_STREQ(env_setting("ZZ_TEST"), "main");
    g_title = CurrentTitle{};
    unsetenv("CORVANE_ZZ_TEST");
    // Without a current title only the CORVANE_ name is consulted, so the leftover OWNGAME_
    // variable is not seen.
    EXPECT_EQ(env_setting("ZZ_TEST"), nullptr) << "no title prefix without a title";
    EXPECT_EQ(env_setting(std::string(100, 'N').c_str()), nullptr);
    unsetenv("OWNGAME_ZZ_TEST");
}

TEST(ConfigEnvSetting, NumbersAreDecimalOrHex) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {{"10", 10}, {"010", 10}, {"08", 8}, {"0x1F", 31}, {"0X10", 16}, {"abc", 7}, {"0x", 7}, {"12 frames", 12}};
    for (const auto& c : cases) {
        setenv("CORVANE_ZZ_NUMBER", c.text, 1);
        EXPECT_EQ(env_number_setting("ZZ_NUMBER", 7), c.value) << c.text;
    }
    unsetenv("CORVANE_ZZ_NUMBER");
    // An unset variable also yields the fallback value.
    EXPECT_EQ(env_number_setting("ZZ_NUMBER", 7), 7u);
}
