/*
 * Modal save-state browser kept in one Browser record. browser_open_request opens it when the
 * SELECT+R chord goes down. While it is open, browser_pad and browser_key move the cursor, load,
 * save or close. browser_canvas reloads thumbnails when marked stale and redraws only when
 * something set redraw. Files are reached only through the browser_store callbacks, each of which
 * may be null.
 */
#include "host/save_state_browser.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/input_commands.h"
#include "host/status_overlay.h"

BrowserStore browser_store;

namespace {

constexpr uint16_t kOpenChord = kPadSelect | kPadR;
// Holding Up or Down moves once, repeats after 350 ms, then every 90 ms.
constexpr uint32_t kFirstRepeatMs = 350, kRepeatMs = 90;

constexpr uint32_t kBackground = 0xFF0F1118, kBand = 0xFF171B25, kGold = 0xFFFFD24D, kGrey = 0xFFB8BDC8,
                   kDim = 0xFF7F8796, kLabel = 0xFFE2E5EB, kWhite = 0xFFFFFFFF;

struct Browser {
    bool open;
    int cursor;
    char status[48];
    bool thumbnails_loaded;
    bool has_thumbnail[kBrowserSlots];
    std::vector<uint32_t> thumbnails[kBrowserSlots];
    // last_pad is the pad word from the previous browser_pad call, used to find newly pressed
    // buttons.
    uint16_t last_pad;
    uint16_t held_outside;     // player 1 buttons seen by browser_open_request
    int repeat_direction;      // +1 down, -1 up, 0 none
    uint32_t next_repeat_ms;
    bool redraw;
    Canvas canvas;
};

Browser browser;

bool is_quick(int slot) { return slot == kBrowserQuickSlot; }

// The number is formatted only where the format has a conversion; the quick-slot messages ignore
// it.
void set_status(const char* format, int number) {
    snprintf(browser.status, sizeof browser.status, format, number);
    browser.redraw = true;
}

// The slot file when it exists and is not empty.
bool slot_file(int slot, struct stat* info) {
    if (!browser_store.slot_path) return false;
    const std::string path = browser_store.slot_path(slot);
    // A zero-byte file counts as an empty slot.
    return stat(path.c_str(), info) == 0 && info->st_size > 0;
}

void load_thumbnails() {
    browser.thumbnails_loaded = true;
    for (int slot = 0; slot < kBrowserSlots; ++slot) {
        // Buffers are zeroed on every reload; has_thumbnail is false when there is no reader or it
        // fails.
        browser.thumbnails[slot].assign(kThumbnailWidth * kThumbnailHeight, 0);
        browser.has_thumbnail[slot] =
            browser_store.read_thumbnail && browser_store.read_thumbnail(slot, browser.thumbnails[slot].data());
    }
}

void move_cursor(int step) {
    // Adding kBrowserSlots keeps the sum non-negative, so Up from slot 0 wraps to the last slot.
    browser.cursor = (browser.cursor + step + kBrowserSlots) % kBrowserSlots;
    browser.redraw = true;
}

void load_selected() {
    const int slot = browser.cursor;
    struct stat info;
    char toast[32];
    if (!slot_file(slot, &info)) {
        // An empty slot leaves the browser open with a status line and a toast.
        set_status(is_quick(slot) ? "QUICK SLOT IS EMPTY" : "SLOT %02d IS EMPTY", slot + 1);
        snprintf(toast, sizeof toast, is_quick(slot) ? "Quick slot is empty" : "Slot %d empty", slot + 1);
        osd_toast(toast, 0);
        return;
    }
    if (browser_store.load && browser_store.load(slot)) {
        snprintf(toast, sizeof toast, is_quick(slot) ? "Quick state loaded" : "Slot %d loaded", slot + 1);
        osd_toast(toast, 0);
        // Only a successful load closes the browser.
        browser_close();
        return;
    }
    set_status(is_quick(slot) ? "QUICK LOAD FAILED" : "LOAD FAILED: SLOT %02d", slot + 1);
}

void save_selected() {
    const int slot = browser.cursor;
    if (browser_store.save && browser_store.save(slot)) {
        set_status(is_quick(slot) ? "QUICK STATE SAVED" : "SAVED SLOT %02d", slot + 1);
        char toast[32];
        snprintf(toast, sizeof toast, is_quick(slot) ? "Quick state saved" : "Slot %d saved", slot + 1);
        osd_toast(toast, 0);
        // A save marks the thumbnails stale so the new picture appears on the next browser_canvas
        // call.
        browser.thumbnails_loaded = false;
    } else {
        set_status(is_quick(slot) ? "QUICK SAVE FAILED" : "SAVE FAILED: SLOT %02d", slot + 1);
    }
}

void draw_slot_row(Canvas& c, int slot, int y) {
    const bool selected = slot == browser.cursor;
    fill_rect(c, 20, y, 472, 106, selected ? 0xFF2B2830 : 0xFF191D27);
    outline_rect(c, 20, y, 472, 106, selected ? kGold : 0xFF303746);
    char name[16];
    if (is_quick(slot))
        snprintf(name, sizeof name, "QUICK");
    else
        snprintf(name, sizeof name, "SLOT %02d", slot + 1);
    draw_ui_text(c, 32, y + 14, name, 1, selected ? kGold : kLabel);

    struct stat info;
    const bool exists = slot_file(slot, &info);
    if (browser.has_thumbnail[slot]) {
        blit_scaled(browser.thumbnails[slot].data(), kThumbnailWidth, kThumbnailHeight, kThumbnailWidth,
                    c.pixels.data(), c.width * 4, c.width, c.height, 108, y + 3, 116, 100);
    } else {
        fill_rect(c, 108, y + 3, 116, 100, 0xFF242A35);
        // Without a thumbnail, the row reads "SAVED" if the file exists and "NEW" if it does not.
        draw_ui_text(c, 142, y + 46, exists ? "SAVED" : "NEW", 1, exists ? 0xFF9AA3B2 : 0xFF707887);
    }
    outline_rect(c, 108, y + 3, 116, 100, 0xFF3A4352);

    char when[32] = "NEW SLOT";
    if (exists) {
        struct tm local;
        const time_t modified = info.st_mtime;
        localtime_r(&modified, &local);
        // The date shown is the file's modification time in local time.
        strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
    }
    draw_ui_text(c, 242, y + 42, when, 1, selected ? kWhite : 0xFFB2B8C2);
    if (selected) draw_ui_text(c, 420, y + 84, "SELECT", 1, kGold);
}

void draw_browser(Canvas& c) {
    c.resize(512, 448);
    fill_rect(c, 0, 0, 512, 448, kBackground);
    fill_rect(c, 0, 0, 512, 40, kBand);
    draw_ui_text(c, 20, 12, "SAVE STATES", 2, kGold);
    draw_ui_text(c, 384, 16, "SELECT+R MENU", 1, kGrey);
    // Three rows are shown, starting at cursor-1 clamped to 0..10. Cursor 0 shows rows 0..2, and
    // cursor 5 shows rows 4..6.
    const int first = browser.cursor - 1 < 0 ? 0 : browser.cursor - 1 > 10 ? 10 : browser.cursor - 1;
    char page[24];
    snprintf(page, sizeof page, "%02d-%02d / %02d", first + 1, first + 3, kBrowserSlots);
    draw_ui_text(c, 20, 42, page, 1, kDim);
    for (int row = 0; row < 3; ++row) draw_slot_row(c, first + row, 52 + 112 * row);

    fill_rect(c, 0, 388, 512, 60, kBand);
    draw_button_icon(c, 20, 398, 'A', 0xFF6BE06B);
    draw_ui_text(c, 44, 402, "LOAD", 1, kLabel);
    draw_button_icon(c, 116, 398, 'X', 0xFF5FA8FF);
    draw_ui_text(c, 140, 402, "SAVE", 1, kLabel);
    draw_button_icon(c, 212, 398, 'B', 0xFFFF6B6B);
    draw_ui_text(c, 236, 402, "BACK", 1, kLabel);
    draw_ui_text(c, 316, 402, "UP DOWN SLOT", 1, kDim);
    draw_ui_text(c, 20, 422, "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK", 1, kGrey);
    if (browser.status[0]) draw_ui_text(c, 20, 436, browser.status, 1, kGold);
}

}  // namespace

// Edge-triggered: the browser opens only on the poll where the chord becomes fully held, not while
// it stays held. Setting last_pad to that word stops browser_pad from reading the same chord as a
// new press that closes it.
void browser_open_request(uint16_t pad_bits) {
    const bool chord = (pad_bits & kOpenChord) == kOpenChord;
    const bool had_chord = (browser.held_outside & kOpenChord) == kOpenChord;
    browser.held_outside = pad_bits;
    if (chord && !had_chord) {
        browser_open();
        browser.last_pad = pad_bits;
    }
}

void browser_open() {
    // Opening again while already open resets nothing.
    if (browser.open) return;
    browser.open = true;
    browser.status[0] = 0;
    // Thumbnails are reloaded each time the browser opens, picking up saves made elsewhere.
    browser.thumbnails_loaded = false;
    browser.repeat_direction = 0;
    browser.redraw = true;
}

bool browser_is_open() { return browser.open; }

void browser_close() {
    browser.open = false;
    // What is held now belongs to the browser, not to the next opening.
    browser.held_outside = browser.last_pad;
}

void browser_key(const char* key_name) {
    if (!browser.open || !key_name) return;
    if (strcmp(key_name, "Escape") == 0 || strcmp(key_name, "Backspace") == 0) {
        browser_close();
        return;
    }
    int slot = -1;
    // Keys "1".."9", "0", "-" and "=" select slots 0..11, and Q selects the quick slot. Selecting
    // only moves the cursor; nothing is loaded or saved.
    if (key_name[0] >= '1' && key_name[0] <= '9' && !key_name[1]) slot = key_name[0] - '1';
    if (strcmp(key_name, "0") == 0) slot = 9;
    if (strcmp(key_name, "-") == 0) slot = 10;
    if (strcmp(key_name, "=") == 0) slot = 11;
    if (strcmp(key_name, "Q") == 0 || strcmp(key_name, "q") == 0) slot = kBrowserQuickSlot;
    if (slot < 0) return;
    browser.cursor = slot;
    browser.status[0] = 0;
    browser.redraw = true;
}

void browser_pad(uint16_t pad_bits, uint32_t now_ms) {
    if (!browser.open) return;
    // Buttons down now that were up on the previous call.
    const uint16_t pressed = uint16_t(pad_bits & ~browser.last_pad);
    const bool chord = (pad_bits & kOpenChord) == kOpenChord && (browser.last_pad & kOpenChord) != kOpenChord;
    browser.last_pad = pad_bits;
    if (chord || (pressed & kPadB)) {
        browser_close();
        return;
    }
    if (pressed & kPadA) {
        load_selected();
        // A successful load closes the browser, and the rest of this poll is then ignored.
        if (!browser.open) return;
    }
    // If A and X arrive on the same poll and the load fails, the save still runs.
    if (pressed & kPadX) save_selected();

    // Down wins when both Down and Up are held.
    const int direction = (pad_bits & kPadDown) ? 1 : (pad_bits & kPadUp) ? -1 : 0;
    if (direction == 0) {
        browser.repeat_direction = 0;
    } else if (direction != browser.repeat_direction) {
        browser.repeat_direction = direction;
        move_cursor(direction);
        browser.next_repeat_ms = now_ms + kFirstRepeatMs;
    } else if (int32_t(now_ms - browser.next_repeat_ms) >= 0) {
        move_cursor(direction);
        browser.next_repeat_ms = now_ms + kRepeatMs;
    }
}

const Canvas& browser_canvas() {
    if (!browser.thumbnails_loaded) {
        load_thumbnails();
        browser.redraw = true;
    }
    // A width of 0 means the canvas was never drawn.
    if (browser.redraw || browser.canvas.width == 0) {
        browser.redraw = false;
        draw_browser(browser.canvas);
    }
    return browser.canvas;
}

int browser_cursor() { return browser.cursor; }

const char* browser_status() { return browser.status; }
