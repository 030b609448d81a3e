/*
 * Stores the running title's descriptor in the global g_title and derives its values from it. Each
 * title string is copied when the descriptor sets it, and otherwise built from display_name.
 * Non-positive numbers fall back to defaults. The descriptor must not be null, since it is
 * dereferenced at once.
 */
#include "gen/current_title.h"

#include <cstdio>

CurrentTitle g_title;

void set_current_title(const TitleDescriptor* descriptor) {
    g_title.descriptor = descriptor;
    // snprintf cuts a title that is too long down to the buffer size.
    if (descriptor->window_title)
        snprintf(g_title.window_title, sizeof g_title.window_title, "%s", descriptor->window_title);
    else
        snprintf(g_title.window_title, sizeof g_title.window_title, "%s (Recompiled)", descriptor->display_name);
    if (descriptor->launcher_title)
        snprintf(g_title.launcher_title, sizeof g_title.launcher_title, "%s", descriptor->launcher_title);
    else
        snprintf(g_title.launcher_title, sizeof g_title.launcher_title, "%s — Launcher", descriptor->display_name);
    g_title.guest_fps = descriptor->guest_fps > 0 ? descriptor->guest_fps : kDefaultGuestFps;
    g_title.frame_width = descriptor->frame_width > 0 ? descriptor->frame_width : 256;
    g_title.frame_height = descriptor->frame_height > 0 ? descriptor->frame_height : 224;
}
