// One shader preset pass per frame at 768 x 672 (a 256 x 224 picture at
// three times its size), and the memory allocations a frame makes. Needs an
// X display: $DISPLAY, or a private Xvfb started here.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glad/gl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "host/sdl_layer.h"
#include "host/shader_preset.h"

namespace {

std::atomic<uint64_t> allocations{0};

pid_t start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    pollfd ready = {fds[0], POLLIN, 0};
    std::string number;
    char c;
    while (poll(&ready, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

void BM_PresetPass(benchmark::State& state) {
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
    const uint64_t before = allocations.load();
    for (auto _ : state) {
        draw_preset(*preset, source, 256, 224, 0, 0, 768, 672, true);
        glFinish();
    }
    state.counters["allocations_per_frame"] =
        benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
    glDeleteTextures(1, &source);
    free_shader_preset(preset);
}
BENCHMARK(BM_PresetPass)->Unit(benchmark::kMillisecond);

}  // namespace

// Counts every allocation of the process; the frame loop above must make none.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

int main(int argc, char** argv) {
    pid_t xvfb = -1;
    if (!getenv("DISPLAY")) xvfb = start_xvfb();
    setenv("SDL_VIDEODRIVER", "x11", 1);
    int status = 1;
    bool ready = false;
    for (int attempt = 0; attempt < 20 && !ready; ++attempt) {
        ready = SDL_Init(SDL_INIT_VIDEO) == 0;
        if (!ready) usleep(250000);
    }
    if (ready) {
        sdl_request_gl_core_context();
        if (sdl_create_window("bench", 768, 672, false, true)) {
            SDL_GLContext context = SDL_GL_CreateContext(sdl_window());
            if (context && gladLoadGL(reinterpret_cast<GLADloadfunc>(SDL_GL_GetProcAddress))) {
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
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return status;
}
