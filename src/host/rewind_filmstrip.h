#pragma once
// The rewind filmstrip's picture: the time back to the chosen snapshot, a
// position bar and up to six thumbnails around it. Rewind owns the history;
// this draws what it is given.
#include <cstdint>

#include "host/overlay_canvas.h"

struct FilmstripView {
    int interval;    // guest frames between snapshots
    int cursor;      // snapshots back from the newest (0 = newest)
    int count;       // snapshots kept
    // The 128 x 112 picture of the snapshot `steps_back` from the newest; null when it has none.
    const uint32_t* (*thumbnail)(int steps_back);
};

// "-S.TS": seconds back to the cursor's snapshot, tenths rounded.
void filmstrip_time_label(int interval, int cursor, char* text, int size);
// Draws the 512 x 176 filmstrip.
void draw_filmstrip(Canvas& canvas, const FilmstripView& view);
