#pragma once
// Shader presets for the OpenGL back end: a chain of GLSL passes described by
// a .glslp file (or one .glsl file), with lookup textures, parameters and the
// Orig / Prev / PassN / PassPrevN inputs of the common preset format.
#include <cstdint>
#include <string>
#include <vector>

constexpr int kMaxPresetPasses = 20;
constexpr int kMaxPresetTextures = 10;
// Previous source frames kept for Prev .. Prev6 (and one spare).
constexpr int kPresetHistory = 8;

enum class PresetFilter : uint8_t { kUnset, kNearest, kLinear };
enum class PresetScale : uint8_t { kUnset, kSource, kViewport, kAbsolute };
enum class PresetWrap : uint8_t { kBorder, kEdge, kRepeat, kMirroredRepeat };

struct PresetPassDesc {
    std::string shader;                // as written in the preset
    PresetFilter filter = PresetFilter::kUnset;
    bool mipmap_input = false;
    PresetWrap wrap = PresetWrap::kBorder;
    PresetScale scale_type_x = PresetScale::kUnset, scale_type_y = PresetScale::kUnset;
    float scale_x = 1, scale_y = 1;
    uint32_t frame_count_mod = 0;      // 0: FrameCount runs on
    bool float_framebuffer = false;
    bool srgb_framebuffer = false;
};

struct PresetTextureDesc {
    std::string name, path;
    PresetWrap wrap = PresetWrap::kBorder;
    bool linear = false;
    bool mipmap = false;
};

struct PresetValue {
    std::string name;
    float value;
};

struct PresetDesc {
    std::string directory;             // relative paths start here ("" = working directory)
    std::vector<PresetPassDesc> passes;
    std::vector<PresetTextureDesc> textures;
    std::vector<std::string> parameter_names;   // the `parameters` list
    std::vector<PresetValue> parameter_values;  // values the preset sets
};

// "repeat", "clamp_to_edge", "clamp", "mirrored_repeat"; anything else is
// clamp to border. "clamp" samples like clamp to edge: a core context has no
// plain clamp mode.
PresetWrap preset_wrap_mode(const std::string& name);

// Parses a .glslp text; messages name `path` and the line. False when the
// preset cannot be used.
bool parse_preset_text(const std::string& text, const std::string& path, PresetDesc& out);
// A path ending in ".glsl" is a one-pass preset; anything else is read and parsed.
bool parse_preset_file(const std::string& path, PresetDesc& out);
// `relative` resolved against `directory` (absolute paths stay as they are).
std::string preset_path_join(const std::string& directory, const std::string& relative);

// A `#pragma parameter` declaration.
struct ShaderParameter {
    std::string name;
    float initial, minimum, maximum;
};

struct ShaderSource {
    std::string text;                          // #include lines expanded, parameter pragmas left out
    std::vector<ShaderParameter> parameters;   // in order of appearance
};

// Reads a pass's shader file, expanding #include (relative to the including
// file; a file that includes itself, directly or not, is refused).
bool read_shader_source(const std::string& path, ShaderSource& out);

// The vertex or fragment form of a pass's source: the #version line first
// ("#version 330" when the file has none), then the stage defines.
std::string shader_stage_source(const std::string& source, bool vertex);

struct PassSize {
    int width, height;
};
// Size of every pass for a source picture and viewport: source scale follows
// the previous pass, viewport scale the viewport, absolute the number; an
// unset last pass takes the viewport. Each axis is kept within 1..max_size.
void preset_pass_sizes(const std::vector<PresetPassDesc>& passes, int source_width, int source_height,
                       int viewport_width, int viewport_height, int max_size, PassSize* sizes);

// The loaded preset with its GL objects (needs the context current).
struct ShaderPreset;

// Null when the preset cannot be used; every reason has been printed.
ShaderPreset* load_shader_preset(const char* path);
// Draws one frame from `source_texture` (a source_width x source_height
// RGBA texture) through the chain into the viewport rectangle of the window
// framebuffer (x, y from the bottom-left corner). `linear` is the filter of
// a last pass that sets none. False when the preset failed and must be
// dropped; the reason has been printed.
bool draw_preset(ShaderPreset& preset, unsigned source_texture, int source_width, int source_height, int viewport_x,
                 int viewport_y, int viewport_width, int viewport_height, bool linear);
void free_shader_preset(ShaderPreset* preset);
// The preset's file path as given.
const char* shader_preset_path(const ShaderPreset& preset);
