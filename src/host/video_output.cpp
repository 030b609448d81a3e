/*
 * Turns each finished guest picture into a presented host frame and manages the window around it.
 * update_frame_geometry fixes the frame size and margins and points the PPU at output_frame;
 * present_frame then copies that picture into staging, lets the title compose over it, blends,
 * records the last presented frame, draws overlays, feeds the frame dump and captures, and hands
 * the result to the back end's surface before presenting. fit_viewport gives back ends the fitted
 * rectangle. The file also keeps the renderer list, built lazily once, integer window scaling, the
 * screenshot request flag read by the OpenGL present, and the hit test for resize borders.
 */
#include "host/video_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gen/current_title.h"
#include "guest/scheduler.h"
#include "host/config.h"
#include "host/frame_blender.h"
#include "host/frame_timing.h"
#include "host/screenshot.h"
#include "host/sdl_layer.h"
#include "host/status_overlay.h"
#include "report/host_log.h"
#include "video/frame_dump.h"
#include "video/ppu.h"
#include "video/render_frame.h"
#include "video/widescreen.h"

const VideoBackend* video_backend = &sdl_renderer_backend;
// Until the first update_frame_geometry call the frame is 256 x 224 with no margin and a 0 x 0
// drawable.
FrameGeometry frame_geometry = {256, 224, 0, false, 0, 0};
LastPresentedFrame last_presented_frame;
ViewportRect (*presentation_rect_hook)(int window_width, int window_height) = nullptr;
int window_scale_current = 2;

namespace {

constexpr int kMaxFramePixels = kMaxComposedBytes / 4;

// Every picture fits in these: 1024 x 240 or 800 x 300 words.
alignas(64) uint32_t output_frame[kMaxFramePixels];
// Composition happens here when it fits, so the back end's surface is written once, row by row, at
// its own pitch.
alignas(64) uint32_t staging[kMaxFramePixels];

FrameBlender* blender = nullptr;
// UINT32_MAX means nothing has been blended, so the next frame counts as new.
uint32_t last_blended_guest_frame = UINT32_MAX;
// Far in the past, so the first screenshot request is never throttled.
double last_screenshot_time = -1e9;
bool screenshot_requested = false;

RendererEntry renderers[kMaxRenderers];
// -1 means the list has not been built; build_renderer_list fills it on first use.
int renderers_listed = -1;

// Names missing from the table are shown as SDL reports them.
const char* driver_display_name(const char* name) {
    static const char* const kNames[][2] = {
        {"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"}, {"direct3d12", "Direct3D 12"},
        {"vulkan", "Vulkan"},       {"metal", "Metal"},             {"gpu", "SDL3_GPU"},
        {"software", "Software"},
    };
    for (const auto& entry : kNames)
        if (strcmp(entry[0], name) == 0) return entry[1];
    return name;
}

void add_renderer(const char* name, const char* display_name) {
    // Drivers beyond kMaxRenderers are left out of the list.
    if (renderers_listed >= kMaxRenderers) return;
    RendererEntry& entry = renderers[renderers_listed++];
    snprintf(entry.name, sizeof entry.name, "%s", name);
    snprintf(entry.display_name, sizeof entry.display_name, "%s", display_name);
}

void build_renderer_list() {
    if (renderers_listed >= 0) return;
    renderers_listed = 0;
    add_renderer("auto", "Auto");
    add_renderer("opengl", "OpenGL");
    const int drivers = sdl_render_driver_count();
    for (int i = 0; i < drivers; ++i) {
        const char* name = sdl_render_driver_name(i);
        // SDL's own OpenGL drivers are skipped because entry 1 already selects this program's
        // OpenGL back end.
        if (!*name || !strcmp(name, "opengl") || !strcmp(name, "opengles2") || !strcmp(name, "opengles")) continue;
        add_renderer(name, driver_display_name(name));
    }
}

// Without title hooks the width is frame_width * 5 / 4 rounded: 256 gives (1280 + 2) / 4 = 320,
// with height 240.
void base_window_size(int* width, int* height) {
    const TitleDescriptor* title = g_title.descriptor;
    const int frame_width = g_title.frame_width > 0 ? g_title.frame_width : 256;
    *width = title && title->window_width ? title->window_width(frame_width) : (frame_width * 5 + 2) / 4;
    *height = title && title->window_height ? title->window_height() : 240;
}

// pitch is in bytes, not pixels.
uint32_t* row_at(uint32_t* base, int pitch, int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(base) + size_t(pitch) * size_t(y));
}

void copy_rows(uint32_t* dst, int dst_pitch, const uint32_t* src, int src_pitch, int width, int height) {
    for (int y = 0; y < height; ++y)
        memcpy(row_at(dst, dst_pitch, y), row_at(const_cast<uint32_t*>(src), src_pitch, y), size_t(width) * 4);
}

}  // namespace

uint32_t* ppu_output_frame() { return output_frame; }

ViewportRect fit_viewport(int frame_w, int frame_h, int out_w, int out_h, int aspect_index, bool ignore_aspect,
                          bool integer_scale) {
    // Inputs that cannot be fitted, and ignore_aspect, give the whole drawable (at least 1 x 1).
    ViewportRect rect = {0, 0, std::max(out_w, 1), std::max(out_h, 1)};
    if (ignore_aspect || frame_w < 1 || frame_h < 1 || out_w < 1 || out_h < 1) return rect;
    // Index 0 and 3 widen or narrow each source pixel to 7/6 and 7/8; 1 and 2 keep square pixels;
    // any other index counts as 0.
    static const int kNumerators[4] = {7, 1, 1, 7};
    static const int kDenominators[4] = {6, 1, 1, 8};
    const int index = aspect_index >= 0 && aspect_index <= 3 ? aspect_index : 0;
    const double display_width = double(kNumerators[index]) * frame_w / kDenominators[index];
    // Example: 256 x 224 at index 0 into 1920 x 1080 gives display_width 298.67 and scale
    // min(6.43, 4.82) = 4.82, so w 1440, h 1080 and x 240; with integer_scale the scale floors to
    // 4, giving 1195 x 896.
    double scale = std::min(out_w / display_width, double(out_h) / frame_h);
    // Pictures that must shrink (scale below 1) keep their fractional scale even with integer
    // scaling.
    if (integer_scale && scale >= 1) scale = std::floor(scale);
    int w = int(scale * display_width + 0.5);
    int h = int(scale * frame_h + 0.5);
    if (!integer_scale) {
        const int gap_w = out_w - w, gap_h = out_h - h;
        // A gap no wider than ceil(out_w / frame_w) is filled; for 1920 and 256 that limit is 8,
        // so w 1915 becomes 1920.
        if (gap_w > 0 && gap_w <= (out_w + frame_w - 1) / frame_w) w = out_w;
        if (gap_h > 0 && gap_h <= (out_h + frame_h - 1) / frame_h) h = out_h;
    }
    return {(out_w - w) / 2, (out_h - h) / 2, w, h};
}

void adjust_presentation_rect(int out_w, int out_h, ViewportRect& rect) {
    if (!presentation_rect_hook) return;
    const ViewportRect adjusted = presentation_rect_hook(out_w, out_h);
    // A hook result without positive width and height leaves rect unchanged.
    if (adjusted.width > 0 && adjusted.height > 0) rect = adjusted;
}

void update_frame_geometry() {
    FrameGeometry& g = frame_geometry;
    int out_w = 0, out_h = 0;
    if (video_backend && video_backend->output_size) video_backend->output_size(&out_w, &out_h);
    // Falls back from the back end's size to SDL's window size, then to the previous drawable
    // size.
    if (out_w < 1 || out_h < 1) {
        if (!sdl_window_size(&out_w, &out_h) || out_w < 1 || out_h < 1) {
            out_w = g.drawable_width;
            out_h = g.drawable_height;
        }
    }
    g.drawable_width = out_w;
    g.drawable_height = out_h;

    const TitleDescriptor* title = g_title.descriptor;
    const bool widescreen_capable = title && title->widescreen_capable;
    int width = g_title.frame_width > 0 ? g_title.frame_width : 256;
    int height = g_title.frame_height > 0 ? g_title.frame_height : 224;
    if (title && title->frame_size) title->frame_size(&width, &height);
    // Out-of-range sizes from the title fall back to 256 x 224; widescreen titles may be up to 800
    // wide, others 1024, and every title at most 240 high.
    if (width < 1 || width > (widescreen_capable ? 800 : 1024)) width = 256;
    if (height < 1 || height > 240) height = 224;
    g.frame_width = width;
    g.frame_height = height;
    // Example: a widescreen frame 400 wide gives a margin of 72 pixels on each side.
    g.margin = widescreen_capable ? (width - 256) / 2 : 0;
    g.widescreen_on = g.margin > 0;

    int flags = (g_settings.new_renderer ? kRenderNewRenderer : 0) |
                (g_settings.no_sprite_limits ? kRenderNoSpriteLimits : 0);
    // Any widescreen margin forces the new renderer regardless of the setting.
    if (g.margin > 0) flags |= kRenderNewRenderer;
    if (main_machine && main_machine->ppu) {
        Ppu& ppu = *main_machine->ppu;
        // Widescreen titles get rows of width * 4 bytes, others a fixed 1024-byte pitch;
        // present_frame reads output_frame with the same rule.
        begin_output(ppu, output_frame, widescreen_capable ? width * 4 : 1024, flags);
        set_margins(ppu, g.margin);
    }
}

// update_frame_geometry runs first so the sizes, pitches and PPU buffer agree for this frame. When
// profiling, time is split into surface acquisition, composition and upload/present.
void present_frame(uint32_t guest_frame, double alpha) {
    update_frame_geometry();
    const int w = frame_geometry.frame_width, h = frame_geometry.frame_height;
    const bool profiling = frame_timing_active();
    double t0 = profiling ? sdl_seconds() : 0;

    uint32_t* dst = nullptr;
    int dst_pitch = 0;
    video_backend->begin_frame(w, h, &dst, &dst_pitch);
    double t1 = profiling ? sdl_seconds() : 0;
    if (profiling) frame_timing_add(kPhaseSurfaceAcquire, t1 - t0);
    // Without a surface the back end still presents, and nothing is composed.
    if (!dst) {
        video_backend->present();
        return;
    }

    const int bytes = w * h * 4;
    // kMaxBlendedBytes is below kMaxComposedBytes, so blending only happens on frames that are
    // also staged, which is why it works on staging.
    const bool blend = g_settings.frame_blend && blender && bytes <= kMaxBlendedBytes;
    // Within the limits update_frame_geometry applies (width up to 1024, height up to 240) a frame
    // is at most 983040 bytes and fits staging.
    const bool staged = bytes <= kMaxComposedBytes;
    uint32_t* target = staged ? staging : dst;
    const int target_pitch = staged ? w * 4 : dst_pitch;
    const TitleDescriptor* title = g_title.descriptor;
    const int source_pitch = title && title->widescreen_capable ? w * 4 : 1024;
    copy_rows(target, target_pitch, output_frame, source_pitch, w, h);
    frame_snapshot(target, w, h, target_pitch, guest_frame);
    if (title && title->compose_hook) title->compose_hook(target, w, h);

    if (blend) {
        // A guest frame shown again on another host frame goes through blend_same_frame instead of
        // being blended in as new.
        if (guest_frame != last_blended_guest_frame) {
            blend_new_frame(*blender, staging, staging, w, h);
            last_blended_guest_frame = guest_frame;
        } else {
            blend_same_frame(*blender, staging, staging, w, h);
        }
    }
    // The copy is taken after the title hook and blending but before the overlays, so the status
    // panel and volume bar are not in it.
    if (staged) {
        memcpy(last_presented_frame.pixels, staging, size_t(bytes));
        last_presented_frame.width = w;
        last_presented_frame.height = h;
    }
    draw_overlays(target, target_pitch, w, h, 2);
    // The dump gets the index of the guest frame just finished, clamped to 0 before any frame has
    // run.
    framedump_present(guest_frame > 0 ? guest_frame - 1 : 0, target, target_pitch, w, h);
    present_captures(target, w, h, target_pitch, guest_frame, alpha);
    if (staged) copy_rows(dst, dst_pitch, staging, w * 4, w, h);
    double t2 = profiling ? sdl_seconds() : 0;
    if (profiling) frame_timing_add(kPhaseCompose, t2 - t1);

    video_backend->present();
    if (profiling) frame_timing_add(kPhaseUploadPresent, sdl_seconds() - t2);
}

int renderer_count() {
    build_renderer_list();
    return renderers_listed;
}

// An out-of-range index returns entry 0, "auto".
const RendererEntry& renderer_entry(int index) {
    build_renderer_list();
    return renderers[index >= 0 && index < renderers_listed ? index : 0];
}

// An empty Renderer setting falls back to output_method: 2 means "opengl", 1 "software", anything
// else "auto". A name not in the list gives index 0 with a message, except for "auto" itself.
int renderer_index() {
    build_renderer_list();
    const char* name = g_settings.renderer[0] ? g_settings.renderer
                       : g_settings.output_method == 2 ? "opengl"
                       : g_settings.output_method == 1 ? "software"
                                                       : "auto";
    for (int i = 0; i < renderers_listed; ++i)
        if (strcmp(renderers[i].name, name) == 0) return i;
    if (strcmp(name, "auto") != 0)
        fprintf(stderr, "[video] Renderer '%s' is not available in this build; using Auto\n", name);
    return 0;
}

void choose_renderer(int index) {
    build_renderer_list();
    if (index < 0 || index >= renderers_listed) index = 0;
    const char* name = renderers[index].name;
    // Equal sizes let memcpy copy the whole name, including the terminator snprintf wrote in
    // add_renderer.
    static_assert(sizeof g_settings.renderer == sizeof renderers[0].name, "renderer names share one size");
    memcpy(g_settings.renderer, name, sizeof g_settings.renderer);
    if (strcmp(name, "opengl") == 0) {
        g_settings.output_method = 2;
    } else if (strcmp(name, "software") == 0) {
        g_settings.output_method = 1;
    } else {
        g_settings.output_method = 0;
        if (strcmp(name, "auto") != 0) {
            // Only named SDL drivers are passed on as a hint; "auto" lets SDL choose.
            sdl_set_hint("SDL_RENDER_DRIVER", name);
            host_log("renderer request: %s ([Graphics] Renderer)", name);
        }
    }
}

int vsync_mode() {
    const TitleDescriptor* title = g_title.descriptor;
    // A title reporting a positive refresh rate for the display, or DisableFrameDelay, turns vsync
    // off; otherwise VSync 0 is off, 2 adaptive (-1) and any other value on.
    if (title && title->refresh_rate && title->refresh_rate(display_refresh_hz()) > 0) return 0;
    if (g_settings.disable_frame_delay) return 0;
    switch (g_settings.vsync) {
        case 0: return 0;
        case 2: return -1;
        default: return 1;
    }
}

double display_refresh_hz() {
    const double rate = sdl_display_refresh_rate();
    return rate > 0 ? rate : 60.0;
}

void initial_window_size(int* width, int* height) {
    if (g_settings.window_width > 0 && g_settings.window_height > 0) {
        *width = g_settings.window_width;
        *height = g_settings.window_height;
        return;
    }
    int base_w = 0, base_h = 0;
    base_window_size(&base_w, &base_h);
    // The scale is clamped to at most 10, with 0 or less meaning 2; a 320 x 240 base at scale 3
    // gives 960 x 720.
    window_scale_current = g_settings.window_scale <= 0 ? 2 : std::min(g_settings.window_scale, 10);
    *width = base_w * window_scale_current;
    *height = base_h * window_scale_current;
}

void resize_window_step(int delta) {
    // Does nothing while fullscreen, minimized or maximized.
    if (!sdl_window() || sdl_window_fullscreen() || sdl_window_minimized_or_maximized()) return;
    int bw = 0, bh = 0;
    base_window_size(&bw, &bh);
    if (bw < 1 || bh < 1) return;
    int ux = 0, uy = 0, uw = 0, uh = 0;
    // Without border sizes from SDL, a 31-pixel title bar and 1-pixel edges are assumed.
    int top = 31, left = 1, bottom = 1, right = 1;
    const bool display_known = sdl_display_usable_bounds(&ux, &uy, &uw, &uh);
    const bool borders_known = sdl_window_borders(&top, &left, &bottom, &right);
    if (!borders_known) {
        top = 31;
        left = bottom = right = 1;
    }
    int largest = 10;
    if (display_known)
        largest = std::min((uw + bw / 4 - left - right) / bw, (uh + bh / 4 - top - bottom) / bh);
    int scale = std::min(window_scale_current + delta, largest);
    // Any result below 2, including 0 or negatives, becomes 1.
    if (scale < 2) scale = 1;
    window_scale_current = scale;
    const int w = bw * scale, h = bh * scale;
    sdl_set_window_size(w, h);
    if (borders_known && display_known) {
        int mx = 0, my = 0;
        sdl_global_mouse(&mx, &my);
        // The window is centred on the mouse pointer, then clamped so it stays inside the usable
        // area including its borders.
        const int x = std::max(std::min(mx - w / 2, ux + uw - w - left - right), ux + left);
        const int y = std::max(std::min(my - h / 2, uy + uh - h - top - bottom), uy + top);
        sdl_set_window_position(x, y);
    } else {
        sdl_center_window();
    }
}

void toggle_fullscreen() {
    const bool on = !sdl_window_fullscreen();
    sdl_set_window_fullscreen(on);
    sdl_show_cursor(!on);
    g_settings.fullscreen = on ? 1 : 0;
    // Marks the configuration to be written, since the setting now differs from what was loaded.
    config_dirty = true;
}

void apply_video_settings(const Settings& before) {
    const Settings& now = g_settings;
    if (now.fullscreen != before.fullscreen) {
        sdl_set_window_fullscreen(now.fullscreen != 0);
        sdl_show_cursor(now.fullscreen == 0);
    }
    const bool explicit_size = now.window_width > 0 && now.window_height > 0;
    const bool size_changed = now.window_scale != before.window_scale ||
                              now.display_aspect != before.display_aspect || now.fullscreen != before.fullscreen;
    // Resizes only when the scale, aspect or fullscreen setting changed, no explicit WindowSize is
    // set, and the window is not fullscreen now.
    if (size_changed && !explicit_size && !sdl_window_fullscreen()) {
        window_scale_current = now.window_scale <= 0 ? 2 : std::min(now.window_scale, 10);
        resize_window_step(0);
    }
    // Set before settings_changed so the OpenGL back end's apply_swap_interval sees the new
    // request.
    opengl_swap_request = vsync_mode();
    if (video_backend && video_backend->settings_changed) video_backend->settings_changed();
    if (now.frame_blend != before.frame_blend) configure_frame_blend();
}

// The blender is created once and kept; if it cannot be allocated, FrameBlend is switched off.
// Clearing valid and the last guest frame makes the next frame blend as new.
void configure_frame_blend() {
    if (!g_settings.frame_blend) return;
    if (!blender) {
        blender = new (std::nothrow) FrameBlender{};
        if (!blender) {
            fprintf(stderr, "[video] frame blending unavailable (out of memory)\n");
            g_settings.frame_blend = 0;
            return;
        }
    }
    blender->valid = false;
    last_blended_guest_frame = UINT32_MAX;
    host_log("frame blending on ([Graphics] FrameBlend)");
}

void reset_frame_blender() {
    if (blender) blender->valid = false;
    last_blended_guest_frame = UINT32_MAX;
}

void request_screenshot(double now) {
    // Only the OpenGL back end reads screenshots back; an accepted request blocks further ones for
    // 0.5 s.
    if (video_backend != &opengl_backend) {
        fprintf(stderr, "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n");
        return;
    }
    if (now - last_screenshot_time < 0.5) return;
    last_screenshot_time = now;
    screenshot_requested = true;
}

// Read and cleared together, so a request is honoured by exactly one present.
bool take_screenshot_request() {
    const bool requested = screenshot_requested;
    screenshot_requested = false;
    return requested;
}

// Fullscreen is checked before Ctrl. The corners are 20-pixel squares; for width 800 on the top
// edge, x 0 to 19 is top-left, 20 to 779 is top, and 780 or more is top-right.
WindowHit window_hit_test(int x, int y, int width, int height, bool fullscreen, bool ctrl_held) {
    constexpr int kBorder = 20;
    if (fullscreen) return kHitNormal;
    if (ctrl_held) return kHitDraggable;
    if (y < kBorder) return x <= kBorder - 1 ? kHitTopLeft : x < width - kBorder ? kHitTop : kHitTopRight;
    if (y >= height - kBorder)
        return x <= kBorder - 1 ? kHitBottomLeft : x < width - kBorder ? kHitBottom : kHitBottomRight;
    if (x < kBorder) return kHitLeft;
    if (x >= width - kBorder) return kHitRight;
    return kHitNormal;
}
