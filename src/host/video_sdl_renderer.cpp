// The SDL renderer back end: a streaming ARGB8888 texture drawn into the
// fitted rectangle.
#include <SDL.h>

#include <cstdio>

#include "gen/current_title.h"
#include "host/config.h"
#include "host/env_setting.h"
#include "host/video_output.h"
#include "report/fatal_error.h"

namespace {

SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
int texture_width = 0, texture_height = 0;
SDL_Rect destination = {0, 0, 1, 1};
bool locked = false;

bool software() { return g_settings.output_method == 1; }

void apply_vsync() {
    const int mode = vsync_mode();
    if (SDL_RenderSetVSync(renderer, mode) != 0 && mode == -1) SDL_RenderSetVSync(renderer, 1);
}

void apply_scale_mode() {
    if (texture) SDL_SetTextureScaleMode(texture, g_settings.linear_filtering ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

bool create_texture(int width, int height) {
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture) return false;
    texture_width = width;
    texture_height = height;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    apply_scale_mode();
    return true;
}

void print_renderer_report() {
    SDL_RendererInfo info;
    const bool known = SDL_GetRendererInfo(renderer, &info) == 0;
    const int vsync = known ? ((info.flags & SDL_RENDERER_PRESENTVSYNC) ? 1 : 0) : -2;
    printf("Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n", known && info.name ? info.name : "(unknown)",
           vsync, display_refresh_hz(), g_title.guest_fps > 0 ? g_title.guest_fps : kDefaultGuestFps);
}

bool sdl_init(SDL_Window* window) {
    if (g_settings.shader && *g_settings.shader)
        fprintf(stderr, "Warning: Shaders are supported only with the OpenGL backend\n");
    int index = -1;
    if (software()) {
        for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && SDL_strcmp(info.name, "software") == 0) index = i;
        }
    }
    renderer = SDL_CreateRenderer(window, index, software() ? SDL_RENDERER_SOFTWARE : 0);
    if (!renderer) {
        printf("Failed to create renderer: %s\n", SDL_GetError());
        return false;
    }
    if (!software()) apply_vsync();
    if (env_setting("HOST_PROFILE") || env_setting("FRAME_TIMING")) print_renderer_report();
    if (!create_texture(frame_geometry.frame_width, frame_geometry.frame_height)) {
        printf("Failed to create texture: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

void sdl_shutdown_backend() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    texture = nullptr;
    renderer = nullptr;
}

void sdl_output_size(int* width, int* height) {
    *width = *height = 0;
    if (!renderer || SDL_GetRendererOutputSize(renderer, width, height) != 0) *width = *height = 0;
}

void sdl_begin_frame(int width, int height, uint32_t** pixels, int* pitch) {
    *pixels = nullptr;
    if (!texture || texture_width != width || texture_height != height) {
        if (texture) SDL_DestroyTexture(texture);
        texture = nullptr;
        if (!create_texture(width, height)) fatal_error("SDL texture allocation failed");
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    int out_w = 1, out_h = 1;
    sdl_output_size(&out_w, &out_h);
    if (out_w < 1) out_w = 1;
    if (out_h < 1) out_h = 1;
    const ViewportRect rect =
        fit_viewport(width, height, out_w, out_h, g_settings.display_aspect, g_settings.ignore_aspect != 0);
    ViewportRect adjusted = rect;
    adjust_presentation_rect(out_w, out_h, adjusted);
    destination = {adjusted.x, adjusted.y, adjusted.width, adjusted.height};
    void* surface = nullptr;
    if (SDL_LockTexture(texture, nullptr, &surface, pitch) != 0) {
        printf("Failed to lock texture: %s\n", SDL_GetError());
        return;
    }
    locked = true;
    *pixels = static_cast<uint32_t*>(surface);
}

// The frame texture on a black background, not yet presented.
void draw_picture() {
    if (locked) SDL_UnlockTexture(texture);
    locked = false;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    const SDL_Rect source = {0, 0, texture_width, texture_height};
    if (texture) SDL_RenderCopy(renderer, texture, &source, &destination);
}

void sdl_present() {
    if (!renderer) return;
    draw_picture();
    SDL_RenderPresent(renderer);
}

void sdl_settings_changed() {
    if (!renderer) return;
    if (!software()) apply_vsync();
    apply_scale_mode();
}

}  // namespace

void sdl_renderer_draw_pause_dim() {
    if (!renderer || !texture) return;
    draw_picture();
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, kPauseDimAlpha);
    SDL_RenderFillRect(renderer, nullptr);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_RenderPresent(renderer);
}

const VideoBackend sdl_renderer_backend = {
    sdl_init, sdl_shutdown_backend, sdl_output_size, sdl_begin_frame, sdl_present, sdl_settings_changed, "sdl",
};
