// Preset text, shader sources and pass sizes: everything of a shader preset
// that does not need a GL context.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/shader_preset.h"
#include "persist/read_whole_stream.h"

namespace {

// Includes nested deeper than this are refused even without a cycle.
constexpr int kMaxIncludeDepth = 16;

// A preset can name any path. Only regular files of a sane size are read:
// a FIFO would block the program and a device such as /dev/zero never ends.
constexpr off_t kMaxShaderFileBytes = 16 << 20;

// Opens without blocking so that naming a FIFO cannot hang the open itself, then refuses anything
// but a regular file of at most kMaxShaderFileBytes. Once fdopen succeeds the stream owns the
// descriptor and fclose closes it; only the fdopen failure path closes the descriptor directly.
bool read_file(const std::string& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxShaderFileBytes) {
        close(fd);
        return false;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return false;
    }
    const bool ok = read_whole_stream(file, text);
    fclose(file);
    return ok;
}

// Strips spaces, tabs, CR and LF from both ends; a string made only of these yields an empty
// string.
std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// rfind starting at position 0 can only match at the start, so this tests the prefix without
// scanning the rest of the text.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Keeps the trailing slash, so "dir/a.glslp" gives "dir/", and a bare file name gives an empty
// string, which preset_path_join treats as the working directory.
std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Case-sensitive: any other text, including "True", reads as false.
bool parse_bool(const std::string& value) {
    return value == "true" || value == "1" || value == "yes" || value == "on";
}

// The whole value must be a number: an empty string or trailing text such as "1.5x" fails and
// leaves `out` untouched.
bool parse_float(const std::string& value, float& out) {
    char* end = nullptr;
    const float parsed = strtof(value.c_str(), &end);
    if (end == value.c_str() || *end) return false;
    out = parsed;
    return true;
}

// Same whole-string rule as parse_float, in base 10; strtol saturates on overflow, so out-of-range
// text reaches the callers' range checks as LONG_MAX or LONG_MIN.
bool parse_int(const std::string& value, long& out) {
    char* end = nullptr;
    const long parsed = strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || *end) return false;
    out = parsed;
    return true;
}

// Unknown words give kUnset, which preset_pass_sizes treats as the default sizing.
PresetScale parse_scale_type(const std::string& value) {
    if (value == "source") return PresetScale::kSource;
    if (value == "viewport") return PresetScale::kViewport;
    if (value == "absolute") return PresetScale::kAbsolute;
    return PresetScale::kUnset;
}

// Splits on ';' and trims each entry, dropping empty ones, so "a; ;b;" gives {a, b}. The <= bound
// lets the text after the last separator be read; an empty list runs once and returns nothing.
std::vector<std::string> split_names(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string name = trim(list.substr(start, end - start));
        if (!name.empty()) names.push_back(name);
        start = end + 1;
    }
    return names;
}

// A key=value pair with its 1-based line number in the file, kept for messages.
struct PresetLine {
    std::string key, value;
    int number;
};

// Splits "base<digits>" into the base and a pass index; -1 when the key has no digits.
int split_pass_index(const std::string& key, std::string& base) {
    // Counts trailing digits back from the end. Keys with no digits, only digits, or more than
    // three digits give -1; "scale_x12" gives base "scale_x" and index 12.
    size_t digits = key.size();
    while (digits > 0 && isdigit(static_cast<unsigned char>(key[digits - 1]))) digits--;
    if (digits == key.size() || digits == 0 || key.size() - digits > 3) return -1;
    base = key.substr(0, digits);
    return atoi(key.c_str() + digits);
}

// One per-pass key; false when `base` is not one.
bool set_pass_key(PresetPassDesc& pass, const std::string& base, const std::string& value, int index,
                  const std::string& path, int line) {
    // "alias" is accepted and ignored. Returning false lets the caller try the key as a texture or
    // parameter key instead.
    if (base == "shader") {
        pass.shader = value;
    } else if (base == "filter_linear") {
        pass.filter = parse_bool(value) ? PresetFilter::kLinear : PresetFilter::kNearest;
    } else if (base == "scale_type") {
        pass.scale_type_x = pass.scale_type_y = parse_scale_type(value);
    } else if (base == "scale_type_x") {
        pass.scale_type_x = parse_scale_type(value);
    } else if (base == "scale_type_y") {
        pass.scale_type_y = parse_scale_type(value);
    } else if (base == "scale" || base == "scale_x" || base == "scale_y") {
        float scale = 1;
        // On a bad number the scale stays 1 and is still stored. "scale" sets both axes, "scale_x"
        // and "scale_y" one each.
        if (!parse_float(value, scale)) fprintf(stderr, "%s:%d: Expecting a number for '%s%d'\n", path.c_str(), line,
                                                base.c_str(), index);
        if (base != "scale_y") pass.scale_x = scale;
        if (base != "scale_x") pass.scale_y = scale;
    } else if (base == "wrap_mode") {
        pass.wrap = preset_wrap_mode(value);
    } else if (base == "mipmap_input") {
        pass.mipmap_input = parse_bool(value);
    } else if (base == "frame_count_mod") {
        long modulus = 0;
        // A modulus below 1 would divide by zero; the counter then just runs on.
        if (!parse_int(value, modulus) || modulus < 1 || modulus > INT_MAX) {
            fprintf(stderr, "%s:%d: frame_count_mod%d must be a whole number from 1; ignored\n", path.c_str(), line,
                    index);
            modulus = 0;
        }
        pass.frame_count_mod = uint32_t(modulus);
    } else if (base == "float_framebuffer") {
        pass.float_framebuffer = parse_bool(value);
    } else if (base == "srgb_framebuffer") {
        pass.srgb_framebuffer = parse_bool(value);
    } else if (base != "alias") {
        return false;
    }
    return true;
}

// One lookup-texture key (NAME, NAME_wrap_mode, NAME_mipmap, NAME_linear,
// and the older NAME_repeat); false when the key names no listed texture.
bool set_texture_key(std::vector<PresetTextureDesc>& textures, const std::string& key, const std::string& value) {
    // Exact names are matched first, so a texture's path is set even when its key also looks like
    // an option of another texture.
    for (PresetTextureDesc& texture : textures) {
        if (key == texture.name) {
            texture.path = value;
            return true;
        }
    }
    // A key that starts with a texture's name but has no known suffix moves on to the next
    // texture: with textures "lut" and "lut_a", "lut_a_linear" skips "lut" (suffix "_a_linear")
    // and makes "lut_a" linear.
    for (PresetTextureDesc& texture : textures) {
        if (key.size() <= texture.name.size() || key.compare(0, texture.name.size(), texture.name) != 0) continue;
        const std::string suffix = key.substr(texture.name.size());
        if (suffix == "_wrap_mode") {
            texture.wrap = preset_wrap_mode(value);
        } else if (suffix == "_mipmap") {
            texture.mipmap = parse_bool(value);
        } else if (suffix == "_linear") {
            texture.linear = parse_bool(value);
        } else if (suffix == "_repeat") {
            // A false value leaves any wrap set by _wrap_mode as it was.
            if (parse_bool(value)) texture.wrap = PresetWrap::kRepeat;
        } else {
            continue;
        }
        return true;
    }
    return false;
}

// "#pragma parameter NAME "Label" initial minimum maximum [step]".
bool parse_parameter_pragma(const std::string& line, ShaderParameter& out) {
    // Only lines accepted by is_parameter_pragma arrive here, so "parameter" is present and pos
    // lands just after it. The name is the next run of non-space characters, and the label must
    // follow in double quotes.
    size_t pos = line.find("parameter") + strlen("parameter");
    const auto skip_space = [&] {
        while (pos < line.size() && isspace(static_cast<unsigned char>(line[pos]))) pos++;
    };
    skip_space();
    const size_t name_start = pos;
    while (pos < line.size() && !isspace(static_cast<unsigned char>(line[pos]))) pos++;
    out.name = line.substr(name_start, pos - name_start);
    skip_space();
    if (out.name.empty() || pos >= line.size() || line[pos] != '"') return false;
    const size_t label_end = line.find('"', pos + 1);
    if (label_end == std::string::npos) return false;
    // Three numbers are read after the label's closing quote; a step value and anything after it
    // are not looked at.
    const char* numbers = line.c_str() + label_end + 1;
    char* end = nullptr;
    float values[3];
    for (float& value : values) {
        value = strtof(numbers, &end);
        if (end == numbers) return false;
        numbers = end;
    }
    out.initial = values[0];
    out.minimum = values[1];
    out.maximum = values[2];
    return true;
}

bool is_parameter_pragma(const std::string& trimmed) {
    if (!starts_with(trimmed, "#pragma") || trimmed.size() < 8 || !isspace(static_cast<unsigned char>(trimmed[7])))
        return false;
    return starts_with(trim(trimmed.substr(7)), "parameter");
}

// Falls back to the path as given when realpath fails, for example for a missing file, so
// read_file reports the failure under the original name.
std::string canonical_path(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result = resolved;
    free(resolved);
    return result;
}

// `chain` holds the canonical paths of files still being expanded, so a file included twice in a
// row is fine and only a true cycle is refused. The depth check runs before this file is pushed,
// so at most kMaxIncludeDepth files are open at once.
bool read_source_into(const std::string& path, ShaderSource& out, std::vector<std::string>& chain) {
    const std::string canonical = canonical_path(path);
    for (const std::string& open : chain) {
        if (open == canonical) {
            fprintf(stderr, "Shader file '%s' includes itself\n", path.c_str());
            return false;
        }
    }
    if (int(chain.size()) >= kMaxIncludeDepth) {
        fprintf(stderr, "Shader file '%s' nests #include deeper than %d files\n", path.c_str(), kMaxIncludeDepth);
        return false;
    }
    std::string text;
    if (!read_file(path, text)) {
        fprintf(stderr, "Couldn't read shader in file '%s'\n", path.c_str());
        return false;
    }
    chain.push_back(canonical);
    size_t start = 0;
    bool ok = true;
    while (ok && start < text.size()) {
        size_t end = text.find('\n', start);
        // Each line keeps its own newline, so copied lines reproduce the file text exactly.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        start = end;
        const std::string trimmed = trim(line);
        if (starts_with(trimmed, "#include")) {
            std::string name = trim(trimmed.substr(strlen("#include")));
            // Double quotes around the name are removed; other forms, such as angle brackets, are
            // used as written.
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
            // Includes resolve against the including file's directory; a failure ends this loop
            // and propagates up through every level.
            ok = read_source_into(preset_path_join(directory_of(path), name), out, chain);
            // Keeps an included file that lacks a final newline from running into the includer's
            // next line.
            if (!out.text.empty() && out.text.back() != '\n') out.text += '\n';
        } else if (is_parameter_pragma(trimmed)) {
            ShaderParameter parameter;
            if (!parse_parameter_pragma(trimmed, parameter)) {
                fprintf(stderr, "%s: Ignoring malformed line '%s'\n", path.c_str(), trimmed.c_str());
                continue;
            }
            bool known = false;
            // A repeated name keeps the first declaration's values; the later line is still
            // removed from the text.
            for (const ShaderParameter& seen : out.parameters) known = known || seen.name == parameter.name;
            if (!known) out.parameters.push_back(parameter);
        } else {
            out.text += line;
        }
    }
    // This is the only return after the push, so sibling includes see only their own ancestors in
    // the chain.
    chain.pop_back();
    return ok;
}

}  // namespace

PresetWrap preset_wrap_mode(const std::string& name) {
    if (name == "repeat") return PresetWrap::kRepeat;
    if (name == "clamp_to_edge" || name == "clamp") return PresetWrap::kEdge;
    if (name == "mirrored_repeat") return PresetWrap::kMirroredRepeat;
    return PresetWrap::kBorder;
}

std::string preset_path_join(const std::string& directory, const std::string& relative) {
    // Empty or absolute paths, and an empty directory, leave `relative` as it is.
    if (relative.empty() || relative[0] == '/' || directory.empty()) return relative;
    // Adds a separator only when the directory lacks one: "dir" and "a.glsl" give "dir/a.glsl".
    return directory.back() == '/' ? directory + relative : directory + "/" + relative;
}

// Works in two stages: every line is cut at '#', trimmed, split at its first '=' and unquoted into
// `lines`, and then the keys are applied. Only a missing or bad first 'shaders' line fails; every
// other problem is printed and that line skipped.
bool parse_preset_text(const std::string& text, const std::string& path, PresetDesc& out) {
    std::vector<PresetLine> lines;
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counts every physical line, blank and comment lines included, so messages match the
        // file.
        number++;
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            fprintf(stderr, "%s:%d: Expecting key=value\n", path.c_str(), number);
            continue;
        }
        PresetLine entry{trim(line.substr(0, equals)), trim(line.substr(equals + 1)), number};
        // One pair of surrounding quotes is removed; an opening quote without a closing one is
        // dropped with a warning.
        if (!entry.value.empty() && entry.value.front() == '"') {
            if (entry.value.size() >= 2 && entry.value.back() == '"') {
                entry.value = entry.value.substr(1, entry.value.size() - 2);
            } else {
                fprintf(stderr, "%s:%d: Missing closing quote; reading the value without it\n", path.c_str(), number);
                entry.value = entry.value.substr(1);
            }
        }
        lines.push_back(entry);
    }
    // The first key=value line must be 'shaders'; comments and blank lines before it are allowed.
    if (lines.empty() || lines[0].key != "shaders") {
        fprintf(stderr, "%s:%d: Expecting 'shaders'\n", path.c_str(), lines.empty() ? number : lines[0].number);
        return false;
    }
    long count = 0;
    if (!parse_int(lines[0].value, count) || count < 1 || count > kMaxPresetPasses) {
        fprintf(stderr, "%s:%d: 'shaders' must be 1 to %d, not '%s'\n", path.c_str(), lines[0].number,
                kMaxPresetPasses, lines[0].value.c_str());
        return false;
    }
    // `directory` is left as the caller set it; everything else is rebuilt from this text.
    out.passes.assign(size_t(count), PresetPassDesc{});
    out.textures.clear();
    out.parameter_names.clear();
    out.parameter_values.clear();

    // The lists first, so that their entries may be configured on any line.
    for (const PresetLine& line : lines) {
        if (line.key == "textures") {
            for (const std::string& name : split_names(line.value)) {
                // Repeated 'textures' lines append to the same list, and the cap counts entries
                // across all of them.
                if (out.textures.size() == kMaxPresetTextures) {
                    fprintf(stderr, "%s:%d: More than %d textures; '%s' and later ones are ignored\n", path.c_str(),
                            line.number, kMaxPresetTextures, name.c_str());
                    break;
                }
                out.textures.push_back(PresetTextureDesc{name, "", PresetWrap::kBorder, false, false});
            }
        } else if (line.key == "parameters") {
            for (const std::string& name : split_names(line.value)) out.parameter_names.push_back(name);
        }
    }
    // Starts at 1 to skip the 'shaders' line. Each key is tried as a pass key, then a texture key,
    // then a listed parameter; only keys that none of these accept are reported as unknown.
    for (size_t i = 1; i < lines.size(); ++i) {
        const PresetLine& line = lines[i];
        if (line.key == "textures" || line.key == "parameters") continue;
        std::string base;
        const int index = split_pass_index(line.key, base);
        // Keys for passes at or beyond `count` fail here and fall through to the texture and
        // parameter checks.
        if (index >= 0 && index < count &&
            set_pass_key(out.passes[size_t(index)], base, line.value, index, path, line.number))
            continue;
        if (set_texture_key(out.textures, line.key, line.value)) continue;
        bool parameter = false;
        for (const std::string& name : out.parameter_names) parameter = parameter || name == line.key;
        if (parameter) {
            float value = 0;
            // A parameter set on several lines is appended each time, in file order.
            if (parse_float(line.value, value))
                out.parameter_values.push_back(PresetValue{line.key, value});
            else
                fprintf(stderr, "%s:%d: Expecting a number for '%s'\n", path.c_str(), line.number, line.key.c_str());
            continue;
        }
        fprintf(stderr, "%s:%d: Unknown key '%s'\n", path.c_str(), line.number, line.key.c_str());
    }
    return true;
}

bool parse_preset_file(const std::string& path, PresetDesc& out) {
    out = PresetDesc{};
    out.directory = directory_of(path);
    // A single .glsl file becomes one default pass whose shader name is relative to `directory`:
    // "dir/crt.glsl" gives directory "dir/" and shader "crt.glsl". The file itself is not read
    // here.
    if (ends_with(path, ".glsl")) {
        out.passes.assign(1, PresetPassDesc{});
        out.passes[0].shader = path.substr(out.directory.size());
        return true;
    }
    std::string text;
    if (!read_file(path, text)) {
        fprintf(stderr, "Unable to read file '%s'\n", path.c_str());
        return false;
    }
    return parse_preset_text(text, path, out);
}

bool read_shader_source(const std::string& path, ShaderSource& out) {
    // Clears `out` first; the include chain starts empty for each top-level file.
    out = ShaderSource{};
    std::vector<std::string> chain;
    return read_source_into(path, out, chain);
}

// GLSL needs #version before anything else, so the stage defines go right after an existing
// #version line or after an added "#version 330". PARAMETER_UNIFORM is defined for both stages.
std::string shader_stage_source(const std::string& source, bool vertex) {
    const char* defines = vertex ? "#define VERTEX\n#define PARAMETER_UNIFORM\n"
                                 : "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
    const size_t first = source.find_first_not_of(" \t\r\n");
    // Whitespace before the #version line is dropped; a version line that ends the file gets a
    // newline so the defines start on their own line.
    if (first != std::string::npos && source.compare(first, 8, "#version") == 0) {
        size_t end = source.find('\n', first);
        end = end == std::string::npos ? source.size() : end + 1;
        std::string version_line = source.substr(first, end - first);
        if (version_line.back() != '\n') version_line += '\n';
        return version_line + defines + source.substr(end);
    }
    return std::string("#version 330\n") + defines + source;
}

// `sizes` must hold passes.size() entries. Each pass reads the rounded size of the one before it.
// For example, source 256x224 with pass 0 at source scale 2 gives 512x448, and a last pass with
// unset type and a 1280x960 viewport gives 1280x960.
void preset_pass_sizes(const std::vector<PresetPassDesc>& passes, int source_width, int source_height,
                       int viewport_width, int viewport_height, int max_size, PassSize* sizes) {
    // Rounds to nearest within 1..max_size, so 0.4 becomes 1 and 511.5 becomes 512.
    const auto clamp_size = [max_size](double value) {
        if (!(value >= 1)) return 1;   // also NaN
        if (value >= double(max_size)) return max_size;
        return int(value + 0.5);
    };
    double width = source_width, height = source_height;
    for (size_t i = 0; i < passes.size(); ++i) {
        const PresetPassDesc& pass = passes[i];
        const bool last = i + 1 == passes.size();
        const auto axis = [last](PresetScale type, float scale, double previous, int viewport) {
            switch (type) {
                case PresetScale::kSource: return previous * scale;
                case PresetScale::kViewport: return double(viewport) * scale;
                // The scale value is used directly as a pixel count.
                case PresetScale::kAbsolute: return double(scale);
                case PresetScale::kUnset: break;
            }
            // An unset type behaves like source scale on inner passes; on the last pass it takes
            // the full viewport and ignores its scale.
            return last ? double(viewport) : previous * scale;
        };
        sizes[i].width = clamp_size(axis(pass.scale_type_x, pass.scale_x, width, viewport_width));
        sizes[i].height = clamp_size(axis(pass.scale_type_y, pass.scale_y, height, viewport_height));
        width = sizes[i].width;
        height = sizes[i].height;
    }
}
