// PauseDimmed on the SDL renderer: the last picture is shown again under a
// black rectangle of alpha $9F.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/video_backend.h"
#include "host/video_output.h"

namespace {

TEST(PauseDim, DarkensTheLastPicture) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("dim", 0, 0, 64, 64, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    settings_restore_defaults(g_settings);
    g_settings.output_method = 1;  // the software renderer can be read back
    ASSERT_TRUE(sdl_renderer_backend.init(window));

    uint32_t* pixels = nullptr;
    int pitch = 0;
    sdl_renderer_backend.begin_frame(64, 64, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    for (int y = 0; y < 64; y++) std::memset(reinterpret_cast<uint8_t*>(pixels) + y * pitch, 0xFF, 64 * 4);
    sdl_renderer_backend.present();
    sdl_renderer_draw_pause_dim();

    uint32_t pixel = 0;
    const SDL_Rect centre = {32, 32, 1, 1};
    ASSERT_EQ(SDL_RenderReadPixels(SDL_GetRenderer(window), &centre, SDL_PIXELFORMAT_ARGB8888, &pixel, 4), 0)
        << SDL_GetError();
    // White under black at 159/255: 255 * 96 / 255 per channel, give or take rounding.
    for (int shift : {0, 8, 16}) EXPECT_NEAR(int(pixel >> shift & 0xFF), 96, 1) << std::hex << pixel;

    sdl_renderer_backend.shutdown();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    settings_restore_defaults(g_settings);
}

}  // namespace
