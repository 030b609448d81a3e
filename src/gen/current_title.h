#pragma once
// The title this process runs, with the values start-up derives from it.
#include "gen/title_descriptor.h"

constexpr double kDefaultGuestFps = 60.098811862;

struct CurrentTitle {
    const TitleDescriptor* descriptor;
    char window_title[128];
    char launcher_title[160];
    double guest_fps;
    int frame_width, frame_height;
};

extern CurrentTitle g_title;

// Keeps the descriptor and derives titles, frame rate and base frame size.
void set_current_title(const TitleDescriptor* descriptor);
