// The overlays' drawing: fonts, the blit, the status panel and meter, the
// volume bar, the save-state browser, the rewind filmstrip and the frozen
// guest's present.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/stream_capture.h"
#include "host/program_runner.h"
#include "host/input_commands.h"
#include "host/overlay_canvas.h"
#include "host/overlay_font.h"
#include "host/overlay_present.h"
#include "host/rewind_filmstrip.h"
#include "host/save_state_browser.h"
#include "host/status_overlay.h"
#include "host/video_output.h"

namespace {

// Tests point overlay_clock at fake_clock, so overlay time moves only when a test changes
// fake_now.
double fake_now = 100;
double fake_clock() { return fake_now; }

constexpr uint32_t kBrowserBackground = 0xFF0F1118;

// Where `canvas` holds exactly `text` drawn on `background` at (x, y).
bool shows_text(const Canvas& canvas, int x, int y, const char* text, int scale, uint32_t colour, uint32_t background) {
    // Renders `text` onto its own canvas of 8 * scale pixels per character, filled with
    // `background`, and compares every pixel of that box. A stray or missing pixel, in the text or
    // in the background, makes it fail.
    Canvas expected;
    const int w = int(strlen(text)) * 8 * scale, h = 8 * scale;
    expected.resize(w, h);
    fill_rect(expected, 0, 0, w, h, background);
    draw_ui_text(expected, 0, 0, text, scale, colour);
    for (int row = 0; row < h; ++row)
        for (int column = 0; column < w; ++column)
            if (canvas.at(x + column, y + row) != expected.at(column, row)) return false;
    return true;
}

// Counts the pixels in the rectangle that exactly equal `colour`.
int count_colour(const Canvas& canvas, int x, int y, int w, int h, uint32_t colour) {
    int count = 0;
    for (int row = y; row < y + h; ++row)
        for (int column = x; column < x + w; ++column) count += canvas.at(column, row) == colour;
    return count;
}

// Reads hex code points and eight hex row bytes from the reference table, skipping blank lines,
// '#' lines, the "code" header and codes outside the font's range.
TEST(OverlayFont, GlyphsAreThoseOfThePublicTable) {
    std::ifstream table(CORVANE_SHARED_DIR "/reference/font8x8-basic.tsv");
    ASSERT_TRUE(table) << "the shared reference table";
    std::string line;
    int checked = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("code", 0) == 0) continue;
        std::istringstream fields(line);
        std::string code;
        fields >> code;
        const int c = std::stoi(code, nullptr, 16);
        if (c < kOverlayFontFirst || c >= kOverlayFontFirst + kOverlayFontGlyphs) continue;
        for (int row = 0; row < 8; ++row) {
            std::string byte;
            fields >> byte;
            EXPECT_EQ(kOverlayFont[c - kOverlayFontFirst][row], std::stoi(byte, nullptr, 16)) << code << " row " << row;
        }
        checked++;
    }
    // The count check makes a table that lacks any of the font's glyphs fail.
    EXPECT_EQ(checked, kOverlayFontGlyphs);
}

TEST(OverlayText, FontsScaleClipAndReplaceWhatTheyLack) {
    // Each case must draw pixel-for-pixel what `shown` draws, and must draw something white.
    struct Case {
        const char* drawn;
        const char* shown;   // what the same call draws in its place
        bool status_font;
    };
    // The UI font upper-cases letters and turns brackets, tilde and control bytes into '?'. The
    // status font keeps lower case and braces but replaces 0x01 and 0xE9 with '?'.
    const Case cases[] = {
        {"abc xyz", "ABC XYZ", false}, {"[~]", "???", false}, {"\x01\x7F", "??", false},
        {"a{~}", "a{~}", true},        {"\x01\xE9", "??", true},
    };
    for (const Case& c : cases) {
        Canvas drawn, shown;
        drawn.resize(200, 40);
        shown.resize(200, 40);
        if (c.status_font) {
            draw_status_text(drawn, 1, 2, c.drawn, 0xFFFFFFFF);
            draw_status_text(shown, 1, 2, c.shown, 0xFFFFFFFF);
        } else {
            draw_ui_text(drawn, 2, 4, c.drawn, 2, 0xFFFFFFFF);
            draw_ui_text(shown, 2, 4, c.shown, 2, 0xFFFFFFFF);
        }
        EXPECT_EQ(drawn.pixels, shown.pixels) << c.drawn;
        EXPECT_GT(count_colour(drawn, 0, 0, 200, 40, 0xFFFFFFFF), 0) << c.drawn;
    }
    // "A" at scale 3: every font pixel a 3 x 3 block; the status font is scale 2 in font units.
    Canvas a;
    a.resize(40, 40);
    draw_ui_text(a, 5, 6, "A", 3, 0xFF112233);
    const uint8_t* glyph = kOverlayFont['A' - kOverlayFontFirst];
    // Bit x of a glyph row byte is column x, counting from the left. Pixel (11, 13) of the box is
    // font column 3, row 4.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            EXPECT_EQ(a.at(5 + x, 6 + y), (glyph[y / 3] >> (x / 3) & 1) ? 0xFF112233u : 0u) << x << "," << y;
    // 65 characters: the 65th is not drawn; text past the edge is clipped.
    Canvas wide;
    // The status font is 16 pixels per character. Character 63 covers columns 1008 to 1023 and is
    // drawn; from column 1024 on, nothing is drawn.
    wide.resize(65 * 16 + 16, 16);
    draw_status_text(wide, 0, 0, std::string(65, 'W').c_str(), 0xFFFFFFFF);
    EXPECT_GT(count_colour(wide, 63 * 16, 0, 16, 16, 0xFFFFFFFF), 0);
    EXPECT_EQ(count_colour(wide, 64 * 16, 0, 32, 16, 0xFFFFFFFF), 0);
    // Partly past the right and top edges; this call has no expectation of its own.
    draw_ui_text(wide, wide.width - 4, -4, "WW", 2, 0xFF00FF00);
}

TEST(OverlayBlit, AlphaRuleAndNearestScaling) {
    struct Case {
        uint32_t src, dst, out;
    };
    const Case cases[] = {
        {0x00FFFFFF, 0x00123456, 0x00123456},   // alpha 0: untouched
        {0xFF102030, 0x00123456, 0xFF102030},   // opaque: copied
        {0x80FF0000, 0x000000FF, 0xFF80007F},   // (255 * 128 + 0 * 127) / 255 = 128; (255 * 127) / 255 = 127
        {0xC0202020, 0xFFFFFFFF, 0xFF575757},   // (32 * 192 + 255 * 63) / 255 = 87
    };
    for (const Case& c : cases) {
        uint32_t dst = c.dst;
        // One source pixel over one destination pixel. Any source alpha other than 0 gives an
        // opaque result, whatever the destination's alpha.
        blit_scaled(&c.src, 1, 1, 1, &dst, 4, 1, 1, 0, 0, 1, 1);
        EXPECT_EQ(dst, c.out) << std::hex << c.src << " over " << c.dst;
    }
    // Column k of an n-wide target takes source column srcw * k / n; clipped at every edge.
    const uint32_t src[3] = {0xFF000001, 0xFF000002, 0xFF000003};
    std::vector<uint32_t> dst(8 * 2, 0);
    // An 8-wide, 4-tall target at (-1, 1) on an 8 x 2 destination. Target column k reads source
    // column 3k/8: k = 3 reads 9/8 = 1 and lands at x 2, and k = 6 reads 18/8 = 2 and lands at x
    // 5. Column -1 and rows 2 to 4 are clipped away, and x 7 is left at 0.
    blit_scaled(src, 3, 1, 3, dst.data(), 8 * 4, 8, 2, -1, 1, 8, 4);
    const uint32_t expected_row[8] = {0xFF000001, 0xFF000001, 0xFF000002, 0xFF000002, 0xFF000002,
                                      0xFF000003, 0xFF000003, 0};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dst[size_t(8 + x)], expected_row[x]) << x;
    // Row 0, above the target, is untouched.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dst[size_t(x)], 0u);
}

class StatusOverlayTest : public testing::Test {
protected:
    void SetUp() override {
        overlay_clock = fake_clock;
        fake_now = 100;
        osd_reset();
    }
    void TearDown() override { osd_reset(); }
    // `frames` guest frames `seconds` apart.
    void run_frames(int frames, double seconds) {
        for (int i = 0; i < frames; ++i) {
            // Each tick follows a clock step, so each frame adds one sample of `seconds` to the
            // meter.
            fake_now += seconds;
            osd_frame_tick();
        }
    }
};

TEST_F(StatusOverlayTest, PanelFollowsMeterTurboAndToasts) {
    EXPECT_EQ(status_panel().width, 0) << "nothing to show";
    osd_turbo(true);
    EXPECT_STREQ(osd_status_text(), "TURBO");
    // Panel width is 16 pixels per character plus 8: "TURBO" gives 5 * 16 + 8 = 88. One line is 24
    // tall.
    EXPECT_EQ(status_panel().width, 16 * 5 + 8);
    EXPECT_EQ(status_panel().height, 24);
    osd_turbo(false);
    EXPECT_EQ(status_panel().width, 0) << "releasing turbo removes the panel";

    osd_fps_enable(true);
    run_frames(10, 1 / 50.0);
    EXPECT_STREQ(osd_status_text(), "50 FPS") << "the mean of the samples so far";
    run_frames(64, 1 / 60.0);
    // 64 samples at 1/60 push out all ten 1/50 samples.
    EXPECT_STREQ(osd_status_text(), "60 FPS") << "the last 64 samples only";
    osd_turbo(true);
    // The meter and turbo are joined by two spaces.
    EXPECT_STREQ(osd_status_text(), "60 FPS  TURBO");
    osd_turbo(false);

    osd_toast("Slot 1 saved", 0);
    // The toast adds a second line (42 = 24 + 18). Width follows the longest line: "Slot 1 saved"
    // is 12 characters, so 200.
    EXPECT_EQ(status_panel().height, 42);
    EXPECT_EQ(status_panel().width, 16 * 12 + 8);
    fake_now += 1.999;
    EXPECT_EQ(status_panel().height, 42);
    // Still shown at 1.999 s, gone at 2.001 s.
    fake_now += 0.002;
    EXPECT_EQ(status_panel().height, 24) << "the toast lasts 2 seconds";

    // Switching the meter off and on starts it afresh.
    osd_fps_toggle();
    EXPECT_STREQ(osd_status_text(), "");
    osd_fps_toggle();
    // Switched back on, it reads 0 until samples arrive; two samples at 1/30 then give 30.
    EXPECT_STREQ(osd_status_text(), "0 FPS");
    run_frames(2, 1 / 30.0);
    EXPECT_STREQ(osd_status_text(), "30 FPS");

    // A toast alone is one line; long texts stop at 64 characters of width.
    osd_fps_enable(false);
    osd_toast(std::string(80, 'x').c_str(), 500);
    EXPECT_EQ(status_panel().height, 24);
    // 80 characters are cut to 63, so 16 * 63 + 8 = 1016.
    EXPECT_EQ(status_panel().width, 16 * 63 + 8) << "toasts keep 63 characters";
}

TEST_F(StatusOverlayTest, VolumeBarFillAndLabel) {
    struct Case {
        int level;
        // The worked numbers fit a fill top of 132 - level * 128 / 100 in integers: 7 gives 132 -
        // 8 = 124, and 50 gives 68.
        int fill_top;        // first filled row; 132 when empty
        uint32_t fill;
        const char* label;
    };
    const Case cases[] = {{0, 132, 0xFF808080, "0%"}, {50, 68, 0xFFFFFFFF, "50%"}, {100, 4, 0xFFFFFFFF, "100%"},
                          {7, 124, 0xFFFFFFFF, "7%"}};
    for (const Case& c : cases) {
        osd_volume(c.level);
        const Canvas& bar = volume_bar();
        ASSERT_EQ(bar.width, 60);
        ASSERT_EQ(bar.height, 160);
        // The corner shows the bar's translucent background colour.
        EXPECT_EQ(bar.at(0, 0), 0xC0202020u);
        // Row 131 is the bottom of the track. It carries the fill for any nonzero level and the
        // empty-track grey at 0.
        EXPECT_EQ(bar.at(30, 131), c.level ? c.fill : 0xFF505050u) << c.level;
        if (c.level) {
            EXPECT_EQ(bar.at(22, c.fill_top), c.fill) << c.level;
        }
        if (c.fill_top > 4) {
            // The row just above the fill is still the empty track.
            EXPECT_EQ(bar.at(37, c.fill_top - 1), 0xFF505050u) << c.level;
        }
        EXPECT_EQ(bar.at(20, 36), 0xFFC0C0C0u);
        EXPECT_EQ(bar.at(39, 101), 0xFFC0C0C0u);
        // The label, centred, on font row 69.
        Canvas expected;
        expected.resize(60, 160);
        // draw_status_text places text in 2-pixel font units. For "50%", x = (30 - 24) / 2 = 3,
        // which is pixel 6, so 48 pixels of text sit centred in 60. Row 69 is pixel rows 138 to
        // 153.
        draw_status_text(expected, (30 - 8 * int(strlen(c.label))) / 2, 69, c.label, 0xFFFFFFFF);
        for (int y = 138; y < 154; ++y)
            for (int x = 0; x < 60; ++x) {
                if (expected.at(x, y)) {
                    EXPECT_EQ(bar.at(x, y), 0xFFFFFFFFu) << c.label << " " << x << "," << y;
                }
            }
        // Together with the per-pixel check above, equal counts mean the white label pixels match
        // exactly.
        EXPECT_EQ(count_colour(bar, 0, 138, 60, 16, 0xFFFFFFFF), count_colour(expected, 0, 138, 60, 16, 0xFFFFFFFF));
    }
}

TEST_F(StatusOverlayTest, OverlaysLandAtTheirPlacesForEachDivisor) {
    osd_turbo(true);
    osd_volume(100);
    struct Case {
        int width, height, divisor;
        int panel_x, panel_w, panel_h, bar_x, bar_y, bar_w, bar_h;
    };
    // Divisor 2 halves every size: the panel is 44 x 12 at 2 rather than 88 x 24 at 4. The bar
    // keeps its margin from the right edge (256 - 30 - 2 = 224) and is centred vertically: (224 -
    // 80) / 2 = 72.
    const Case cases[] = {{256, 224, 2, 2, 44, 12, 224, 72, 30, 80}, {1024, 448, 1, 4, 88, 24, 960, 144, 60, 160}};
    for (const Case& c : cases) {
        std::vector<uint32_t> frame(size_t(c.width) * c.height, 0x00000000);
        draw_overlays(frame.data(), c.width * 4, c.width, c.height, c.divisor);
        const auto at = [&](int x, int y) { return frame[size_t(y) * c.width + size_t(x)]; };
        // The panel's margin is the same on both axes, hence (panel_x, panel_x).
        EXPECT_EQ(at(c.panel_x, c.panel_x), 0xFF202020u);
        EXPECT_EQ(at(c.panel_x - 1, c.panel_x), 0u);
        EXPECT_EQ(at(c.panel_x + c.panel_w - 1, c.panel_x + c.panel_h - 1), 0xFF202020u);
        EXPECT_EQ(at(c.panel_x + c.panel_w, c.panel_x), 0u);
        // The bar's translucent background over black, and its white fill.
        EXPECT_EQ(at(c.bar_x, c.bar_y), 0xFF181818u);
        EXPECT_EQ(at(c.bar_x - 1, c.bar_y), 0u);
        EXPECT_EQ(at(c.bar_x + c.bar_w - 1, c.bar_y + c.bar_h - 1), 0xFF181818u);
        // Sampled 100/160 of the way down the bar, inside the full fill.
        EXPECT_EQ(at(c.bar_x + c.bar_w / 2, c.bar_y + c.bar_h * 100 / 160), 0xFFFFFFFFu);
    }
    fake_now += 1.5;
    std::vector<uint32_t> frame(256 * 224, 0);
    draw_overlays(frame.data(), 1024, 256, 224, 2);
    // 1.5 s later the bar is no longer drawn.
    EXPECT_EQ(frame[72 * 256 + 224], 0u) << "the bar shows for 1.5 s";
}

// A save-state store over files in a directory, counting what it was asked.
struct FakeStore {
    static inline std::string dir;
    static inline int loads = 0, saves = 0;
    static inline bool load_ok = true, save_ok = true;
    static std::string path(int slot) { return dir + "/slot" + std::to_string(slot); }
    // Only counts the call and returns the chosen outcome; no file is read.
    static bool load(int) { return loads++, load_ok; }
    static bool save(int slot) {
        saves++;
        // A successful save writes the slot file, so thumbnail and the browser then see the slot
        // as used.
        if (save_ok) write_text(path(slot), "state");
        return save_ok;
    }
    static bool thumbnail(int slot, uint32_t* pixels) {
        if (!path_exists(path(slot))) return false;
        // The colour encodes the slot index passed in, so slot 03's thumbnail is 0xFF00FF02: the
        // browser passes zero-based indices.
        std::fill(pixels, pixels + kThumbnailWidth * kThumbnailHeight, 0xFF00FF00u + uint32_t(slot));
        return true;
    }
};

class BrowserTest : public testing::Test {
protected:
    void SetUp() override {
        overlay_clock = fake_clock;
        osd_reset();
        FakeStore::dir = dir_.path();
        FakeStore::loads = FakeStore::saves = 0;
        FakeStore::load_ok = FakeStore::save_ok = true;
        // Points the browser at the fake store: path, load, save and thumbnail.
        browser_store = {FakeStore::path, FakeStore::load, FakeStore::save, FakeStore::thumbnail};
        browser_open();
        // Key "1" puts the cursor on slot 0.
        browser_key("1");
    }
    void TearDown() override {
        browser_close();
        browser_store = {};
        osd_reset();
    }
    // Presses then releases `bits` at time `now`.
    void tap(uint16_t bits, uint32_t now) {
        browser_pad(bits, now);
        browser_pad(0, now + 1);
    }
    TempDir dir_;
};

TEST_F(BrowserTest, PageLineAndRowsFollowTheCursor) {
    struct Case {
        const char* key;
        int cursor;
        const char* page;
        const char* rows[3];
    };
    // Cursors are zero-based over 13 entries, and 12 is the quick slot. Each page shows three
    // rows.
    const Case cases[] = {
        {"1", 0, "01-03 / 13", {"SLOT 01", "SLOT 02", "SLOT 03"}},
        {"5", 4, "04-06 / 13", {"SLOT 04", "SLOT 05", "SLOT 06"}},
        {"=", 11, "11-13 / 13", {"SLOT 11", "SLOT 12", "QUICK"}},
        {"Q", 12, "11-13 / 13", {"SLOT 11", "SLOT 12", "QUICK"}},
        {"0", 9, "09-11 / 13", {"SLOT 09", "SLOT 10", "SLOT 11"}},
        {"-", 10, "10-12 / 13", {"SLOT 10", "SLOT 11", "SLOT 12"}},
    };
    for (const Case& c : cases) {
        browser_key(c.key);
        EXPECT_EQ(browser_cursor(), c.cursor) << c.key;
        const Canvas& canvas = browser_canvas();
        ASSERT_EQ(canvas.width, 512);
        ASSERT_EQ(canvas.height, 448);
        EXPECT_TRUE(shows_text(canvas, 20, 42, c.page, 1, 0xFF7F8796, kBrowserBackground)) << c.page;
        for (int row = 0; row < 3; ++row) {
            // Rows are 112 pixels apart from y 52. The cursor's row is the top one at cursor 0,
            // the bottom one at cursor 12, and the middle one otherwise.
            const int y = 52 + 112 * row;
            const bool selected = (c.cursor == 0 ? 0 : c.cursor == 12 ? 2 : 1) == row;
            EXPECT_TRUE(shows_text(canvas, 32, y + 14, c.rows[row], 1, selected ? 0xFFFFD24D : 0xFFE2E5EB,
                                   selected ? 0xFF2B2830 : 0xFF191D27))
                << c.key << " row " << row;
            // A single pixel at the row's left edge takes the accent colour when the row is
            // selected.
            EXPECT_EQ(canvas.at(20, y), selected ? 0xFFFFD24Du : 0xFF303746u);
            EXPECT_TRUE(shows_text(canvas, 242, y + 42, "NEW SLOT", 1, selected ? 0xFFFFFFFF : 0xFFB2B8C2,
                                   selected ? 0xFF2B2830 : 0xFF191D27));
            // Every slot is empty here, so each thumbnail area reads NEW.
            EXPECT_TRUE(shows_text(canvas, 142, y + 46, "NEW", 1, 0xFF707887, 0xFF242A35));
        }
    }
    EXPECT_EQ(FakeStore::loads + FakeStore::saves, 0) << "choosing a slot by key loads nothing";
    const Canvas& canvas = browser_canvas();
    EXPECT_TRUE(shows_text(canvas, 20, 12, "SAVE STATES", 2, 0xFFFFD24D, 0xFF171B25));
    EXPECT_TRUE(shows_text(canvas, 20, 422, "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK", 1, 0xFFB8BDC8,
                           0xFF171B25));
    EXPECT_EQ(canvas.at(29, 398), 0xFF6BE06Bu) << "the A icon's ring";
}

TEST_F(BrowserTest, PadMovesWithRepeatAndWraps) {
    struct Step {
        uint16_t bits;
        uint32_t now;
        int cursor;
    };
    // A press moves at once; holding repeats after 350 ms (1000 to 1350), then every 90 ms (1350
    // to 1440, then 1530). Releasing and pressing Up moves at once again.
    const Step steps[] = {
        {kPadDown, 1000, 1}, {kPadDown, 1349, 1}, {kPadDown, 1350, 2}, {kPadDown, 1439, 2}, {kPadDown, 1440, 3},
        {kPadDown | kPadUp, 1530, 4},   // Down wins
        {0, 1540, 4},        {kPadUp, 1550, 3},    {0, 1560, 3},       {kPadUp, 1570, 2},   {0, 1580, 2},
    };
    for (const Step& s : steps) {
        browser_pad(s.bits, s.now);
        EXPECT_EQ(browser_cursor(), s.cursor) << "at " << s.now;
    }
    browser_key("1");
    // Up from slot 0 wraps to the quick slot, and Down from it wraps back to 0.
    tap(kPadUp, 2000);
    EXPECT_EQ(browser_cursor(), 12) << "wraps to the quick slot";
    tap(kPadDown, 2100);
    EXPECT_EQ(browser_cursor(), 0);
}

TEST_F(BrowserTest, LoadAndSaveReportTheirOutcome) {
    browser_key("3");
    // Loading an empty slot never calls the store; it sets the status line and a one-line toast.
    tap(kPadA, 10);
    EXPECT_STREQ(browser_status(), "SLOT 03 IS EMPTY");
    EXPECT_EQ(FakeStore::loads, 0);
    EXPECT_EQ(status_panel().height, 24) << "toast \"Slot 3 empty\"";

    tap(kPadX, 20);
    EXPECT_STREQ(browser_status(), "SAVED SLOT 03");
    EXPECT_EQ(FakeStore::saves, 1);
    const Canvas& canvas = browser_canvas();
    // The 116 x 100 box holds a 114 x 98 thumbnail inside a one-pixel outline.
    EXPECT_EQ(count_colour(canvas, 108, 52 + 112 + 3, 116, 100, 0xFF00FF02u), 114 * 98)
        << "the new thumbnail inside its outline";
    EXPECT_TRUE(shows_text(canvas, 20, 436, "SAVED SLOT 03", 1, 0xFFFFD24D, 0xFF171B25));
    // A used slot shows its time where NEW SLOT was.
    EXPECT_FALSE(shows_text(canvas, 242, 52 + 112 + 42, "NEW SLOT", 1, 0xFFFFFFFF, 0xFF2B2830)) << "its time instead";

    FakeStore::load_ok = false;
    // A failed load keeps the browser open; a successful one closes it.
    tap(kPadA, 30);
    EXPECT_STREQ(browser_status(), "LOAD FAILED: SLOT 03");
    EXPECT_TRUE(browser_is_open());
    FakeStore::load_ok = true;
    tap(kPadA, 40);
    EXPECT_FALSE(browser_is_open()) << "a load closes the browser";

    browser_open();
    browser_key("q");
    FakeStore::save_ok = false;
    // The quick slot has no file, so after the failed save, loading it finds it empty.
    tap(kPadX, 50);
    EXPECT_STREQ(browser_status(), "QUICK SAVE FAILED");
    tap(kPadA, 60);
    EXPECT_STREQ(browser_status(), "QUICK SLOT IS EMPTY");
    FakeStore::save_ok = true;
    tap(kPadX, 70);
    EXPECT_STREQ(browser_status(), "QUICK STATE SAVED");
    browser_key("2");
    EXPECT_STREQ(browser_status(), "") << "choosing a slot clears the status line";
}

TEST_F(BrowserTest, OpensOnANewSelectRChordAndClosesOnBackOrEscape) {
    browser_close();
    // Select alone does not open the browser; only the full Select+R chord does.
    browser_open_request(kPadSelect);
    EXPECT_FALSE(browser_is_open());
    browser_open_request(kPadSelect | kPadR);
    EXPECT_TRUE(browser_is_open());
    browser_pad(kPadSelect | kPadR, 0);
    EXPECT_TRUE(browser_is_open()) << "the chord that opened it does not close it";
    browser_pad(kPadR, 10);
    // Closing needs the chord to be completed again after part of it is released.
    browser_pad(kPadSelect | kPadR, 20);
    EXPECT_FALSE(browser_is_open()) << "completing the chord again closes";
    browser_open_request(kPadSelect | kPadR);
    EXPECT_FALSE(browser_is_open()) << "still held: no reopening";
    // After closing, the chord has to be released before it can reopen the browser.
    browser_open_request(0);
    browser_open_request(kPadSelect | kPadR);
    EXPECT_TRUE(browser_is_open());
    browser_pad(0, 30);
    // Tapping B closes it, and so do the Escape and Backspace keys.
    tap(kPadB, 40);
    EXPECT_FALSE(browser_is_open());
    for (const char* key : {"Escape", "Backspace"}) {
        browser_open();
        browser_key(key);
        EXPECT_FALSE(browser_is_open()) << key;
    }
}

// One buffer per step back, 0 to 127, each filled with red = steps_back + 1 so pictures can be
// told apart. A pointer stays valid until the same index is asked for again.
const uint32_t* thumbnail_of(int steps_back) {
    static std::vector<uint32_t> pictures[128];
    std::vector<uint32_t>& picture = pictures[steps_back];
    picture.assign(128 * 112, 0xFF000000u | uint32_t(steps_back + 1) << 16);
    return picture.data();
}

TEST(Filmstrip, TimeLabels) {
    struct Case {
        int interval, cursor;
        const char* label;
    };
    // Steps of `interval` frames at 60 per second, rounded to a tenth: 10 * 9 = 90 frames gives
    // 1.5 s, and 1 * 119 gives 1.98, which shows as -2.0. With 7 * 1 = 7 frames, 0.117 shows as
    // -0.1.
    const Case cases[] = {{6, 0, "-0.0S"},  {6, 1, "-0.1S"},   {6, 60, "-6.0S"},  {10, 9, "-1.5S"},
                          {1, 119, "-2.0S"}, {1, 116, "-1.9S"}, {30, 5, "-2.5S"}, {7, 1, "-0.1S"}};
    for (const Case& c : cases) {
        char label[24];
        filmstrip_time_label(c.interval, c.cursor, label, sizeof label);
        EXPECT_STREQ(label, c.label) << c.interval << " x " << c.cursor;
    }
    Canvas canvas;
    draw_filmstrip(canvas, FilmstripView{6, 60, 61, thumbnail_of});
    // The time label ends at x 500; REWIND sits at x 12. Both are on the strip's translucent
    // background.
    EXPECT_TRUE(shows_text(canvas, 500 - 16 * 5, 10, "-6.0S", 2, 0xFFE2E5EB, 0xE0101014));
    EXPECT_TRUE(shows_text(canvas, 12, 10, "REWIND", 2, 0xFFFFD24D, 0xE0101014));
}

TEST(Filmstrip, PositionBarAndThumbnailsAroundTheCursor) {
    struct Case {
        int cursor, count;
        int bar;             // filled columns
        int first;           // steps back of the rightmost thumbnail
        int cursor_slot;     // j of the cursor's thumbnail
    };
    // For these cases the fill is 488 - cursor * 488 / (count - 1): 5 of 20 gives 488 - 128 = 360.
    // A single frame fills nothing, and the oldest of 20 still fills 2 columns. The rightmost of
    // the six thumbnails is `first` steps back, and slot j shows first + 5 - j.
    const Case cases[] = {{0, 20, 488, 0, 5}, {5, 20, 488 - 5 * 488 / 19, 2, 2}, {19, 20, 2, 14, 0},
                          {2, 4, 488 - 2 * 488 / 3, 0, 3}, {0, 1, 0, 0, 5}};
    for (const Case& c : cases) {
        Canvas canvas;
        draw_filmstrip(canvas, FilmstripView{10, c.cursor, c.count, thumbnail_of});
        ASSERT_EQ(canvas.width, 512);
        ASSERT_EQ(canvas.height, 176);
        EXPECT_EQ(count_colour(canvas, 12, 31, 488, 1, 0xFFE0E0E0), c.bar) << c.cursor << "/" << c.count;
        for (int j = 0; j < 6; ++j) {
            const int back = c.first + 5 - j;
            // Thumbnails are 78 pixels apart from x 12 and start at y 42. A step back at or past
            // count shows the empty placeholder colour.
            const uint32_t inside = canvas.at(78 * j + 12 + 36, 42 + 31);
            EXPECT_EQ(inside, back < c.count ? 0xFF000000u | uint32_t(back + 1) << 16 : 0xFF202028u)
                << "slot " << j << " of " << c.cursor << "/" << c.count;
            const uint32_t frame = canvas.at(78 * j + 11, 41 + 30);
            // Only the cursor's thumbnail has a white frame, one pixel outside the picture.
            EXPECT_EQ(frame, j == c.cursor_slot ? 0xFFFFFFFFu : 0xFF404048u) << "slot " << j;
            EXPECT_EQ(canvas.at(78 * j + 12, 42 + 30) == 0xFFFFFFFFu, j == c.cursor_slot) << "two pixels for the cursor";
        }
        EXPECT_TRUE(shows_text(canvas, 144, 150, "BACK", 1, 0xFFE2E5EB, 0xFF171B25));
    }
}

// A back end that hands out a buffer and keeps the last presented picture.
struct FakeBackend {
    static inline std::vector<uint32_t> surface;
    static inline int width = 0, height = 0, presents = 0;
    static void begin_frame(int w, int h, uint32_t** pixels, int* pitch) {
        // 0xDEADBEEF marks every pixel the present leaves unwritten. The pitch is given in bytes.
        surface.assign(size_t(w) * size_t(h), 0xDEADBEEF);
        width = w;
        height = h;
        *pixels = surface.data();
        *pitch = w * 4;
    }
    static void present() { presents++; }
    // Reads the static surface, so view_ sees whatever begin_frame last handed out.
    uint32_t at(int x, int y) const { return surface[size_t(y) * size_t(width) + size_t(x)]; }
};

class OverlayPresentTest : public testing::Test {
protected:
    void SetUp() override {
        overlay_clock = fake_clock;
        osd_reset();
        overlay_dump_restart();
        saved_backend_ = video_backend;
        // Copies the active back end and replaces only begin_frame and present; TearDown restores
        // the original pointer.
        backend_ = *video_backend;
        backend_.begin_frame = FakeBackend::begin_frame;
        backend_.present = FakeBackend::present;
        video_backend = &backend_;
    }
    void TearDown() override {
        video_backend = saved_backend_;
        last_presented_frame.width = last_presented_frame.height = 0;
        browser_close();
        unsetenv("CORVANE_OVERLAY_DUMP");
        unsetenv("CORVANE_REWIND_DUMP");
        osd_reset();
    }
    void keep_frame(int width, int height) {
        last_presented_frame.width = width;
        last_presented_frame.height = height;
        // Alpha-0 pixels in a repeating pattern of 7, so doubled copies can be matched against the
        // source.
        for (int i = 0; i < width * height; ++i) last_presented_frame.pixels[i] = 0x00102030u + uint32_t(i % 7);
    }
    const VideoBackend* saved_backend_ = nullptr;
    VideoBackend backend_{};
    FakeBackend view_;
    TempDir dir_;
};

TEST_F(OverlayPresentTest, BrowserFillsTheDoubledFrameAndIsCapturedOnce) {
    keep_frame(256, 224);
    setenv("CORVANE_OVERLAY_DUMP", (dir_ / "browser.ppm").c_str(), 1);
    browser_open();
    {
        StreamCapture capture;
        overlay_present();
        overlay_present();
        // Two presents give one dump line: the browser is captured once.
        EXPECT_EQ(capture.err(), "[overlay_dump] wrote " + dir_.path() + "/browser.ppm (512x448, save-state browser)\n");
    }
    ASSERT_EQ(FakeBackend::width, 512);
    ASSERT_EQ(FakeBackend::height, 448);
    const Canvas& canvas = browser_canvas();
    int mismatched = 0;
    for (int y = 0; y < 448; ++y)
        for (int x = 0; x < 512; ++x) mismatched += view_.at(x, y) != canvas.at(x, y);
    EXPECT_EQ(mismatched, 0);
    const RgbImage dump = read_ppm(dir_ / "browser.ppm");
    ASSERT_EQ(dump.width, 512);
    // 0x18 is the blue channel of the browser background, 0xFF0F1118.
    EXPECT_EQ(dump.at(5, 45)[2], 0x18) << "blue of the browser background";
}

TEST_F(OverlayPresentTest, FilmstripAtTheBottomOverTheFrame) {
    keep_frame(256, 224);
    Canvas strip;
    draw_filmstrip(strip, FilmstripView{10, 0, 3, thumbnail_of});
    setenv("CORVANE_REWIND_DUMP", (dir_ / "rewind.ppm").c_str(), 1);
    StreamCapture capture;
    overlay_present(&strip);
    EXPECT_EQ(capture.err(), "[overlay_dump] wrote " + dir_.path() + "/rewind.ppm (512x448, rewind filmstrip)\n");
    // Above the strip: the kept frame doubled; inside: the strip blended over it.
    EXPECT_EQ(view_.at(0, 0), last_presented_frame.pixels[0]);
    // The 448-tall view puts the 176-tall strip from row 272. Above it each kept pixel is doubled:
    // view (3, 271) is frame (1, 135).
    EXPECT_EQ(view_.at(3, 271), last_presented_frame.pixels[135 * 256 + 1]);
    // The newest thumbnail (0 steps back, red 1) sits in slot j = 5.
    EXPECT_EQ(view_.at(78 * 5 + 12 + 10, 448 - 176 + 50), 0xFF010000u) << "the newest thumbnail";
    EXPECT_EQ(view_.at(300, 448 - 176 + 150), 0xFF171B25u) << "the footer band";
}

TEST_F(OverlayPresentTest, WideFramesDrawTheOverlaysAtFullSize) {
    keep_frame(1024, 240);
    osd_turbo(true);
    browser_open();
    overlay_present();
    // A 1024 x 240 frame is doubled to 2048 x 480.
    ASSERT_EQ(FakeBackend::width, 2048);
    ASSERT_EQ(FakeBackend::height, 480);
    EXPECT_EQ(view_.at(4, 4), 0xFF202020u) << "status panel at divisor 1";
    EXPECT_EQ(view_.at(4 + 87, 4 + 23), 0xFF202020u);
    // The browser fitted with its aspect: 548 x 480 in the middle.
    EXPECT_EQ(view_.at(1024, 100), browser_canvas().at(512 * (1024 - 750) / 548, 100 * 448 / 480));
    // Left of the browser the kept frame still shows, halved back: (740, 240) is frame (370, 120).
    EXPECT_EQ(view_.at(740, 240), last_presented_frame.pixels[120 * 1024 + 370]);
}

}  // namespace
