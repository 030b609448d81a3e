// Shader presets as the program loads them, without a GL context: the input
// is split at its NUL bytes into a .glslp text and up to three shader files
// it may name ("a.glsl", "b.glsl", "c.glsl", which may #include each other).
// The preset is parsed from its file, every pass's shader source is read with
// its includes and turned into both stages, and the pass sizes are worked
// out for a few source and viewport sizes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/shader_preset.h"
#include "scratch_directory.h"

namespace {

// Only the files written here are read: a pass or an include naming any
// other path is skipped by the target (the program would read it).
bool scratch_name(const std::string& path) {
    return path == "a.glsl" || path == "b.glsl" || path == "c.glsl";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchDirectory scratch("preset");
    const ScratchDirectory::Inside inside(scratch);
    const char* const names[] = {"preset.glslp", "a.glsl", "b.glsl", "c.glsl"};
    size_t start = 0;
    for (const char* name : names) {
        const uint8_t* nul = start < size ? static_cast<const uint8_t*>(std::memchr(data + start, 0, size - start)) : nullptr;
        const size_t end = nul ? size_t(nul - data) : size;
        write_scratch_file(name, data + start, start < size ? end - start : 0);
        start = end + 1;
    }

    PresetDesc desc;
    if (!parse_preset_file("preset.glslp", desc)) return 0;
    for (const PresetPassDesc& pass : desc.passes) {
        const std::string path = preset_path_join(desc.directory, pass.shader);
        if (!scratch_name(path)) continue;
        ShaderSource source;
        if (!read_shader_source(path, source)) continue;
        shader_stage_source(source.text, true);
        shader_stage_source(source.text, false);
    }
    if (desc.passes.empty() || desc.passes.size() > size_t(kMaxPresetPasses)) return 0;
    std::vector<PassSize> sizes(desc.passes.size());
    const int dimensions[][4] = {{256, 224, 1280, 960}, {512, 448, 1, 1}, {1, 1, 16384, 16384}};
    for (const auto& d : dimensions) preset_pass_sizes(desc.passes, d[0], d[1], d[2], d[3], 8192, sizes.data());
    return 0;
}
