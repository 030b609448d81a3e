/*
 * Display-mode hooks for the title descriptor, driven by g_settings.display_aspect (0 is 4:3, 1 is
 * 16:9, 2 is 16:10, 3 is stretched); ignore_aspect forces the 256-wide frame and zero margins. The
 * wide modes widen the frame and the PPU margin capacity together, and the viewport fits the
 * chosen aspect, centred, inside the window.
 */
#include "gen/display_modes.h"

#include "host/config.h"
#include "video/ppu.h"
#include "video/widescreen.h"

namespace {

constexpr double kAspects[3] = {4.0 / 3.0, 16.0 / 9.0, 1.6};

}  // namespace

void title_frame_size(int* width, int* height) {
    // Stretching keeps no margins (video setup reserves none), so the frame stays 256 wide.
    switch (g_settings.ignore_aspect ? 0 : g_settings.display_aspect) {
        // 384 is 256 plus twice the capacity of 64 that title_video_setup sets for this mode, and
        // 352 is 256 plus twice 48.
        case 1: *width = 384; break;
        case 2: *width = 352; break;
        default: *width = 256; break;
    }
    *height = 224;
}

void title_video_setup(Ppu* ppu, uint32_t frame) {
    if (!ppu) return;
    ppu_set_pal(*ppu, false);
    int capacity = 0;
    if (!g_settings.ignore_aspect && g_settings.display_aspect == 1) capacity = 64;
    if (!g_settings.ignore_aspect && g_settings.display_aspect == 2) capacity = 48;
    if (capacity == 0) {
        set_margins(*ppu, 0);
    } else if (ppu->extraMax != capacity) {
        // Runs before every frame render: keep the margins the host set for this capacity.
        set_margin_capacity(*ppu, capacity);
    }
}

ViewportRect title_viewport(int window_width, int window_height) {
    if (window_width <= 0 || window_height <= 0) return {0, 0, 0, 0};
    if (g_settings.display_aspect == 3) return {0, 0, window_width, window_height};
    const double aspect = kAspects[g_settings.display_aspect < 3 ? g_settings.display_aspect : 0];
    int width = window_width;
    int height = window_height;
    // For example, 1920x1080 at 4:3 gives 1.333 < 1.778, so width = 1440 and x = 240 (pillarbox);
    // a narrower window keeps its width and shrinks its height instead.
    if (aspect < static_cast<double>(window_width) / window_height) {
        width = static_cast<int>(window_height * aspect + 0.5);
    } else {
        height = static_cast<int>(window_width / aspect + 0.5);
    }
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    return {(window_width - width) / 2, (window_height - height) / 2, width, height};
}
