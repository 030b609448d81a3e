// The OpenGL 3.3 core back end: the frame is uploaded into one texture and
// drawn as a quad into the fitted rectangle.
#include <SDL.h>
#include <glad/gl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/screenshot.h"
#include "host/sdl_layer.h"
#include "host/shader_preset.h"
#include "host/video_output.h"
#include "report/fatal_error.h"

// Stays kNoSwapRequest until something assigns it (apply_video_settings stores vsync_mode() here);
// apply_swap_interval then prefers it over the DisableFrameDelay setting.
int opengl_swap_request = kNoSwapRequest;

namespace {

// The screenshot flash fades linearly from alpha 0.5 to 0 over this time; at t = 0.075 s
// draw_flash uses alpha 0.25.
constexpr double kFlashSeconds = 0.15;

// Both programs link this vertex shader; positions pass through unchanged as clip coordinates, so
// the quad fills whatever viewport is current.
const char kVertexShader[] =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 aTexCoord; out vec2 TexCoord; "
    "void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = vec2(aTexCoord.x, aTexCoord.y); }";
const char kTextureShader[] =
    "#version 330 core\nout vec4 FragColor; in vec2 TexCoord; uniform sampler2D texture1; void main(void) { "
    "FragColor = texture(texture1, TexCoord); }";
// Used only by draw_flash, which sets the colour through color_uniform.
const char kColorShader[] =
    "#version 330 core\nout vec4 FragColor; uniform vec4 color; void main(void) { FragColor = color; }";

// x, y, z, u, v; v runs downwards because the frame's first row is the top.
const float kQuad[20] = {
    -1, 1, 0, 0, 0,  -1, -1, 0, 0, 1,  1, 1, 0, 1, 0,  1, -1, 0, 1, 1,
};

// The back end's single state. texture_width and texture_height record the texture storage last
// allocated, so gl_present can tell when a plain subimage upload is enough; frame is the CPU
// buffer the caller fills between gl_begin_frame and gl_present.
struct GlState {
    SDL_Window* window;
    SDL_GLContext context;
    GLuint texture, vertex_array, vertex_buffer;
    GLuint texture_program, color_program;
    GLint color_uniform;
    int texture_width, texture_height;
    std::vector<uint32_t> frame;
    int frame_width, frame_height;
    // Zero until a screenshot is saved; draw_flash treats zero or less as no flash.
    double flash_start;
    ShaderPreset* preset;
    std::string preset_setting;   // the Shader value the preset was loaded for
};

GlState gl = {};

// Prints at most 512 bytes of the log, using the length GL reports.
void print_info_log(GLuint object, bool program) {
    char log[512];
    GLsizei length = 0;
    if (program)
        glGetProgramInfoLog(object, sizeof log, &length, log);
    else
        glGetShaderInfoLog(object, sizeof log, &length, log);
    printf("%.*s\n", int(length), log);
}

// Returns the shader even when compilation fails; the failure is only printed.
GLuint compile_shader(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) print_info_log(shader, false);
    return shader;
}

// As with compile_shader, a failed link is printed and the program is still returned.
GLuint link_program(GLuint vertex, GLuint fragment) {
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) print_info_log(program, true);
    return program;
}

// A negative (adaptive) interval that SDL rejects falls back to 1; for example a request of -1 on
// a driver without adaptive sync ends as 1. A rejected 0 or 1 is not retried.
void apply_swap_interval() {
    int interval = opengl_swap_request != kNoSwapRequest ? opengl_swap_request : g_settings.disable_frame_delay ? 0 : 1;
    if (SDL_GL_SetSwapInterval(interval) != 0 && interval < 0) SDL_GL_SetSwapInterval(1);
}

// Zeroed first, so without a window the size is 0 x 0.
void drawable_size(int* width, int* height) {
    *width = *height = 0;
    if (gl.window) SDL_GL_GetDrawableSize(gl.window, width, height);
}

// Runs after the picture is drawn but before draw_flash and the swap, so the flash never appears
// in the image. Pack alignment 1 keeps each row at exactly width * 4 bytes, and the flash starts
// only when the file was written.
void save_screenshot(int width, int height) {
    if (width < 1 || height < 1) return;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    char path[128];
    if (write_bmp_screenshot(pixels.data(), width, height, path, sizeof path)) gl.flash_start = sdl_seconds();
}

// Blends a white full-drawable quad over the picture while the flash lasts; it is skipped before
// any screenshot, for a clock going backwards, and once kFlashSeconds have passed.
void draw_flash(int width, int height) {
    const double t = sdl_seconds() - gl.flash_start;
    if (gl.flash_start <= 0 || t < 0 || t >= kFlashSeconds) return;
    glViewport(0, 0, width, height);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(gl.color_program);
    glUniform4f(gl.color_uniform, 1, 1, 1, float((1 - t / kFlashSeconds) * 0.5));
    glBindVertexArray(gl.vertex_array);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisable(GL_BLEND);
}

void drop_preset() {
    free_shader_preset(gl.preset);
    gl.preset = nullptr;
}

// Loads the preset the Shader setting names (an empty setting unloads).
void apply_shader_setting() {
    // A null Shader counts as empty. preset_setting is recorded even when loading fails, so
    // gl_settings_changed does not retry the same failing setting on every call.
    const char* setting = g_settings.shader ? g_settings.shader : "";
    drop_preset();
    gl.preset_setting = setting;
    if (!*setting) return;
    gl.preset = load_shader_preset(setting);
    if (!gl.preset) fprintf(stderr, "Shader preset '%s' not used; showing the plain picture\n", setting);
}

// The context must be current before the swap interval is set and before gladLoadGL, which
// resolves the GL entry points through it. The version check multiplies the major number by 10, so
// 3.2 gives 32 and is fatal.
bool gl_init(SDL_Window* window) {
    gl.window = window;
    gl.context = SDL_GL_CreateContext(window);
    if (!gl.context) {
        printf("Failed to create OpenGL context: %s\n", SDL_GetError());
        return false;
    }
    SDL_GL_MakeCurrent(window, gl.context);
    apply_swap_interval();
    const int version = gladLoadGL(reinterpret_cast<GLADloadfunc>(SDL_GL_GetProcAddress));
    if (GLAD_VERSION_MAJOR(version) * 10 + GLAD_VERSION_MINOR(version) < 33) fatal_error("You need OpenGL 3.3");

    glGenTextures(1, &gl.texture);
    gl.texture_width = gl.texture_height = 0;   // no storage yet
    glGenVertexArrays(1, &gl.vertex_array);
    glBindVertexArray(gl.vertex_array);
    glGenBuffers(1, &gl.vertex_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, gl.vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
    // Stride 20 bytes is five floats: position at offset 0, texture coordinate at offset 12 (after
    // three floats).
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
    glEnableVertexAttribArray(1);

    const GLuint vertex = compile_shader(GL_VERTEX_SHADER, kVertexShader);
    const GLuint texture_fragment = compile_shader(GL_FRAGMENT_SHADER, kTextureShader);
    const GLuint color_fragment = compile_shader(GL_FRAGMENT_SHADER, kColorShader);
    gl.texture_program = link_program(vertex, texture_fragment);
    gl.color_program = link_program(vertex, color_fragment);
    // The linked programs keep what they need, so the shader objects can be deleted at once.
    glDeleteShader(vertex);
    glDeleteShader(texture_fragment);
    glDeleteShader(color_fragment);
    gl.color_uniform = glGetUniformLocation(gl.color_program, "color");
    // The sampler uniform is set once, to texture unit 0, which gl_present activates.
    glUseProgram(gl.texture_program);
    glUniform1i(glGetUniformLocation(gl.texture_program, "texture1"), 0);
    apply_shader_setting();
    return true;
}

// Frees only the preset, and only when a context was created.
void gl_shutdown() {
    if (gl.context) drop_preset();
}

// Reports the window size in pixels, while gl_present sizes its viewport from
// SDL_GL_GetDrawableSize.
void gl_output_size(int* width, int* height) {
    *width = *height = 0;
    if (gl.window) SDL_GetWindowSizeInPixels(gl.window, width, height);
}

// The buffer only grows, so switching to a smaller frame keeps the old allocation; the pitch is
// always a tight width * 4 bytes.
void gl_begin_frame(int width, int height, uint32_t** pixels, int* pitch) {
    const size_t needed = size_t(width) * size_t(height);
    if (gl.frame.size() < needed) gl.frame.resize(needed);
    gl.frame_width = width;
    gl.frame_height = height;
    *pixels = gl.frame.data();
    *pitch = width * 4;
}

void gl_present() {
    int out_w = 0, out_h = 0;
    drawable_size(&out_w, &out_h);
    ViewportRect rect = fit_viewport(gl.frame_width, gl.frame_height, out_w, out_h, g_settings.display_aspect,
                                     g_settings.ignore_aspect != 0);
    adjust_presentation_rect(out_w, out_h, rect);

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, gl.texture);
    // Alignment 4 and row length 0 match the tight width * 4 pitch that gl_begin_frame hands out.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Storage is reallocated only when the frame size changes; the first frame always takes the
    // glTexImage2D branch because gl_init sets the recorded size to 0 x 0.
    if (gl.frame_width == gl.texture_width && gl.frame_height == gl.texture_height) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, gl.frame_width, gl.frame_height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                        gl.frame.data());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, gl.frame_width, gl.frame_height, 0, GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, gl.frame.data());
        gl.texture_width = gl.frame_width;
        gl.texture_height = gl.frame_height;
    }
    glViewport(0, 0, out_w, out_h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    // GL's viewport origin is the bottom-left corner.
    const int gl_y = out_h - rect.y - rect.height;
    // Filtering is set on every present, so a change to LinearFiltering shows on the next frame
    // without reloading anything.
    const GLint filter = g_settings.linear_filtering ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // If the preset fails to draw, it is dropped for good, the texture is bound again, and the
    // plain path below draws this same frame.
    if (gl.preset && !draw_preset(*gl.preset, gl.texture, gl.frame_width, gl.frame_height, rect.x, gl_y, rect.width,
                                  rect.height, g_settings.linear_filtering != 0)) {
        fprintf(stderr, "Shader preset '%s' dropped; showing the plain picture\n", shader_preset_path(*gl.preset));
        drop_preset();
        glBindTexture(GL_TEXTURE_2D, gl.texture);
    }
    if (!gl.preset) {
        glViewport(rect.x, gl_y, rect.width, rect.height);
        glUseProgram(gl.texture_program);
        glBindVertexArray(gl.vertex_array);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    // The request is consumed here, so each accepted request yields at most one read-back.
    if (take_screenshot_request()) save_screenshot(out_w, out_h);
    draw_flash(out_w, out_h);
    SDL_GL_SwapWindow(gl.window);
}

// Does nothing before a context exists. The preset is reloaded only when the Shader string differs
// from the one last applied.
void gl_settings_changed() {
    if (!gl.context) return;
    apply_swap_interval();
    if (gl.preset_setting != (g_settings.shader ? g_settings.shader : "")) apply_shader_setting();
}

}  // namespace

// Entries follow the field order of VideoBackend.
const VideoBackend opengl_backend = {
    gl_init, gl_shutdown, gl_output_size, gl_begin_frame, gl_present, gl_settings_changed, "opengl",
};
