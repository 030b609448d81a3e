/*
 * Keeps one process-wide overlay state (an FPS meter, a turbo flag, a short toast message and a
 * volume bar) and renders it into cached canvases that draw_overlays copies onto a frame.
 * osd_frame_tick feeds frame intervals into a 64-sample ring whose mean becomes the status line.
 * osd_toast and osd_volume set texts, levels and expiry times that are checked against
 * overlay_clock. The panel and bar canvases are re-rendered only when their text or level differs
 * from what they last showed, and osd_reset returns everything to the starting state.
 */
#include "host/status_overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/sdl_layer.h"

// Clock in seconds behind every expiry and frame-interval reading; as a plain function pointer it
// can be assigned another source.
double (*overlay_clock)() = sdl_seconds;

namespace {

constexpr int kMeterSamples = 64;
constexpr int kTextMax = 63;
constexpr int kDefaultToastMs = 2000;
constexpr int kVolumeBarMs = 1500;
constexpr int kPanelMaxWidth = 1032;
constexpr uint32_t kPanelBackground = 0xFF202020;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// drawn_status, drawn_toast and drawn_level record what the canvases currently show, so the render
// functions run only on a change.
struct StatusState {
    bool meter_on;
    bool turbo;
    double samples[kMeterSamples];
    double sum;
    int index;
    bool filled;
    double last_tick;         // < 0: no frame seen since the meter started
    std::string status;
    std::string toast;
    double toast_until;       // seconds
    std::string drawn_status, drawn_toast;
    Canvas panel;

    int volume_level;
    int drawn_level;          // -1: never drawn
    double volume_until;
    Canvas volume;
};

StatusState state = {false, false, {}, 0, 0, false, -1, "", "", 0, "", "", Canvas{}, 0, -1, 0, Canvas{}};

// Mean of the samples gathered so far, rounded to nearest; before the ring fills only `index`
// samples count, and no samples gives 0.
int meter_mean() {
    const int count = state.filled ? kMeterSamples : state.index;
    if (count == 0) return 0;
    return int(state.sum / count + 0.5);
}

void update_status_text() {
    // Stays empty when neither the meter nor turbo is on, which makes render_panel drop the panel.
    char text[kTextMax + 1] = "";
    if (state.meter_on)
        snprintf(text, sizeof text, state.turbo ? "%d FPS  TURBO" : "%d FPS", meter_mean());
    else if (state.turbo)
        snprintf(text, sizeof text, "TURBO");
    state.status = text;
}

void render_panel() {
    state.drawn_status = state.status;
    state.drawn_toast = state.toast;
    if (state.status.empty() && state.toast.empty()) {
        state.panel.resize(0, 0);
        return;
    }
    const size_t longest = std::max(state.status.size(), state.toast.size());
    // Width follows the longer text and is clamped to 1..kPanelMaxWidth; with both texts the panel
    // is taller and the toast sits below the status line.
    int width = 16 * int(std::min(longest, size_t(kStatusTextMax))) + 8;
    width = width < 1 ? 1 : width > kPanelMaxWidth ? kPanelMaxWidth : width;
    const bool both = !state.status.empty() && !state.toast.empty();
    state.panel.resize(width, both ? 42 : 24);
    fill_rect(state.panel, 0, 0, width, state.panel.height, kPanelBackground);
    if (!state.status.empty()) draw_status_text(state.panel, 2, 2, state.status.c_str(), kWhite);
    if (!state.toast.empty()) draw_status_text(state.panel, 2, both ? 11 : 2, state.toast.c_str(), kWhite);
}

void render_volume_bar() {
    state.drawn_level = state.volume_level;
    Canvas& bar = state.volume;
    bar.resize(60, 160);
    fill_rect(bar, 0, 0, 60, 160, 0xC0202020);
    fill_rect(bar, 22, 4, 16, 128, 0xFF505050);
    // Rounds the level to 0..64 steps of two rows each, filling the 128-row track up from row 132:
    // level 50 gives (3200+50)/100 = 32 steps, 64 rows from row 68.
    const int filled = (state.volume_level * 64 + 50) / 100;
    fill_rect(bar, 22, 132 - 2 * filled, 16, 2 * filled, state.volume_level == 0 ? 0xFF808080 : kWhite);
    for (int row : {36, 68, 100}) {
        fill_rect(bar, 20, row, 2, 2, 0xFFC0C0C0);
        fill_rect(bar, 38, row, 2, 2, 0xFFC0C0C0);
    }
    char label[16];
    snprintf(label, sizeof label, "%d%%", state.volume_level);
    // Centres against 30 at 8 columns per character: "50%" gives x = (30 - 24) / 2 = 3.
    draw_status_text(bar, (30 - 8 * int(strlen(label))) / 2, 69, label, kWhite);
}

// Toast expiry and any changed text re-render the panel.
void refresh_panel(double now) {
    // The toast is cleared only here, on the first refresh after its time has passed.
    if (!state.toast.empty() && now >= state.toast_until) state.toast.clear();
    if (state.status != state.drawn_status || state.toast != state.drawn_toast) render_panel();
}

}  // namespace

void osd_toast(const char* text, int duration_ms) {
    // Keeps at most kTextMax characters; durations below 1 ms use kDefaultToastMs.
    state.toast.assign(text, strnlen(text, kTextMax));
    state.toast_until = overlay_clock() + (duration_ms < 1 ? kDefaultToastMs : duration_ms) / 1000.0;
}

void osd_fps_enable(bool on) {
    // The meter restarts only on the off-to-on change; enabling it again while it is on keeps its
    // samples.
    if (on && !state.meter_on) {
        state.sum = 0;
        state.index = 0;
        state.filled = false;
        state.last_tick = -1;
    }
    state.meter_on = on;
    update_status_text();
}

void osd_fps_toggle() { osd_fps_enable(!state.meter_on); }

bool osd_fps_enabled() { return state.meter_on; }

void osd_turbo(bool held) {
    if (held == state.turbo) return;
    state.turbo = held;
    update_status_text();
}

void osd_frame_tick() {
    const double now = overlay_clock();
    // The first tick after a restart only records the time, and a clock that did not advance is
    // skipped, avoiding a division by zero.
    if (state.last_tick >= 0 && now > state.last_tick) {
        const double rate = 1.0 / (now - state.last_tick);
        // Keeps the running sum in step with the ring by subtracting the sample being overwritten
        // once the ring is full.
        state.sum += rate - (state.filled ? state.samples[state.index] : 0);
        state.samples[state.index] = rate;
        if (++state.index == kMeterSamples) {
            state.index = 0;
            state.filled = true;
        }
    }
    state.last_tick = now;
    if (state.meter_on) update_status_text();
}

void osd_volume(int level) {
    // Clamped to 0..100; the bar stays visible for kVolumeBarMs after each call.
    state.volume_level = level < 0 ? 0 : level > 100 ? 100 : level;
    state.volume_until = overlay_clock() + kVolumeBarMs / 1000.0;
}

void draw_overlays(uint32_t* frame, int pitch, int width, int height, int divisor) {
    const double now = overlay_clock();
    refresh_panel(now);
    // Offsets and sizes are divided by the divisor, and values below 1 count as 1.
    const int d = divisor < 1 ? 1 : divisor;
    if (state.panel.width > 0)
        blit_canvas(state.panel, frame, pitch, width, height, 4 / d, 4 / d, state.panel.width / d,
                    state.panel.height / d);
    if (now < state.volume_until) {
        // The bar re-renders only when its level has changed since it was last drawn.
        if (state.drawn_level != state.volume_level) render_volume_bar();
        blit_canvas(state.volume, frame, pitch, width, height, width - 4 / d - 60 / d, (height - 160 / d) / 2, 60 / d,
                    160 / d);
    }
}

const char* osd_status_text() { return state.status.c_str(); }

const Canvas& status_panel() {
    // Applies toast expiry and text changes before handing out the canvas.
    refresh_panel(overlay_clock());
    return state.panel;
}

const Canvas& volume_bar() {
    if (state.drawn_level != state.volume_level) render_volume_bar();
    return state.volume;
}

void osd_reset() {
    // Same initial values as `state`; drawn_level -1 makes the next use re-render the bar.
    state = StatusState{false, false, {}, 0, 0, false, -1, "", "", 0, "", "", Canvas{}, 0, -1, 0, Canvas{}};
}
