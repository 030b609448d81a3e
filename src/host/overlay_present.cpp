/*
 * Paints one frame while the guest is frozen. The last presented frame is scaled to twice its
 * size, or the frame is black when there is none. The save-state browser or the rewind filmstrip
 * goes on top, then the status overlays, and the result is presented through the video backend.
 * Drawing in this order keeps the overlays over the picture. With the OVERLAY_DUMP or REWIND_DUMP
 * setting, the first composed browser or filmstrip picture is also written as a PPM.
 */
#include "host/overlay_present.h"

#include <cstdio>
#include <cstring>

#include "host/env_setting.h"
#include "host/save_state_browser.h"
#include "host/screenshot.h"
#include "host/status_overlay.h"
#include "host/video_output.h"

namespace {

// One-shot flags, one per picture kind; overlay_dump_restart clears them.
bool browser_dumped = false, filmstrip_dumped = false;

// The first picture of each kind, as a PPM at the path the setting names.
void debug_capture(const uint32_t* pixels, int width, int height, int pitch, bool browser) {
    bool& done = browser ? browser_dumped : filmstrip_dumped;
    if (done) return;
    const char* path = env_setting(browser ? "OVERLAY_DUMP" : "REWIND_DUMP");
    if (!path) return;
    // Marked done before writing, so a failed write is not attempted again on later frames.
    done = true;
    if (write_ppm(path, pixels, width, height, pitch))
        fprintf(stderr, "[overlay_dump] wrote %s (%dx%d, %s)\n", path, width, height,
                browser ? "save-state browser" : "rewind filmstrip");
}

}  // namespace

void overlay_present(const Canvas* filmstrip) {
    const LastPresentedFrame& last = last_presented_frame;
    const bool have_last = last.width > 0 && last.height > 0;
    // Without a previous frame, the size comes from frame_geometry and the picture is black.
    const int frame_w = have_last ? last.width : frame_geometry.frame_width;
    const int frame_h = have_last ? last.height : frame_geometry.frame_height;
    const int width = frame_w * 2, height = frame_h * 2;
    uint32_t* dst = nullptr;
    int pitch = 0;
    video_backend->begin_frame(width, height, &dst, &pitch);
    // Without a buffer, the backend is still presented so the frame cycle keeps going.
    if (!dst) {
        video_backend->present();
        return;
    }
    for (int y = 0; y < height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(pitch) * size_t(y));
        if (!have_last) {
            memset(row, 0, size_t(width) * 4);
            continue;
        }
        // Nearest-neighbour doubling: output row y reads source row y/2, so a 256 x 224 frame
        // fills 512 x 448.
        const uint32_t* source = last.pixels + size_t(y * frame_h / height) * size_t(frame_w);
        for (int x = 0; x < width; ++x) row[x] = source[x * frame_w / width];
    }

    const bool browser = browser_is_open() && !filmstrip;
    if (browser) {
        const Canvas& canvas = browser_canvas();
        // Fitted with its aspect kept, centred.
        int w = width, h = height;
        // Fit example: a 512 x 480 output with the 512 x 448 browser gives 512*448 vs 480*512, not
        // greater. The height becomes 448, centred 16 pixels down.
        if (w * canvas.height > h * canvas.width)
            w = h * canvas.width / canvas.height;
        else
            h = w * canvas.height / canvas.width;
        blit_canvas(canvas, dst, pitch, width, height, (width - w) / 2, (height - h) / 2, w, h);
    } else if (filmstrip) {
        // The filmstrip keeps its own height at the bottom at full output width; only when it is
        // taller than the output is it squeezed to a third of the height.
        const int h = filmstrip->height > height ? height / 3 : filmstrip->height;
        blit_canvas(*filmstrip, dst, pitch, width, height, 0, height - h, width, h);
    }
    // Status overlays are drawn at scale 2 on outputs narrower than 512 pixels, otherwise at 1.
    draw_overlays(dst, pitch, width, height, width < 512 ? 2 : 1);
    // Captured after every layer is drawn, so the dump matches what is presented.
    if (browser || filmstrip) debug_capture(dst, width, height, pitch, browser);
    video_backend->present();
}

void overlay_dump_restart() { browser_dumped = filmstrip_dumped = false; }
