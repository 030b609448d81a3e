#pragma once
// The two output back ends behind one table of operations: the SDL renderer
// with a streaming texture, and an OpenGL 3.3 core context.
#include <cstdint>

struct SDL_Window;

struct VideoBackend {
    bool (*init)(SDL_Window* window);
    void (*shutdown)();
    // Drawable size in pixels; 0 x 0 when SDL cannot tell.
    void (*output_size)(int* width, int* height);
    // A writable surface of 32-bit pixels (0xAARRGGBB, alpha ignored); null on failure.
    void (*begin_frame)(int width, int height, uint32_t** pixels, int* pitch);
    void (*present)();
    // Re-applies swap interval, filtering and the shader preset.
    void (*settings_changed)();
    const char* log_name;   // "sdl", "sdl-software" or "opengl"
};

extern const VideoBackend sdl_renderer_backend;
extern const VideoBackend opengl_backend;

// PauseDimmed on the SDL renderer: the last picture again under a black
// rectangle of this alpha, presented once.
constexpr uint8_t kPauseDimAlpha = 0x9F;
void sdl_renderer_draw_pause_dim();

// The OpenGL swap interval requested before the context exists; kNoSwapRequest when none.
constexpr int kNoSwapRequest = 0x7fffffff;
extern int opengl_swap_request;
