#pragma once
// Presentation of each finished guest picture in the host window: back-end
// choice, window size, fitting, frame blending and the present step.
#include <cstdint>

#include "gen/title_descriptor.h"
#include "host/video_backend.h"

// The back end chosen at start-up.
extern const VideoBackend* video_backend;

// Largest picture composed in the staging buffer and kept as the last
// presented frame (1024 x 240 words), and the largest one that is blended.
constexpr int kMaxComposedBytes = 983040;
constexpr int kMaxBlendedBytes = 768000;

struct FrameGeometry {
    int frame_width, frame_height;
    int margin;                  // widescreen side margin in pixels
    bool widescreen_on;
    int drawable_width, drawable_height;
};
extern FrameGeometry frame_geometry;

// The PPU output frame: rows of the current frame width.
uint32_t* ppu_output_frame();

struct LastPresentedFrame {
    uint32_t pixels[kMaxComposedBytes / 4];
    int width, height;           // 0 x 0 until something was presented
};
extern LastPresentedFrame last_presented_frame;

// Rectangle (x, y, w, h) in drawable pixels for a frame_w x frame_h picture in
// an out_w x out_h drawable. Gaps of about one scaled source pixel are filled
// instead of shown as bars, except with integer scaling.
ViewportRect fit_viewport(int frame_w, int frame_h, int out_w, int out_h, int aspect_index, bool ignore_aspect,
                          bool integer_scale = false);

// The title's hook that may adjust the presentation rectangle (null: none).
extern ViewportRect (*presentation_rect_hook)(int window_width, int window_height);
// Applies presentation_rect_hook to `rect` when it gives a usable rectangle.
void adjust_presentation_rect(int out_w, int out_h, ViewportRect& rect);

// Drawable size, frame size, margins and the PPU's output buffer and flags.
void update_frame_geometry();
// Composes, blends, captures and shows one host frame. `guest_frame` is the
// number of guest frames run so far; `alpha` is the interpolation fraction.
void present_frame(uint32_t guest_frame, double alpha);

// Renderer list: entry 0 "auto", entry 1 "opengl", then SDL's drivers.
constexpr int kMaxRenderers = 12;
struct RendererEntry {
    char name[32];
    char display_name[32];
};
int renderer_count();
const RendererEntry& renderer_entry(int index);
int renderer_index();
void choose_renderer(int index);

// 0, 1 or -1 (adaptive).
int vsync_mode();
// 60 when there is no window or no mode.
double display_refresh_hz();

// Initial window size from WindowSize, or the base size times WindowScale.
void initial_window_size(int* width, int* height);
// Current integer scale of the base window size.
extern int window_scale_current;
void resize_window_step(int delta);
void toggle_fullscreen();

struct Settings;
// Applies run-time changes of the video settings (hotkeys, the in-game
// launcher); `before` is the settings record as it was.
void apply_video_settings(const Settings& before);

// Creates the blender when FrameBlend asks for it; invalidates it.
void configure_frame_blend();
// Console reset and state loads: the next frame is shown unblended.
void reset_frame_blender();

// OpenGL screenshots: at most one per 0.5 s; other back ends say why not.
void request_screenshot(double now);
// Taken and cleared by the OpenGL back end's present.
bool take_screenshot_request();

enum WindowHit {
    kHitNormal,
    kHitDraggable,
    kHitTopLeft,
    kHitTop,
    kHitTopRight,
    kHitRight,
    kHitBottomRight,
    kHitBottom,
    kHitBottomLeft,
    kHitLeft,
};
// Resize borders of 20 pixels; Ctrl drags the whole window.
WindowHit window_hit_test(int x, int y, int width, int height, bool fullscreen, bool ctrl_held);
