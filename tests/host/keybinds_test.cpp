// keybinds.ini: the generated text, the reader's edge cases, and the load
// that writes the file when it is missing.
#include "host/keybinds.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/stream_capture.h"

namespace {

// The exact text keybinds_text gives for the defaults, and what load_keybinds writes when the file
// is missing. Buttons are listed in scancode index order: a, b, x, y, l, r, start, select, up,
// down, left, right, so index 6 is start, 9 is down and 11 is right.
const char* const kDefaultText =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n"
    "[player1]\n"
    "a       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\n"
    "start   = Return\nselect  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\nright   = Right\n"
    "\n"
    "[player2]\n"
    "a       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\n"
    "start   = Return\nselect  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\nright   = Right\n"
    "\n";

}  // namespace

TEST(Keybinds, DefaultText) {
    Keybinds binds;
    keybinds_set_defaults(binds);
    EXPECT_EQ(keybinds_text(binds), kDefaultText);

    // Later players appear only once they have a binding; unbound keys read None.
    binds.scancode[1][0] = 0;
    // Binding player 5's `right` brings in a [player5] section, with its other keys printed as
    // None. Player 3, which has no binding, gets no section.
    binds.scancode[4][11] = SDL_SCANCODE_KP_6;
    const std::string text = keybinds_text(binds);
    EXPECT_NE(text.find("[player2]\na       = None\n"), std::string::npos);
    EXPECT_NE(text.find("\n[player5]\na       = None\n"), std::string::npos);
    EXPECT_NE(text.find("right   = Keypad 6\n\n"), std::string::npos);
    EXPECT_EQ(text.find("[player3]"), std::string::npos);
}

// Parsing goes on top of the defaults, so any key the text does not mention keeps its default
// value.
TEST(Keybinds, ReaderEdgeCases) {
    Keybinds binds;
    keybinds_set_defaults(binds);
    parse_keybinds("a = Q\n"                     // before any section: ignored
                   "  [player1]  \r\n"
                   "# a = W\n"
                   "; b = W\n"
                   "  A   =   Space  \r\n"      // key names are lower-cased
                   "start=Tab\n"
                   "select = None\n"
                   "up = No Such Key\n"           // an unknown name unbinds
                   "down\n"                        // no '=': skipped
                   "turbo = T\n"                   // unknown key: skipped
                   "[player9]\n"
                   "a = K\n"
                   "[player3]\n"
                   "l = Left Shift\n"
                   "[Player2]\n"                   // not a player section
                   "b = K\n",
                   binds);
    // "A" matched `a`, and the spaces around it and the trailing \r were trimmed.
    EXPECT_EQ(binds.scancode[0][0], SDL_SCANCODE_SPACE);
    // b is still Z, so the ';' line was skipped.
    EXPECT_EQ(binds.scancode[0][1], SDL_SCANCODE_Z);
    EXPECT_EQ(binds.scancode[0][6], SDL_SCANCODE_TAB);
    // "None" unbinds select, and an unknown key name unbinds up.
    EXPECT_EQ(binds.scancode[0][7], 0);
    EXPECT_EQ(binds.scancode[0][8], 0);
    // Down keeps its default, because its line has no '='.
    EXPECT_EQ(binds.scancode[0][9], SDL_SCANCODE_DOWN);
    // Player 2 is untouched. "[Player2]" did not match a section, so "b = K" went nowhere, and the
    // "a = Q" before any section was dropped as well.
    EXPECT_EQ(binds.scancode[1][0], SDL_SCANCODE_X);
    EXPECT_EQ(binds.scancode[1][1], SDL_SCANCODE_Z);
    EXPECT_EQ(binds.scancode[2][4], SDL_SCANCODE_LSHIFT);
    // Row 7 stays all unbound, so the "a = K" under [player9] did not spill into it.
    for (int i = 0; i < kKeybindButtons; i++) EXPECT_EQ(binds.scancode[7][i], 0);
}

TEST(Keybinds, LoadWritesTheFileWhenMissingAndReadsItOtherwise) {
    char dir[] = "/tmp/keybinds_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/keybinds.ini";

    testing::internal::CaptureStdout();
    // With no file present, the load writes the default text and prints nothing.
    load_keybinds(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_whole_file(path), kDefaultText);

    FILE* file = fopen(path.c_str(), "wb");
    fputs("[player2]\nstart = Backspace\n", file);
    fclose(file);
    // Clearing this binding first lets the check below show that the load resets to the defaults
    // before it reads the file.
    keybinds.scancode[0][0] = 0;
    testing::internal::CaptureStdout();
    load_keybinds(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
    EXPECT_EQ(keybinds.scancode[0][0], SDL_SCANCODE_X);   // defaults under the file
    EXPECT_EQ(keybinds.scancode[1][6], SDL_SCANCODE_BACKSPACE);
    // Removes the temporary directory and the file in it.
    EXPECT_EQ(std::system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
}
