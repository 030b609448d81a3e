// Slot files and their thumbnails, the slot hotkeys and the script's
// savestate and loadstate commands.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/state_commands.h"
#include "host/input_commands.h"
#include "host/save_state_browser.h"
#include "host/script_runner.h"
#include "persist/state_fixture.h"
#include "persist/state_slots.h"
#include "persist/state_thumbnail.h"

namespace {

using Slots = StateFixture;

// Each case sets the title's save stem and game id, then checks one slot's path. Index 12 is the
// quick slot, which uses "quick" in place of the number. A null stem with id halvaric gives
// halvaric_save3.sav, an empty stem gives halvaric_quick.sav, and a null stem with an empty id
// gives plain quick.sav.
TEST_F(Slots, PathsFollowTheTitlesNames) {
    // This is an editable copy, so the cases can change stem and id without touching
    // title_game_info, which TearDown puts back.
    static GameInfo named = title_game_info;
    struct Case {
        const char* stem;
        const char* game_id;
        int index;
        const char* path;
    };
    const Case cases[] = {
        {"save", "halvaric", 0, "saves/save0.sav"},     {"save", "halvaric", 19, "saves/save19.sav"},
        {"save", "halvaric", 12, "saves/savequick.sav"}, {nullptr, "halvaric", 3, "saves/halvaric_save3.sav"},
        {"", "halvaric", 12, "saves/halvaric_quick.sav"}, {nullptr, nullptr, 4, "saves/save4.sav"},
        {nullptr, "", 12, "saves/quick.sav"},
    };
    for (const Case& c : cases) {
        named.save_stem = c.stem;
        named.game_id = c.game_id;
        // slot_path reads the title through the scheduler, so each case installs its edited copy
        // before asking.
        set_scheduler_game_info(&named);
        EXPECT_EQ(slot_path(c.index), c.path);
    }
}

TEST_F(Slots, SlotCommandAnnouncesAndWritesTheThumbnail) {
    run(20);
    std::vector<uint32_t> thumbnail(kThumbnailPixels);
    // The pixels are opaque and differ by 37 per index, so a round trip that shifts, drops or
    // reorders a pixel fails the comparison further down.
    for (size_t i = 0; i < thumbnail.size(); ++i) thumbnail[i] = 0xFF000000u | uint32_t(i * 37);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(slot_command(SlotAction::save, 3, thumbnail.data()));
    ASSERT_TRUE(slot_command(SlotAction::save, 13, thumbnail.data()));
    // Slot 7 was never saved, so its load fails. Stdout still announces it, and stderr names its
    // path.
    ASSERT_TRUE(slot_command(SlotAction::load, 3));
    EXPECT_FALSE(slot_command(SlotAction::load, 7));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "*** Saving slot 3: saves/save3.sav\n*** Saving slot 13: saves/save13.sav\n"
              "*** Loading slot 3: saves/save3.sav\n*** Loading slot 7: saves/save7.sav\n");
    EXPECT_NE(err.find("savestate save: saves/save3.sav\n"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate load: saves/save7.sav\n"), std::string::npos) << err;

    struct stat info;
    ASSERT_EQ(stat("saves/save3.sav.thumb", &info), 0);
    EXPECT_EQ(size_t(info.st_size), kThumbnailFileSize);
    EXPECT_NE(stat("saves/save13.sav.thumb", &info), 0) << "only the browser's thirteen slots keep thumbnails";
    const std::vector<uint8_t> file = read_bytes("saves/save3.sav.thumb");
    // The file starts with the four-byte magic, then the width 128 at offset 4 and the height 112
    // at offset 8. That is the 128-wide, 112-high grid the sampling test indexes.
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "STHB");
    EXPECT_EQ(file[4], 128);
    EXPECT_EQ(file[8], 112);
    std::vector<uint32_t> back(kThumbnailPixels);
    ASSERT_TRUE(read_thumbnail_file("saves/save3.sav", back.data()));
    EXPECT_EQ(back, thumbnail);

    // Two damaged files are tried: one with a height that no longer matches, and one a single byte
    // short. Each must make the read fail.
    std::vector<uint8_t> damaged = file;
    damaged[8] = 111;
    write_bytes("saves/save3.sav.thumb", damaged);
    EXPECT_FALSE(read_thumbnail_file("saves/save3.sav", back.data()));
    damaged = file;
    damaged.pop_back();
    write_bytes("saves/save3.sav.thumb", damaged);
    EXPECT_FALSE(read_thumbnail_file("saves/save3.sav", back.data()));
}

// Each output pixel takes source x = out_x * 384 / 128 and y = out_y * 224 / 112, and forces alpha
// to 0xFF. The last pixel of row 0 takes x = 384 * 127 / 128 = 381. Pixel 1 of row 111 takes y =
// 222 and x = 3. Columns 384 to 399 of the 400-pixel pitch are never read.
TEST(Thumbnail, NearestNeighbourSampleWithAlpha) {
    // A 384 x 224 picture in a 400-pixel pitch whose pixel tells its place.
    std::vector<uint32_t> picture(size_t(400) * 224);
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 400; ++x) picture[size_t(y) * 400 + x] = uint32_t(y << 12 | x);
    std::vector<uint32_t> out(kThumbnailPixels);
    sample_thumbnail(picture.data(), 384, 224, 400, out.data());
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(out[127], 0xFF000000u | (384 * 127 / 128));
    EXPECT_EQ(out[111 * 128 + 1], 0xFF000000u | uint32_t(224 * 111 / 112) << 12 | 3);
}

TEST_F(Slots, HotkeysSaveAndLoadSlotsAndTheQuickSlot) {
    install_slot_commands();
    run(30);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run_command(kCommandSaveFirst + 0, true);   // Shift+F1: slot 1 is index 0
    run_command(kCommandSaveFirst + 12, true);  // the thirteenth key slot is the quick slot
    // Both slots were saved on the same frame, so their files match. This is the state the quick
    // slot must bring back after 25 more frames.
    const std::vector<uint8_t> saved = machine_state();
    run(25);
    run_command(kCommandLoadFirst + 12, true);
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("*** Saving slot 0: saves/save0.sav\n"), std::string::npos) << out;
    EXPECT_NE(out.find("*** Loading slot 12: saves/savequick.sav\n"), std::string::npos) << out;
    EXPECT_EQ(machine_state(), saved);
    EXPECT_EQ(read_bytes("saves/save0.sav"), read_bytes("saves/savequick.sav"));
}

// The browser over the real slots: X saves the cursor's slot with the current
// thumbnail, the thumbnail then shows in its row, and A restores the machine.
TEST_F(Slots, BrowserSavesShowsTheThumbnailAndLoads) {
    install_slot_commands();
    run(30);
    // Left half one colour, right half another, so the row shows it scaled.
    std::vector<uint32_t> picture(256 * 224, 0xFF2060A0u);
    for (int y = 0; y < 224; ++y)
        for (int x = 128; x < 256; ++x) picture[size_t(y) * 256 + x] = 0xFFE0C040u;
    // This samples the 256 x 224 picture into current_thumbnail, which the browser's save then
    // writes beside the slot file.
    refresh_current_thumbnail(picture.data(), 256, 224, 256);
    // A press and release of pad buttons; what the slots print is kept in `out`.
    std::string out;
    // Releases, presses and releases on consecutive milliseconds, so the browser sees exactly one
    // press of `bits`.
    const auto press = [&](uint16_t bits, uint32_t now) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        browser_pad(0, now - 1);
        browser_pad(bits, now);
        browser_pad(0, now + 1);
        out += testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    };

    browser_open();
    // Key "4" selects slot 04, which is index 3 and so the file save3.sav.
    browser_key("4");
    // Slot 04 is the middle row: its thumbnail box is at (108, 167), 116 x 100.
    const int box_x = 108, box_y = 52 + 112 + 3;
    EXPECT_EQ(browser_canvas().at(box_x + 10, box_y + 50), 0xFF242A35u) << "no thumbnail before the save";
    press(kPadX, 1000);
    EXPECT_STREQ(browser_status(), "SAVED SLOT 04");
    const std::vector<uint8_t> saved = machine_state();
    EXPECT_EQ(read_bytes("saves/save3.sav"), saved);
    std::vector<uint32_t> thumbnail(kThumbnailPixels);
    ASSERT_TRUE(read_thumbnail_file("saves/save3.sav", thumbnail.data()));
    EXPECT_EQ(thumbnail, std::vector<uint32_t>(current_thumbnail().pixels, current_thumbnail().pixels + kThumbnailPixels));
    const Canvas& canvas = browser_canvas();
    // The pixel 10 in shows the left half's colour and the one 105 in shows the right half's, so
    // the row holds the whole picture scaled into the box.
    EXPECT_EQ(canvas.at(box_x + 10, box_y + 50), 0xFF2060A0u);
    EXPECT_EQ(canvas.at(box_x + 105, box_y + 50), 0xFFE0C040u);
    browser_close();

    run(25);
    // The 25 frames move the machine on, so the load below has something to undo.
    ASSERT_NE(machine_state(), saved);
    browser_open();
    browser_key("4");
    press(kPadA, 2000);
    EXPECT_FALSE(browser_is_open()) << "a successful load closes the browser";
    EXPECT_EQ(machine_state(), saved);

    browser_open();
    browser_key("5");
    // Slot 05 has no file, so A leaves the browser open and reports the slot as empty.
    press(kPadA, 3000);
    EXPECT_TRUE(browser_is_open());
    EXPECT_STREQ(browser_status(), "SLOT 05 IS EMPTY");
    browser_close();
    EXPECT_NE(out.find("*** Saving slot 3: saves/save3.sav\n*** Loading slot 3: saves/save3.sav\n"), std::string::npos)
        << out;
}

// Script slot numbers wrap modulo 16, so savestate 17 and loadstate 17 use save1.sav. Loadstate 9
// finds no file: it logs a load failure but does not mark the script failed.
TEST_F(Slots, ScriptSavesAndLoadsSlotsModuloSixteen) {
    install_slot_commands();
    FILE* script = fopen("script.txt", "w");
    fputs("wait 5\nsavestate 17\nwait 20\nloadstate 17\nloadstate 9\n", script);
    fclose(script);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load_script("script.txt"));
    std::vector<uint8_t> at_save;
    bool compared = false;
    for (int frame = 0; frame < 40 && !script_finished(); ++frame) {
        script_frame();
        // Frame 5's script step runs savestate 17. The state taken here, before run(1) moves on,
        // is therefore the one in save1.sav.
        if (frame == 5) at_save = machine_state();
        // The check runs after this frame's script step, by which point loadstate 17 must have put
        // the saved state back.
        if (frame == 27) {
            EXPECT_EQ(machine_state(), at_save) << "loadstate 17 restored what savestate 17 saved";
            compared = true;
        }
        run(1);
    }
    EXPECT_TRUE(compared);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(script_failed());
    EXPECT_EQ(read_bytes("saves/save1.sav"), at_save);
    EXPECT_NE(err.find("loadstate 9: load failed\n"), std::string::npos) << err;
}

}  // namespace
