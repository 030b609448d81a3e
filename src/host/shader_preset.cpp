// The shader preset runner: compiles the passes, loads the lookup textures
// and draws each frame through the chain. Everything a frame needs (uniform
// locations, samplers, render targets) is prepared at load time or when a
// size changes, so a frame only binds and draws.
#include <glad/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/platform.h"
#include "host/sdl_layer.h"
#include "host/shader_preset.h"
#include "report/host_log.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wshadow"
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

// Render targets of one preset may not take more than this; a preset that
// asks for more (absurd scales) is dropped instead of exhausting memory.
constexpr double kTextureBudgetBytes = 512.0 * 1024 * 1024;
// Previous frames a pass can name: Prev (1 back) .. Prev6 (7 back).
constexpr int kMaxPrevInput = 7;

// kPassInput is the previous pass's output, or the source for pass 0. kOrig is always the source.
// kPrev is a stored earlier source frame. kPassOutput is a named pass's output. kLut is a preset
// lookup texture.
enum class InputKind : uint8_t { kPassInput, kOrig, kPrev, kPassOutput, kLut };

struct InputBinding {
    InputKind kind;
    int index;            // kPrev: frames back; kPassOutput: pass (-1 the original); kLut: texture
    // -1 when the input has no sampler uniform or the texture units ran out. Its size uniforms are
    // still set each frame.
    GLint unit;
    // Each is -1 when the program does not use that uniform. Each frame, input_texture's width and
    // height go into both size uniforms.
    GLint sampler_location, input_size_location, texture_size_location;
};

// Per-pass GL state built once by prepare_pass. For the last pass, framebuffer and texture stay 0
// because it draws straight to the window.
struct PassGl {
    GLuint program;
    GLuint vertex_array;
    GLuint framebuffer, texture;
    // Size of the current render-target storage; 0 until the first allocate_target.
    // prepare_targets compares it with the new size to skip reallocating.
    GLint allocated_width, allocated_height;
    GLuint samplers[2];   // nearest, linear: the pass's wrap and mipmap settings
    GLint mvp_location, output_size_location, frame_count_location, frame_direction_location;
    // Picks glUniform1f over glUniform1i for FrameCount and FrameDirection, to match the type the
    // program declared.
    bool frame_count_float, frame_direction_float;
    // Kept in texture-unit order. draw_preset walks it to set sizes and bind textures.
    std::vector<InputBinding> inputs;
};

// The size feeds the InputSize and TextureSize uniforms of passes that sample it. When the image
// could not be read, the texture is the shared empty texture at 1 x 1.
struct LookupTexture {
    GLuint texture;
    int width, height;
};

}  // namespace

// Owns every GL object of one loaded preset. load_shader_preset creates it, draw_preset uses it
// each frame, and free_shader_preset releases it. The GL context must be current for all three.
struct ShaderPreset {
    std::string path;
    PresetDesc desc;
    std::vector<PassGl> passes;
    std::vector<LookupTexture> luts;
    // One output size per pass, written by preset_pass_sizes at the start of every draw.
    std::vector<PassSize> sizes;
    GLuint vertex_buffer;
    GLuint empty_texture;            // 1 x 1 black, for inputs that do not exist
    GLuint read_framebuffer, history_framebuffer;
    // A ring of source-sized copies of past frames. It is created only when some pass reads a Prev
    // input, and all slots are reallocated together when the source size changes.
    GLuint history[kPresetHistory];
    int history_frames;              // how many previous frames the passes read
    int history_width, history_height;
    int history_head;                // next slot to fill; the newest frame is one before
    uint32_t frame_count;
    // The smallest of the driver's texture, renderbuffer and viewport limits. It is handed to
    // preset_pass_sizes to cap each pass's size.
    int max_size;
    bool check_errors;               // look for GL errors after the next frame
};

namespace {

// x, y, z, w, then the texture coordinate (u, v) with v = 0 on the picture's top row;
// in the plain quad's order, so that a pass-through pass samples exactly as it does.
const float kVertices[4][6] = {
    {0, 0, 0, 1, 0, 0},
    {0, 1, 0, 1, 0, 1},
    {1, 0, 0, 1, 1, 0},
    {1, 1, 0, 1, 1, 1},
};

// Column-major: (x, y) in 0..1 to clip space. Render targets keep the top
// row at v = 0; the window's first row is at the bottom, so the last pass flips.
const float kTargetMvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
// Same as kTargetMvp but with y mirrored: y' = 1 - 2y. So v = 0 (y = 0) lands at clip +1, the top
// of the window, while in kTargetMvp y = 0 maps to -1, the texture's first row.
const float kWindowMvp[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};

// kBorder, and any value outside the enum, end up as GL_CLAMP_TO_BORDER.
GLint gl_wrap(PresetWrap wrap) {
    switch (wrap) {
        case PresetWrap::kEdge: return GL_CLAMP_TO_EDGE;
        case PresetWrap::kRepeat: return GL_REPEAT;
        case PresetWrap::kMirroredRepeat: return GL_MIRRORED_REPEAT;
        case PresetWrap::kBorder: break;
    }
    return GL_CLAMP_TO_BORDER;
}

GLint min_filter(bool linear, bool mipmap) {
    // Nearest filtering with mipmaps uses the nearest level too, so a nearest pass never blends
    // between texels or between levels.
    if (!mipmap) return linear ? GL_LINEAR : GL_NEAREST;
    return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
}

// The info log is printed even when compiling succeeded, labelled "While" instead of "Error", so
// warnings show up. A null stage means the log is from linking.
void print_log(const char* stage, const std::string& file, bool failed, GLuint object,
               bool program) {
    GLint length = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // A length of 0 or 1 holds at most the terminating NUL, so there is nothing to print.
    if (length <= 1) return;
    std::string log(size_t(length), '\0');
    if (program)
        glGetProgramInfoLog(object, length, nullptr, &log[0]);
    else
        glGetShaderInfoLog(object, length, nullptr, &log[0]);
    // Cuts the string at the first NUL, dropping the terminator the driver wrote and any padding
    // after it.
    log.resize(strlen(log.c_str()));
    while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
    if (log.empty()) return;
    if (stage)
        fprintf(stderr, "%s compiling %s shader in file '%s':\n%s\n", failed ? "Error" : "While", stage, file.c_str(),
                log.c_str());
    else
        fprintf(stderr, "%s linking shader in file '%s':\n%s\n", failed ? "Error" : "While", file.c_str(), log.c_str());
}

// Returns 0 after printing the log and deleting the shader when compiling fails. Otherwise the
// caller owns the shader.
GLuint compile_stage(GLenum kind, const std::string& source, const std::string& file) {
    const GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    print_log(kind == GL_VERTEX_SHADER ? "vertex" : "fragment", file, !ok, shader, false);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// One source text gives both stages, through shader_stage_source with true for vertex and false
// for fragment. The fragment stage is not even compiled when the vertex stage fails.
GLuint build_program(const std::string& source, const std::string& file) {
    const GLuint vertex = compile_stage(GL_VERTEX_SHADER, shader_stage_source(source, true), file);
    const GLuint fragment = vertex ? compile_stage(GL_FRAGMENT_SHADER, shader_stage_source(source, false), file) : 0;
    if (!vertex || !fragment) {
        if (vertex) glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Deleting after linking only marks the shaders. The program keeps them until it is deleted
    // itself.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    print_log(nullptr, file, !ok, program, true);
    if (!ok) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Whether an active uniform is a float (old passes declare FrameCount as one).
bool uniform_is_float(GLuint program, const char* name) {
    // A uniform the program does not use yields GL_INVALID_INDEX and counts as not a float. Its
    // location is -1 anyway, so the flag then has no effect.
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(program, 1, &name, &index);
    if (index == GL_INVALID_INDEX) return false;
    GLint type = 0;
    glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_TYPE, &type);
    return type == GL_FLOAT;
}

bool report_gl_errors(const char* when, const std::string& path) {
    bool any = false;
    // GL can queue several error flags. Draining all of them means a later check reports only new
    // errors.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        fprintf(stderr, "[shader] GL error 0x%04X %s '%s'\n", unsigned(error), when, path.c_str());
        any = true;
    }
    return any;
}

GLuint make_empty_texture() {
    GLuint texture = 0;
    // Uploaded as four bytes read as R, G, B, A. On a little-endian host the top byte becomes
    // alpha, giving opaque black.
    const uint32_t black = 0xFF000000u;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &black);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

// A lookup texture as RGBA whatever its channel count: a core context has
// no luminance formats, and one- or two-channel images expand to grey.
LookupTexture load_lookup_texture(const PresetTextureDesc& desc, const std::string& path, GLuint empty) {
    // Asking stbi_load for 4 channels always yields RGBA. `channels` still receives the file's own
    // count, which is not used.
    int width = 0, height = 0, channels = 0;
    // A FIFO or a device named as a texture would block or never end.
    stbi_uc* pixels = is_regular_file(path) ? stbi_load(path.c_str(), &width, &height, &channels, 4) : nullptr;
    // The fallback shares the preset's empty texture. release recognises it and deletes it only
    // once.
    if (!pixels) {
        fprintf(stderr, "Unable to read PNG '%s'\n", path.c_str());
        return {empty, 1, 1};
    }
    LookupTexture lut = {0, width, height};
    glGenTextures(1, &lut.texture);
    glBindTexture(GL_TEXTURE_2D, lut.texture);
    // The RGBA rows from stb are tightly packed. Resetting row length keeps unpack state left by
    // other code from skewing the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    stbi_image_free(pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter(desc.linear, desc.mipmap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, desc.linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_wrap(desc.wrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_wrap(desc.wrap));
    // Mipmaps are built after the base level exists, so the mipmapped minifying filter has
    // complete levels.
    if (desc.mipmap) glGenerateMipmap(GL_TEXTURE_2D);
    return lut;
}

// The inputs pass `index` can name, in the order they take texture units.
void locate_inputs(ShaderPreset& preset, int index, PassGl& pass) {
    // The 16 stays if the query leaves the value unwritten.
    GLint max_units = 16;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &max_units);
    GLint next_unit = 0;
    // Must run while the pass's vertex array and the shared vertex buffer are bound, because the
    // TexCoord attribute set here is recorded into that vertex array.
    const auto add = [&](const std::string& prefix, InputKind kind, int which) {
        const GLint sampler = glGetUniformLocation(pass.program, (prefix + "Texture").c_str());
        const GLint input_size = glGetUniformLocation(pass.program, (prefix + "InputSize").c_str());
        const GLint texture_size = glGetUniformLocation(pass.program, (prefix + "TextureSize").c_str());
        const GLint coords = glGetAttribLocation(pass.program, (prefix + "TexCoord").c_str());
        if (coords >= 0) {
            glEnableVertexAttribArray(GLuint(coords));
            glVertexAttribPointer(GLuint(coords), 2, GL_FLOAT, GL_FALSE, sizeof kVertices[0],
                                  reinterpret_cast<void*>(4 * sizeof(float)));
        }
        // Named inputs the program never mentions are not recorded. The plain pass input is always
        // recorded and always gets a unit, even without a sampler uniform.
        if (kind != InputKind::kPassInput && sampler < 0 && input_size < 0 && texture_size < 0) return;
        GLint unit = -1;
        // Inputs used only for their sizes get no unit, so draw_preset sets their uniforms but
        // binds nothing.
        if (sampler >= 0 || kind == InputKind::kPassInput) {
            if (next_unit >= max_units) {
                fprintf(stderr, "[shader] %s: pass %d names more textures than the %d units; '%sTexture' stays unbound\n",
                        preset.path.c_str(), index, int(max_units), prefix.c_str());
            } else {
                unit = next_unit++;
            }
        }
        pass.inputs.push_back(InputBinding{kind, which, unit, sampler, input_size, texture_size});
        // The program is current here (prepare_pass called glUseProgram), so the unit assignment
        // is stored once and never set per frame.
        if (sampler >= 0 && unit >= 0) glUniform1i(sampler, unit);
    };
    add("", InputKind::kPassInput, 0);
    add("Orig", InputKind::kOrig, -1);
    // "Prev" is 1 frame back. The loop maps Prev1..Prev6 to 2..7 frames back.
    add("Prev", InputKind::kPrev, 1);
    for (int back = 1; back < kMaxPrevInput; ++back) add("Prev" + std::to_string(back), InputKind::kPrev, back + 1);
    // PassN is the output of pass N - 1; PassPrevN is the output N passes back
    // from this one, where one more step back is the original picture.
    for (int n = 1; n <= index; ++n) add("Pass" + std::to_string(n), InputKind::kPassOutput, n - 1);
    // For pass index 2: PassPrev1 names pass 1, PassPrev2 names pass 0, and PassPrev3 gives -1,
    // the source picture.
    for (int n = 1; n <= index + 1; ++n) add("PassPrev" + std::to_string(n), InputKind::kPassOutput, index - n);
    for (size_t i = 0; i < preset.desc.textures.size(); ++i) {
        const GLint sampler = glGetUniformLocation(pass.program, preset.desc.textures[i].name.c_str());
        if (sampler < 0) continue;
        // Lookup textures beyond the last unit are skipped without a message, unlike the named
        // inputs above.
        if (next_unit >= max_units) continue;
        const GLint unit = next_unit++;
        pass.inputs.push_back(InputBinding{InputKind::kLut, int(i), unit, sampler, -1, -1});
        glUniform1i(sampler, unit);
    }
    // history_frames becomes the deepest Prev any pass reads. For example, a Prev3 input has index
    // 4, so history_frames becomes at least 4. Any value above 0 makes prepare_targets allocate
    // the ring and draw_preset fill it.
    for (const InputBinding& input : pass.inputs)
        if (input.kind == InputKind::kPrev && input.index > preset.history_frames) preset.history_frames = input.index;
}

// Needs the pass's program built and preset.vertex_buffer created. It always returns true;
// load_into still checks for GL errors afterwards.
bool prepare_pass(ShaderPreset& preset, int index, const std::vector<ShaderParameter>& parameters,
                  const std::vector<float>& values) {
    PassGl& pass = preset.passes[size_t(index)];
    const PresetPassDesc& desc = preset.desc.passes[size_t(index)];
    const GLuint program = pass.program;
    glUseProgram(program);
    const bool last = index + 1 == int(preset.passes.size());
    pass.mvp_location = glGetUniformLocation(program, "MVPMatrix");
    // The matrix never changes, so it is set once. Only the last pass gets the flipping window
    // matrix.
    if (pass.mvp_location >= 0) glUniformMatrix4fv(pass.mvp_location, 1, GL_FALSE, last ? kWindowMvp : kTargetMvp);
    pass.output_size_location = glGetUniformLocation(program, "OutputSize");
    pass.frame_count_location = glGetUniformLocation(program, "FrameCount");
    pass.frame_direction_location = glGetUniformLocation(program, "FrameDirection");
    pass.frame_count_float = uniform_is_float(program, "FrameCount");
    pass.frame_direction_float = uniform_is_float(program, "FrameDirection");
    // `values` is index-aligned with `parameters`. Values are set once here and never updated per
    // frame.
    for (size_t i = 0; i < parameters.size(); ++i) {
        const GLint location = glGetUniformLocation(program, parameters[i].name.c_str());
        if (location >= 0) glUniform1f(location, values[i]);
    }

    glGenVertexArrays(1, &pass.vertex_array);
    glBindVertexArray(pass.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, preset.vertex_buffer);
    const GLint vertex = glGetAttribLocation(program, "VertexCoord");
    if (vertex >= 0) {
        glEnableVertexAttribArray(GLuint(vertex));
        glVertexAttribPointer(GLuint(vertex), 4, GL_FLOAT, GL_FALSE, sizeof kVertices[0], nullptr);
    }
    const GLint lut_coords = glGetAttribLocation(program, "LUTTexCoord");
    if (lut_coords >= 0) {
        glEnableVertexAttribArray(GLuint(lut_coords));
        glVertexAttribPointer(GLuint(lut_coords), 2, GL_FLOAT, GL_FALSE, sizeof kVertices[0],
                              reinterpret_cast<void*>(4 * sizeof(float)));
    }
    locate_inputs(preset, index, pass);
    glBindVertexArray(0);

    // Two samplers per pass, nearest and linear; draw_preset chooses one each frame. Both share
    // the pass's wrap and input-mipmap settings.
    glGenSamplers(2, pass.samplers);
    for (int linear = 0; linear < 2; ++linear) {
        const GLuint sampler = pass.samplers[linear];
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, min_filter(linear != 0, desc.mipmap_input));
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, gl_wrap(desc.wrap));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, gl_wrap(desc.wrap));
    }
    // Only names are generated here. Storage comes from allocate_target on the first draw, once
    // sizes are known.
    if (!last) {
        glGenFramebuffers(1, &pass.framebuffer);
        glGenTextures(1, &pass.texture);
    }
    return true;
}

// (Re)creates a pass's render target; false when the framebuffer is unusable.
bool allocate_target(ShaderPreset& preset, int index, PassSize size) {
    PassGl& pass = preset.passes[size_t(index)];
    const PresetPassDesc& desc = preset.desc.passes[size_t(index)];
    // A float target wins when both float and sRGB are requested.
    GLint format = GL_RGBA8;
    GLenum type = GL_UNSIGNED_BYTE;
    if (desc.float_framebuffer) {
        format = GL_RGBA32F;
        type = GL_FLOAT;
    } else if (desc.srgb_framebuffer) {
        format = GL_SRGB8_ALPHA8;
    }
    glBindTexture(GL_TEXTURE_2D, pass.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, format, size.width, size.height, 0, GL_RGBA, type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pass.texture, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // A complete target is cleared to transparent black, so a pass that reads it before it is
    // drawn sees zeros.
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        glViewport(0, 0, size.width, size.height);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        fprintf(stderr, "Shader preset '%s': pass %d cannot render into a %dx%d target (framebuffer status 0x%04X)\n",
                preset.path.c_str(), index, size.width, size.height, unsigned(status));
        return false;
    }
    // Updated only on success. A failed target keeps its old recorded size, so the next draw tries
    // to allocate it again.
    pass.allocated_width = size.width;
    pass.allocated_height = size.height;
    return true;
}

bool allocate_history(ShaderPreset& preset, int width, int height) {
    // history[0] being 0 means the ring has not been generated yet. Later resizes reuse the same
    // texture names.
    if (preset.history[0] == 0) glGenTextures(kPresetHistory, preset.history);
    glBindFramebuffer(GL_FRAMEBUFFER, preset.history_framebuffer);
    // Each slot is attached in turn to the one history framebuffer and cleared to opaque black.
    // Prev inputs read black until real frames fill the ring.
    for (GLuint texture : preset.history) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            fprintf(stderr, "Shader preset '%s': cannot keep previous frames of %dx%d\n", preset.path.c_str(), width,
                    height);
            return false;
        }
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    preset.history_width = width;
    preset.history_height = height;
    // Restarting the head with freshly cleared slots means every earlier frame is gone after a
    // resize.
    preset.history_head = 0;
    return true;
}

// Render targets for this frame's sizes; false when they cannot exist.
bool prepare_targets(ShaderPreset& preset, int source_width, int source_height) {
    // The budget counts every pass but the last, which draws to the window. For example, two RGBA8
    // passes at 1920x1080 need 2 x 8,294,400 bytes, about 15.8 MiB; a float pass needs 16 bytes
    // per texel. The history ring adds the source size x 4 x kPresetHistory.
    const int count = int(preset.passes.size());
    double bytes = 0;
    for (int i = 0; i + 1 < count; ++i) {
        const PresetPassDesc& desc = preset.desc.passes[size_t(i)];
        bytes += double(preset.sizes[size_t(i)].width) * preset.sizes[size_t(i)].height *
                 (desc.float_framebuffer ? 16 : 4);
    }
    if (preset.history_frames > 0) bytes += double(source_width) * source_height * 4 * kPresetHistory;
    if (bytes > kTextureBudgetBytes) {
        fprintf(stderr, "Shader preset '%s': its passes would need %.0f MiB of render targets (at most %.0f MiB)\n",
                preset.path.c_str(), bytes / (1024 * 1024), kTextureBudgetBytes / (1024 * 1024));
        return false;
    }
    bool changed = false;
    for (int i = 0; i + 1 < count; ++i) {
        const PassSize size = preset.sizes[size_t(i)];
        const PassGl& pass = preset.passes[size_t(i)];
        // Only targets whose size changed since the last allocation are rebuilt, so a steady size
        // costs nothing per frame.
        if (pass.allocated_width == size.width && pass.allocated_height == size.height) continue;
        if (!allocate_target(preset, i, size)) return false;
        changed = true;
    }
    if (preset.history_frames > 0 &&
        (preset.history_width != source_width || preset.history_height != source_height)) {
        if (!allocate_history(preset, source_width, source_height)) return false;
        changed = true;
    }
    // New storage makes the end of this draw check for GL errors.
    if (changed) preset.check_errors = true;
    return true;
}

// Safe on a half-built preset. Each handle is checked against 0, which is why load_into starts
// from value-initialized passes. samplers[0] stands for both samplers, since they are generated
// together.
void release(ShaderPreset& preset) {
    for (PassGl& pass : preset.passes) {
        if (pass.program) glDeleteProgram(pass.program);
        if (pass.vertex_array) glDeleteVertexArrays(1, &pass.vertex_array);
        if (pass.framebuffer) glDeleteFramebuffers(1, &pass.framebuffer);
        if (pass.texture) glDeleteTextures(1, &pass.texture);
        if (pass.samplers[0]) glDeleteSamplers(2, pass.samplers);
    }
    for (const LookupTexture& lut : preset.luts)
        if (lut.texture != preset.empty_texture) glDeleteTextures(1, &lut.texture);
    if (preset.history[0]) glDeleteTextures(kPresetHistory, preset.history);
    if (preset.empty_texture) glDeleteTextures(1, &preset.empty_texture);
    if (preset.vertex_buffer) glDeleteBuffers(1, &preset.vertex_buffer);
    if (preset.read_framebuffer) glDeleteFramebuffers(1, &preset.read_framebuffer);
    if (preset.history_framebuffer) glDeleteFramebuffers(1, &preset.history_framebuffer);
}

// A path under "assets/shaders/" is looked for beside the executable first.
std::string resolve_preset_path(const char* path) {
    const char kShippedPrefix[] = "assets/shaders/";
    // Only paths starting with the prefix are tried beside the executable. The file is opened just
    // to see that it exists.
    if (strncmp(path, kShippedPrefix, sizeof kShippedPrefix - 1) == 0) {
        const std::string beside = std::string(sdl_base_path()) + path;
        // An empty base path means SDL could not tell where the executable is, so the path is used
        // as given.
        FILE* file = sdl_base_path()[0] ? fopen(beside.c_str(), "rb") : nullptr;
        if (file) {
            fclose(file);
            return beside;
        }
    }
    return path;
}

// The order matters. Everything is parsed and read before any GL object exists. Then come the
// programs, the textures and buffers, the per-pass setup that needs the vertex buffer, and finally
// the size limits. An early false leaves whatever was created for release to free.
bool load_into(ShaderPreset& preset) {
    if (!parse_preset_file(preset.path, preset.desc)) return false;
    const int count = int(preset.desc.passes.size());
    std::vector<ShaderSource> sources(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const PresetPassDesc& pass = preset.desc.passes[size_t(i)];
        if (pass.shader.empty()) {
            fprintf(stderr, "shader%d attribute missing\n", i);
            return false;
        }
        if (!read_shader_source(preset_path_join(preset.desc.directory, pass.shader), sources[size_t(i)]))
            return false;
    }

    // Parameters: the first declaration of a name counts; the preset's value
    // replaces its default, and the result stays within the declared range.
    std::vector<ShaderParameter> parameters;
    for (const ShaderSource& source : sources) {
        for (const ShaderParameter& parameter : source.parameters) {
            bool known = false;
            // The first declaration of a name wins. For example, if pass 0 declares X with default
            // 0.5 and pass 1 declares X with default 1, X starts at 0.5.
            for (const ShaderParameter& seen : parameters) known = known || seen.name == parameter.name;
            if (!known) parameters.push_back(parameter);
        }
    }
    std::vector<float> values;
    for (const ShaderParameter& parameter : parameters) {
        float value = parameter.initial;
        // The loop does not stop at a match, so when the preset sets a name twice, the last value
        // wins.
        for (const PresetValue& set : preset.desc.parameter_values)
            if (set.name == parameter.name) value = set.value;
        // For example, min 0, max 1 and value 3 give 1. A range with minimum above maximum is not
        // clamped at all.
        if (parameter.minimum <= parameter.maximum)
            value = value < parameter.minimum ? parameter.minimum : value > parameter.maximum ? parameter.maximum : value;
        values.push_back(value);
    }

    // Value-initialized passes hold 0 handles, which release relies on when loading stops midway.
    preset.passes.assign(size_t(count), PassGl{});
    for (int i = 0; i < count; ++i) {
        const std::string file = preset_path_join(preset.desc.directory, preset.desc.passes[size_t(i)].shader);
        preset.passes[size_t(i)].program = build_program(sources[size_t(i)].text, file);
        if (!preset.passes[size_t(i)].program) return false;
    }

    preset.empty_texture = make_empty_texture();
    for (const PresetTextureDesc& texture : preset.desc.textures)
        preset.luts.push_back(load_lookup_texture(texture, preset_path_join(preset.desc.directory, texture.path),
                                                  preset.empty_texture));

    glGenBuffers(1, &preset.vertex_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, preset.vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    glGenFramebuffers(1, &preset.read_framebuffer);
    glGenFramebuffers(1, &preset.history_framebuffer);
    for (int i = 0; i < count; ++i)
        if (!prepare_pass(preset, i, parameters, values)) return false;
    glUseProgram(0);

    GLint max_texture = 4096, max_renderbuffer = 4096, max_viewport[2] = {4096, 4096};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, max_viewport);
    // For example, limits of 16384, 8192 and a 16384 x 16384 viewport give a max_size of 8192.
    preset.max_size = std::min(std::min(max_texture, max_renderbuffer), std::min(max_viewport[0], max_viewport[1]));
    preset.sizes.assign(size_t(count), PassSize{0, 0});
    // Makes the first draw report GL errors as well.
    preset.check_errors = true;
    return !report_gl_errors("while loading", preset.path);
}

// Returns the texture for one input of pass `pass_index` and writes the size reported to the
// shader. Pass index -1 means the source picture, so the plain input of pass 0 is the source.
GLuint input_texture(const ShaderPreset& preset, const InputBinding& input, int pass_index, GLuint source, int* width,
                     int* height, int source_width, int source_height) {
    const auto pass_output = [&](int index) {
        if (index < 0) {
            *width = source_width;
            *height = source_height;
            return source;
        }
        *width = preset.sizes[size_t(index)].width;
        *height = preset.sizes[size_t(index)].height;
        return preset.passes[size_t(index)].texture;
    };
    switch (input.kind) {
        case InputKind::kPassInput: return pass_output(pass_index - 1);
        case InputKind::kOrig: return pass_output(-1);
        case InputKind::kPassOutput: return pass_output(input.index);
        case InputKind::kPrev:
            *width = source_width;
            *height = source_height;
            // The head is the next slot to fill, so 1 back is head - 1. Adding twice the ring size
            // keeps the sum non-negative for depths up to twice the ring. With head 0, Prev (1
            // back) reads slot kPresetHistory - 1.
            return preset.history[(preset.history_head + kPresetHistory * 2 - input.index) % kPresetHistory];
        case InputKind::kLut: {
            const LookupTexture& lut = preset.luts[size_t(input.index)];
            *width = lut.width;
            *height = lut.height;
            return lut.texture;
        }
    }
    // Reached only for a kind value outside the enum.
    return preset.empty_texture;
}

}  // namespace

// A null or empty path returns null without touching GL. On failure the half-built preset is
// released before returning null. The caller owns a successful result and frees it with
// free_shader_preset.
ShaderPreset* load_shader_preset(const char* path) {
    if (!path || !*path) return nullptr;
    ShaderPreset* preset = new ShaderPreset{};
    preset->path = resolve_preset_path(path);
    if (!load_into(*preset)) {
        release(*preset);
        delete preset;
        return nullptr;
    }
    host_log("shader preset loaded: %s (%d passes)", preset->path.c_str(), int(preset->passes.size()));
    return preset;
}

// The source texture must be source_width x source_height, because history copies blit exactly
// that rectangle. A false result means no pass was drawn this frame.
bool draw_preset(ShaderPreset& preset, unsigned source_texture, int source_width, int source_height, int viewport_x,
                 int viewport_y, int viewport_width, int viewport_height, bool linear) {
    const int count = int(preset.passes.size());
    // Sizes are recomputed every frame, so a change of viewport or source size reaches
    // prepare_targets right away.
    preset_pass_sizes(preset.desc.passes, source_width, source_height, viewport_width, viewport_height,
                      preset.max_size, preset.sizes.data());
    if (!prepare_targets(preset, source_width, source_height)) return false;

    for (int i = 0; i < count; ++i) {
        const PassGl& pass = preset.passes[size_t(i)];
        const PresetPassDesc& desc = preset.desc.passes[size_t(i)];
        const bool last = i + 1 == count;
        // The last pass outputs at the viewport's size. Every other pass outputs at its computed
        // target size.
        int out_w = viewport_width, out_h = viewport_height;
        if (last) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glViewport(viewport_x, viewport_y, viewport_width, viewport_height);
        } else {
            out_w = preset.sizes[size_t(i)].width;
            out_h = preset.sizes[size_t(i)].height;
            glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
            glViewport(0, 0, out_w, out_h);
        }
        // sRGB encoding applies only to an intermediate sRGB target. It is turned off again right
        // after the draw.
        if (desc.srgb_framebuffer && !last) glEnable(GL_FRAMEBUFFER_SRGB);
        glUseProgram(pass.program);
        if (pass.output_size_location >= 0) glUniform2f(pass.output_size_location, float(out_w), float(out_h));
        // For example, a mod of 2 gives 0, 1, 0, 1. A mod of 0 passes the raw count.
        const uint32_t frame = desc.frame_count_mod ? preset.frame_count % desc.frame_count_mod : preset.frame_count;
        if (pass.frame_count_location >= 0) {
            if (pass.frame_count_float)
                glUniform1f(pass.frame_count_location, float(frame));
            else
                glUniform1i(pass.frame_count_location, GLint(frame));
        }
        if (pass.frame_direction_location >= 0) {
            if (pass.frame_direction_float)
                glUniform1f(pass.frame_direction_location, 1.0f);
            else
                glUniform1i(pass.frame_direction_location, 1);
        }
        // An unset filter means nearest for every pass except the last, which follows the caller's
        // `linear`.
        const bool pass_linear = desc.filter == PresetFilter::kUnset ? last && linear
                                                                     : desc.filter == PresetFilter::kLinear;
        const GLuint sampler = pass.samplers[pass_linear ? 1 : 0];
        for (const InputBinding& input : pass.inputs) {
            int width = 0, height = 0;
            const GLuint texture =
                input_texture(preset, input, i, source_texture, &width, &height, source_width, source_height);
            // Targets are allocated at exactly their pass size, so InputSize and TextureSize get
            // the same value.
            if (input.input_size_location >= 0) glUniform2f(input.input_size_location, float(width), float(height));
            if (input.texture_size_location >= 0)
                glUniform2f(input.texture_size_location, float(width), float(height));
            if (input.unit < 0) continue;
            glActiveTexture(GLenum(GL_TEXTURE0 + input.unit));
            glBindTexture(GL_TEXTURE_2D, texture);
            // Lookup textures keep the filtering and wrap set at load by binding sampler 0. Every
            // other input gets the pass's sampler.
            glBindSampler(GLuint(input.unit), input.kind == InputKind::kLut ? 0 : sampler);
            // The source of a mipmapping pass changes every frame, so its mipmaps are rebuilt
            // before each draw.
            if (input.kind == InputKind::kPassInput && desc.mipmap_input) glGenerateMipmap(GL_TEXTURE_2D);
        }
        glBindVertexArray(pass.vertex_array);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        if (desc.srgb_framebuffer && !last) glDisable(GL_FRAMEBUFFER_SRGB);
        // Sampler objects override a texture's own parameters. Unbinding them keeps this pass's
        // sampler from affecting lookup textures or later binds on the same units.
        for (const InputBinding& input : pass.inputs)
            if (input.unit >= 0) glBindSampler(GLuint(input.unit), 0);
    }

    // The source is copied only after all passes ran, so during this frame Prev still reads the
    // frame before.
    if (preset.history_frames > 0) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, preset.read_framebuffer);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source_texture, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, preset.history_framebuffer);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               preset.history[preset.history_head], 0);
        glBlitFramebuffer(0, 0, source_width, source_height, 0, 0, source_width, source_height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The head advances after the copy, so the slot just written becomes the newest, one
        // before the head.
        preset.history_head = (preset.history_head + 1) % kPresetHistory;
    }
    // The counter wraps to 0 after the largest uint32_t value.
    preset.frame_count++;
    glBindVertexArray(0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    // Errors are checked only on the first draw after loading or after any render target was
    // rebuilt.
    if (preset.check_errors) {
        preset.check_errors = false;
        report_gl_errors("while drawing", preset.path);
    }
    return true;
}

// Null is accepted and ignored.
void free_shader_preset(ShaderPreset* preset) {
    if (!preset) return;
    release(*preset);
    delete preset;
}

// The pointer stays valid as long as the preset exists.
const char* shader_preset_path(const ShaderPreset& preset) { return preset.path.c_str(); }
