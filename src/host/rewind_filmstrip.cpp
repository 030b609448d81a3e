/*
 * Draws the rewind filmstrip onto a 512 x 176 canvas. At the top are the title and the time back
 * to the cursor's snapshot, then a position bar. Below are six thumbnail frames around the cursor
 * and the button hints. Thumbnails come from the view's callback, and a slot without one is drawn
 * as a dark placeholder.
 */
#include "host/rewind_filmstrip.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kThumbs = 6, kThumbWidth = 72, kThumbHeight = 63;
constexpr uint32_t kGold = 0xFFFFD24D, kLabel = 0xFFE2E5EB;

}  // namespace

void filmstrip_time_label(int interval, int cursor, char* text, int size) {
    // Seconds assume 60 guest frames per second. Interval 30 and cursor 3 give 1.5 and "-1.5S".
    // Interval 7 and cursor 17 give 1.983, whose tenths round to 10 and carry into "-2.0S".
    const double seconds = double(interval) * cursor / 60.0;
    int whole = int(seconds);
    int tenths = int(std::lround((seconds - whole) * 10));
    if (tenths == 10) {
        whole++;
        tenths = 0;
    }
    snprintf(text, size_t(size), "-%d.%dS", whole, tenths);
}

void draw_filmstrip(Canvas& c, const FilmstripView& view) {
    c.resize(512, 176);
    fill_rect(c, 0, 0, 512, 176, 0xE0101014);
    draw_ui_text(c, 12, 10, "REWIND", 2, kGold);
    char label[24];
    filmstrip_time_label(view.interval, view.cursor, label, sizeof label);
    // Right-aligned to x 500; each scale-2 character is 16 pixels wide.
    draw_ui_text(c, 500 - 16 * int(strlen(label)), 10, label, 2, kLabel);

    fill_rect(c, 12, 30, 488, 4, 0xFF303030);
    if (view.count > 1) {
        // Full at the newest snapshot and shrinking toward the oldest, never below 2 pixels. With
        // count 5 and cursor 2 it is 488 - 2*488/4 = 244.
        int filled = 488 - view.cursor * 488 / (view.count - 1);
        if (filled < 2) filled = 2;
        fill_rect(c, 12, 30, filled, 4, 0xFFE0E0E0);
    }

    // The window is min(cursor-3, count-6), floored at 0. With count 20 and cursor 10 it shows
    // snapshots 7..12; with fewer than six snapshots it starts at 0 and the missing frames are
    // placeholders.
    int first = view.cursor - 3 < view.count - kThumbs ? view.cursor - 3 : view.count - kThumbs;
    if (first < 0) first = 0;
    for (int j = 0; j < kThumbs; ++j) {
        const int back = first + kThumbs - 1 - j;   // older snapshots to the left
        // Frames are 72 pixels wide on a 78-pixel pitch, leaving 6-pixel gaps.
        const int x = 78 * j + 12;
        const uint32_t* picture = back < view.count && view.thumbnail ? view.thumbnail(back) : nullptr;
        if (picture)
            blit_scaled(picture, 128, 112, 128, c.pixels.data(), c.width * 4, c.width, c.height, x, 42, kThumbWidth,
                        kThumbHeight);
        else
            fill_rect(c, x, 42, kThumbWidth, kThumbHeight, 0xFF202028);
        if (back == view.cursor) {
            // The selected frame gets a second inner outline, making its border two pixels thick.
            outline_rect(c, x - 1, 41, 74, 65, 0xFFFFFFFF);
            outline_rect(c, x, 42, 72, 63, 0xFFFFFFFF);
        } else {
            outline_rect(c, x - 1, 41, 74, 65, 0xFF404048);
        }
    }

    fill_rect(c, 0, 132, 512, 44, 0xFF171B25);
    draw_button_icon(c, 12, 145, 'A', 0xFF6BE06B);
    draw_ui_text(c, 36, 150, "SELECT", 1, kLabel);
    draw_button_icon(c, 120, 145, 'B', 0xFFFF6B6B);
    draw_ui_text(c, 144, 150, "BACK", 1, kLabel);
}
