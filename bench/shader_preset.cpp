// One shader preset pass per frame at 768 x 672 (a 256 x 224 picture at
// three times its size), and the memory allocations and uniform or attribute
// lookups a frame makes. Needs an X display with OpenGL 3.3: run it under
// xvfb-run where there is none.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <glad/gl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "allocation_count.h"
#include "host/sdl_layer.h"
#include "host/shader_preset.h"

namespace {

uint64_t lookups = 0;

// Every location lookup goes through these while the benchmark runs.
PFNGLGETUNIFORMLOCATIONPROC real_uniform_location;
PFNGLGETATTRIBLOCATIONPROC real_attrib_location;
GLint GLAD_API_PTR counted_uniform_location(GLuint program, const GLchar* name) {
    lookups++;
    return real_uniform_location(program, name);
}
GLint GLAD_API_PTR counted_attrib_location(GLuint program, const GLchar* name) {
    lookups++;
    return real_attrib_location(program, name);
}

void BM_PresetPass(benchmark::State& state) {
    const uint64_t lookups_at_start = lookups;
    ShaderPreset* preset = load_shader_preset(CORVANE_SHARED_DIR "/testdata/shaders/crt/zfast-crt.glslp");
    if (!preset) {
        state.SkipWithError("the preset did not load");
        return;
    }
    std::vector<uint32_t> picture(256 * 224);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint32_t(i * 2654435761u);
    GLuint source = 0;
    glGenTextures(1, &source);
    glBindTexture(GL_TEXTURE_2D, source);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 224, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, picture.data());
    draw_preset(*preset, source, 256, 224, 0, 0, 768, 672, true);
    glFinish();
    const uint64_t before = allocations.load(), lookups_before = lookups;
    for (auto _ : state) {
        draw_preset(*preset, source, 256, 224, 0, 0, 768, 672, true);
        glFinish();
    }
    state.counters["allocations_per_frame"] =
        benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
    // The load looks every location up once; a nonzero figure shows the counting works.
    state.counters["location_lookups_at_load"] = benchmark::Counter(double(lookups_before - lookups_at_start));
    state.counters["location_lookups_per_frame"] =
        benchmark::Counter(double(lookups - lookups_before) / double(state.iterations()));
    glDeleteTextures(1, &source);
    free_shader_preset(preset);
}
BENCHMARK(BM_PresetPass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    int status = 1;
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
        sdl_request_gl_core_context();
        if (sdl_create_window("bench", 768, 672, false, true)) {
            SDL_GLContext context = SDL_GL_CreateContext(sdl_window());
            if (context && gladLoadGL(reinterpret_cast<GLADloadfunc>(SDL_GL_GetProcAddress))) {
                real_uniform_location = glad_glGetUniformLocation;
                real_attrib_location = glad_glGetAttribLocation;
                glad_glGetUniformLocation = counted_uniform_location;
                glad_glGetAttribLocation = counted_attrib_location;
                benchmark::Initialize(&argc, argv);
                benchmark::RunSpecifiedBenchmarks();
                benchmark::Shutdown();
                status = 0;
            }
            if (context) SDL_GL_DeleteContext(context);
            sdl_destroy_window();
        }
        SDL_Quit();
    }
    if (status) fprintf(stderr, "corvane-bench-shader_preset: no OpenGL 3.3 window: %s\n", SDL_GetError());
    return status;
}
