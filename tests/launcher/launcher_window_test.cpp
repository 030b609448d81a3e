// The launcher in the real program on a private X server, driven like a
// player would: keys and clicks through xdotool, widgets found by label.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "launcher/launcher_driver.h"

namespace {

// The surrounding spaces are part of the string the tests look this button up by, so they must
// stay.
const char kPlay[] = "  JUGAR (Play)  ";
const char kChooseRom[] = "  SELECCIONAR ROM  ";

// CORVANE_BUILD_DIR is a string literal joined to "/demo.sfc" at compile time, and SetUp asserts
// that the file exists before any test runs.
std::string demo_rom() { return CORVANE_BUILD_DIR "/demo.sfc"; }

// A player's config.ini with a line and a comment of their own.
const char kPlayerConfig[] =
    "# tuned by hand\n"
    "[General]\n"
    "Autosave = 1\n"
    "MyCustomLine = keep me\n"
    "\n"
    "[Graphics]\n"
    "DisplayAspect = 16:9\n"
    "Widescreen = 1\n"
    "\n"
    "[KeyMap]\n"
    "Pause = Shift+p\n";

// Substring test used on the program's captured stdout and stderr, where the log lines checked
// below appear among other output.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LauncherWindowTest : public ::testing::Test {
protected:
    // Runs before each test: when the driver gives a non-empty reason it cannot run, the test is
    // skipped rather than failed.
    void SetUp() override {
        const std::string why = driver_.unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(path_exists(demo_rom()));
        // The bin directory has to exist before a test writes config.ini or expects rom.cfg there;
        // if mkdir fails because the directory already exists, that failure is ignored.
        mkdir(driver_.bin().c_str(), 0755);
    }
    // The launcher's settings file lives beside the program in the driver's bin directory, next to
    // rom.cfg.
    std::string config_path() const { return driver_.bin() + "/config.ini"; }

    // gtest builds a new fixture for each test, so each test drives its own program instance and
    // directories.
    LauncherDriver driver_;
};

}  // namespace

TEST_F(LauncherWindowTest, EscapeQuitsAndLeavesConfigAlone) {
    write_text(config_path(), kPlayerConfig);
    driver_.start({"--launcher", demo_rom()});
    ASSERT_TRUE(driver_.wait_for(kPlay)) << driver_.err_now();
    // The title is compared with a trailing newline because window_title() returns it that way.
    EXPECT_EQ(driver_.window_title(), "Aldmere — Launcher\n");
    driver_.key("Escape");
    EXPECT_EQ(driver_.wait(), 0) << driver_.err();
    EXPECT_TRUE(contains(driver_.err(), "exit: player quit from the launcher")) << driver_.err();
    // A byte-for-byte match with kPlayerConfig shows that quitting neither rewrote the file nor
    // dropped the player's comment and custom line.
    EXPECT_EQ(read_whole_file(config_path()), kPlayerConfig);
    EXPECT_FALSE(path_exists(driver_.bin() + "/rom.cfg"));
}

// A setting is changed before Salir is pressed, so an unchanged file shows that Salir throws the
// change away rather than saving it.
TEST_F(LauncherWindowTest, SalirAfterChangesWritesNothing) {
    write_text(config_path(), kPlayerConfig);
    driver_.start({"--launcher", demo_rom()});
    ASSERT_TRUE(driver_.click("Picture", "tab")) << driver_.err_now();
    ASSERT_TRUE(driver_.click("Estirado Completo"));
    // Waiting until the option reads as selected proves the click took effect, so the unchanged
    // file below is not just a missed click.
    ASSERT_TRUE(driver_.wait_selected("Estirado Completo", 1));
    ASSERT_TRUE(driver_.click("Salir"));
    EXPECT_EQ(driver_.wait(), 0) << driver_.err();
    EXPECT_EQ(read_whole_file(config_path()), kPlayerConfig);
}

TEST_F(LauncherWindowTest, FourThreeChosenThenPlayRunsTheGameInFourThree) {
    write_text(config_path(), kPlayerConfig);
    const std::string shot = driver_.dir() + "/shot.ppm";
    // The program runs 20 frames after Play and writes a screenshot of frame 10 to shot, so the
    // chosen aspect can be checked in the game's own output.
    driver_.start({"--launcher", demo_rom()}, {{"CORVANE_RUN_FRAMES", "20"},
                                                {"CORVANE_SCREENSHOT", shot},
                                                {"CORVANE_SCREENSHOT_FRAME", "10"}});
    // The Play tab starts on 16:9 because the player's config has DisplayAspect = 16:9.
    ASSERT_TRUE(driver_.wait_selected("16:9 (PC/TV)", 1)) << driver_.err_now();
    ASSERT_TRUE(driver_.click("Picture", "tab"));
    ASSERT_TRUE(driver_.wait_selected("16:9 Panorámico", 1));
    ASSERT_TRUE(driver_.click("4:3 Clásico"));
    ASSERT_TRUE(driver_.wait_selected("4:3 Clásico", 1));
    ASSERT_TRUE(driver_.click(kPlay));
    ASSERT_EQ(driver_.wait(), 0) << driver_.err();
    // action=0 is the log value for Play, in contrast with 3 for the rebuild and 2 for the console
    // fallback below.
    EXPECT_TRUE(contains(driver_.err(), "launcher: action=0 rom=" + demo_rom())) << driver_.err();
    EXPECT_TRUE(contains(driver_.err(), "window created")) << driver_.err();
    // At 4:3 the frame is reported as 256x224, and the screenshot below must also be 256 wide.
    EXPECT_TRUE(contains(driver_.err(), "(256x224) at frame 10")) << driver_.err();
    EXPECT_EQ(read_ppm(shot).width, 256);

    // Only the launcher's own keys changed, in place.
    EXPECT_EQ(read_whole_file(config_path()),
              "# tuned by hand\n"
              "[General]\n"
              "Autosave = 1\n"
              "MyCustomLine = keep me\n"
              "\n"
              "[Graphics]\n"
              "DisplayAspect = 4:3\n"
              "Widescreen = 0\n"
              "\n"
              "IgnoreAspectRatio = 0\n"
              "[KeyMap]\n"
              "Pause = Shift+p\n");
    // rom.cfg holds the chosen ROM's path plus a newline, and the reopened launcher below finds
    // its ROM there.
    EXPECT_EQ(read_whole_file(driver_.bin() + "/rom.cfg"), demo_rom() + "\n");

    // Reopened (the ROM now from rom.cfg), the launcher shows 4:3 again.
    driver_.start({"--launcher"});
    // The Play tab shows the saved 4:3 as "4:3 Original" and the Picture tab as "4:3 Clásico": one
    // setting under two labels.
    ASSERT_TRUE(driver_.wait_selected("4:3 Original", 1)) << driver_.err_now();
    EXPECT_TRUE(driver_.wait_for(demo_rom(), nullptr, "field"));
    ASSERT_TRUE(driver_.click("Picture", "tab"));
    EXPECT_TRUE(driver_.wait_selected("4:3 Clásico", 1));
    driver_.key("Escape");
    EXPECT_EQ(driver_.wait(), 0) << driver_.err();
}

TEST_F(LauncherWindowTest, ExaminarFillsTheRomFieldFromTheDialogProgram) {
    // The stub directory goes at the front of PATH, so the launcher's call to zenity runs the
    // script written below.
    const std::string stubs = driver_.dir() + "/stubs";
    mkdir(stubs.c_str(), 0755);
    const std::string fixture = driver_.dir() + "/fixture.sfc";
    // A copy of the demo ROM under a new name, so the field and the status line can only show it
    // if it came from the dialog.
    write_text(fixture, read_whole_file(demo_rom()));
    // The stub writes each argument it gets on its own line to zenity-args.txt, then prints the
    // fixture path as the file the player chose.
    write_text(stubs + "/zenity",
               "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + driver_.dir() + "/zenity-args.txt'\n"
               "echo '" + fixture + "'\n");
    chmod((stubs + "/zenity").c_str(), 0755);

    driver_.start({"--launcher"}, {{"PATH", stubs + ":" + getenv("PATH")}});
    ASSERT_TRUE(driver_.wait_for(kChooseRom)) << driver_.err_now();
    // Started without a ROM, the launcher shows this notice and the choose-ROM button in place of
    // Play.
    EXPECT_TRUE(driver_.wait_for("Aviso: Copia tu ROM (.sfc/.smc) en la carpeta del juego o pulsa Examinar."));
    ASSERT_TRUE(driver_.click("Examinar..."));
    EXPECT_TRUE(driver_.wait_for(fixture, nullptr, "field"));
    EXPECT_TRUE(driver_.wait_for("ROM detectada y verificada: fixture.sfc [OK]"));
    EXPECT_TRUE(driver_.wait_for(kPlay));
    // The arguments the launcher passed to the dialog program, one per line, in the order they
    // were given.
    EXPECT_EQ(read_whole_file(driver_.dir() + "/zenity-args.txt"),
              "--file-selection\n"
              "--title=Selecciona la ROM de Super Nintendo (.sfc, .smc)\n"
              "--file-filter=ROMs de Super Nintendo (*.sfc;*.smc) | *.sfc *.smc\n");
    driver_.key("Escape");
    EXPECT_EQ(driver_.wait(), 0) << driver_.err();
    // Choosing a ROM through the dialog and then quitting with Escape does not save that ROM to
    // rom.cfg.
    EXPECT_FALSE(path_exists(driver_.bin() + "/rom.cfg"));
}

// The Play tab's rebuild hands over to a copy of the program and exits; with
// no code generator beside it that copy fails, keeps the program and brings
// the launcher back.
TEST_F(LauncherWindowTest, RebuildHandsOverAndFailingComesBackToTheLauncher) {
    // CORVANE_COVERAGE_DIR points at a directory for captures during this run.
    driver_.start({"--launcher", demo_rom()}, {{"CORVANE_COVERAGE_DIR", driver_.dir() + "/captures"}});
    ASSERT_TRUE(driver_.click("Recompilar con lo jugado")) << driver_.err_now();
    // The first process exits with 0 once it has handed the rebuild over to a copy of the program.
    EXPECT_EQ(driver_.wait(), 0) << driver_.err();
    EXPECT_TRUE(contains(driver_.err(), "launcher: action=3 rom=" + demo_rom())) << driver_.err();
    EXPECT_TRUE(contains(driver_.out(), "corvane-codegen: starting deferred rebuild helper\n")) << driver_.out();
    // As with Play, the ROM path is saved before the hand-over.
    EXPECT_EQ(read_whole_file(driver_.bin() + "/rom.cfg"), demo_rom() + "\n");

    // Later checks read the relaunched copy's output and window instead of the first process's.
    driver_.follow_relaunch();
    ASSERT_TRUE(driver_.wait_for_output("rebuild: starting " + driver_.bin() + "/corvane\n")) << driver_.out_now();
    const std::string out = driver_.out_now();
    EXPECT_TRUE(contains(out, "rebuild: [1/6] checking for a C++ compiler and CMake\n")) << out;
    // The failure names the code generator's full path in the bin directory, where this test
    // places no code generator.
    EXPECT_TRUE(contains(out, "rebuild: FAILED: the code generator " + driver_.bin() + "/corvane-codegen is missing"))
        << out;
    ASSERT_TRUE(driver_.wait_for(kPlay)) << driver_.out_now();
    driver_.key("Escape");
    // The relaunched copy is checked by its window going away, not by an exit code.
    EXPECT_TRUE(driver_.wait_no_window());
}

// Every text of each tab is listed while the tab is open.
TEST_F(LauncherWindowTest, EveryTabShowsItsTexts) {
    driver_.start({"--launcher", demo_rom()});
    // Each tab label paired with the texts it must show; the first text of each list is also the
    // one awaited after the tab is clicked.
    const std::vector<std::pair<std::string, std::vector<std::string>>> kTabs = {
        {"Play",
         {"Archivo ROM de Super Nintendo:", "Examinar...", "ROM detectada y verificada: demo.sfc [OK]",
          "Recomendado", "Steam Deck", "Original (4:3)", "Personalizado", "16:9 (PC/TV)", "16:10 (Deck)",
          "4:3 Original", "60 Hz", "144 Hz", "240 Hz", "360 Hz", "Auto (60 Hz)"}},
        {"Picture",
         {"Pantalla completa", "Sincronización vertical (VSync)", "4:3 Clásico", "16:9 Panorámico",
          "16:10 Steam Deck", "Estirado Completo", "Sharp (Nítido)", "Smooth (Suave)", "CRT Scanlines",
          "Escalado entero", "Colores", "Brillo", "Saturación", "Resolución interna", "1x", "2x", "3x", "4x", "5x",
          "60 Hz", "144 Hz", "240 Hz", "360 Hz", "Auto (60 Hz)"}},
        {"Controls", {"Mando detectado: ninguno (teclado)", "Arriba", "Up", "DpadUp", "Acción / Hablar", "X",
                      "Saltar / Cancelar", "Z", "Pausa / Menú", "Return", "Start"}},
        {"Audio", {"Volumen general", "100"}},
    };
    for (const auto& [tab, texts] : kTabs) {
        ASSERT_TRUE(driver_.click(tab, "tab")) << driver_.err_now();
        ASSERT_TRUE(driver_.wait_selected(tab, 1)) << tab;
        // Waiting for the tab's first text keeps the widget list from being read before the tab
        // has finished drawing.
        ASSERT_TRUE(driver_.wait_for(texts.front())) << tab;
        std::set<std::string> shown;
        for (const Widget& w : driver_.widgets()) {
            if (w.tab == tab) shown.insert(w.label);
            // A slider's value is added as text whatever tab it is on, which is how "100" for
            // Audio's volume is matched.
            if (w.kind == "slider") shown.insert(std::to_string(w.selected));
        }
        for (const std::string& text : texts) EXPECT_TRUE(shown.count(text)) << tab << ": " << text;
    }
    // Outside the tabs: the title's name and the bottom bar.
    std::set<std::string> shown;
    // Here labels are taken from all widgets regardless of tab, to cover the title, the bottom bar
    // and the tab labels.
    for (const Widget& w : driver_.widgets()) shown.insert(w.label);
    for (const char* text : {"Aldmere", kPlay, "Salir", "Play", "Picture", "Controls", "Audio"})
        EXPECT_TRUE(shown.count(text)) << text;
    driver_.key("Escape");
    EXPECT_EQ(driver_.wait(), 0) << driver_.err();
}

namespace {

// The text-coloured pixels of a character cell, as rows of flags.
struct Ink {
    // top is the first row holding ink, or -1 when the cell has none, and count is the number of
    // ink pixels.
    int width = 0, height = 0, top = -1, count = 0;
    // Row-major flags, width * height of them, set where a pixel counts as ink.
    std::vector<bool> on;
    // No bounds check: callers must keep x below width and y below height.
    bool at(int x, int y) const { return on[size_t(y * width + x)]; }
};

Ink ink_of(const RgbImage& image, const GlyphCell& cell) {
    Ink ink;
    ink.width = cell.x1 - cell.x0;
    ink.height = cell.y1 - cell.y0;
    // A negative width * height is clamped to 0, giving an empty vector instead of a huge size_t.
    ink.on.assign(size_t(std::max(0, ink.width * ink.height)), false);
    for (int y = 0; y < ink.height; ++y)
        for (int x = 0; x < ink.width; ++x) {
            const int px = cell.x0 + x, py = cell.y0 + y;
            // Cell pixels outside the captured image are treated as having no ink.
            if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
            const uint8_t* p = image.at(px, py);
            // A pixel counts as ink when its brightest channel is at least 128: (200, 40, 40)
            // counts, (100, 100, 100) does not.
            if (std::max({p[0], p[1], p[2]}) < 128) continue;
            ink.on[size_t(y * ink.width + x)] = true;
            ink.count++;
            // Rows are scanned top down, so the first ink found sets top to the highest ink row.
            if (ink.top < 0) ink.top = y;
        }
    return ink;
}

// How alike two cells are over rows [from, to): shared ink over all ink.
double likeness(const Ink& a, const Ink& b, int from, int to) {
    int both = 0, either = 0;
    for (int y = from; y < to; ++y)
        for (int x = 0; x < std::min(a.width, b.width); ++x) {
            both += a.at(x, y) && b.at(x, y);
            either += a.at(x, y) || b.at(x, y);
        }
    // For example 8 pixels inked in both out of 10 inked in either gives 0.8; rows with no ink in
    // either cell give 0.
    return either ? double(both) / either : 0;
}

}  // namespace

// The font draws the accented letters: in a captured window each accented
// letter is its plain letter below, with a mark above that the plain one
// lacks (a missing glyph would be drawn as one and the same box or "?").
TEST_F(LauncherWindowTest, AccentedLettersAreDrawn) {
    driver_.start({"--launcher", demo_rom()});
    const struct {
        const char* tab;
        const char* text;
        const char* accented;
        const char* plain;
    } kCases[] = {
        {"Picture", "16:9 Panorámico", "á", "a"},
        {"Picture", "Sharp (Nítido)", "í", "i"},
        {"Picture", "Resolución interna", "ó", "o"},
        {"Audio", "También con las teclas + y - del teclado numérico durante el juego.", "é", "e"},
        {"Controls", "Pausa / Menú", "ú", "u"},
    };
    // Each accented shape is stored here, and five distinct shapes at the end rule out all accents
    // being drawn as one placeholder.
    std::set<std::vector<bool>> accented_shapes;
    for (const auto& c : kCases) {
        ASSERT_TRUE(driver_.click(c.tab, "tab")) << driver_.err_now();
        ASSERT_TRUE(driver_.wait_for(c.text)) << c.text;
        // A short pause after the text appears, before the window is captured.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const RgbImage image = driver_.capture();
        ASSERT_GT(image.width, 0);
        GlyphCell accented, plain;
        for (const GlyphCell& cell : driver_.glyphs()) {
            if (cell.text != c.text) continue;
            // An empty text marks a cell not yet found, so only the first occurrence of each
            // letter in that label is kept.
            if (cell.character == c.accented && accented.text.empty()) accented = cell;
            if (cell.character == c.plain && plain.text.empty()) plain = cell;
        }
        ASSERT_FALSE(accented.text.empty() || plain.text.empty()) << c.text;
        const Ink a = ink_of(image, accented), p = ink_of(image, plain);
        // More than 5 ink pixels shows the plain letter was really drawn before it is used as the
        // reference.
        ASSERT_GT(p.count, 5) << c.plain;
        // The mark adds ink, so the accented cell must have more ink than the plain one.
        ASSERT_GT(a.count, p.count) << c.accented;
        // The letter's body: the plain letter from its top down (for "i" the
        // dot is left out).
        const int body = std::string(c.plain) == "i" ? p.top + p.height / 4 : p.top + 1;
        // Below the body start the two letters must share over 60% of their combined ink.
        EXPECT_GT(likeness(a, p, body, p.height), 0.6) << c.accented << " vs " << c.plain;
        // The mark: ink above the plain letter's body that the plain one has not there.
        int mark = 0;
        for (int y = 0; y < body; ++y)
            for (int x = 0; x < std::min(a.width, p.width); ++x) mark += a.at(x, y) && !p.at(x, y);
        EXPECT_GE(mark, 3) << c.accented;
        accented_shapes.insert(a.on);
    }
    EXPECT_EQ(accented_shapes.size(), 5u);
    driver_.key("Escape");
    EXPECT_EQ(driver_.wait(), 0) << driver_.err();
}

class LauncherWithoutGlxTest : public ::testing::Test {
protected:
    // The driver's X server is started with these arguments, so GLX is unavailable and no OpenGL
    // window can be made.
    LauncherDriver driver_{{"-extension", "GLX"}};
};

TEST_F(LauncherWithoutGlxTest, NoOpenGlWindowFallsBackToTheConsoleFlow) {
    // With no SetUp in this fixture, the skip check is done inside the test.
    const std::string why = driver_.unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    driver_.start({"--launcher", demo_rom()}, {{"CORVANE_RUN_FRAMES", "5"}});
    ASSERT_EQ(driver_.wait(), 0) << driver_.err();
    // With no OpenGL window, the launcher reports action 2 with no ROM chosen, and the console
    // flow then picks the ROM given on the command line.
    EXPECT_TRUE(contains(driver_.err(), "launcher: action=2 rom=(none)")) << driver_.err();
    EXPECT_TRUE(contains(driver_.out(), "[Launcher] ROM: " + demo_rom())) << driver_.out();
    EXPECT_TRUE(contains(driver_.err(), "rom resolved: " + demo_rom())) << driver_.err();
    EXPECT_TRUE(contains(driver_.err(), "RUN_FRAMES reached")) << driver_.err();
}
