// Shader presets without a GL context: the preset text, shader sources with
// #include and parameter pragmas, and the pass sizes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/stream_capture.h"
#include "host/shader_preset.h"

namespace {

// Result of one parse: the return value, the filled description and everything the parser wrote to
// the error stream, so a case can compare the exact message text.
struct ParseRun {
    bool ok;
    PresetDesc desc;
    std::string err;
};

// Always parses under the name "p.glslp", which is why each expected message starts with
// "p.glslp:" and a line number. The capture exists before the parse and is read before it ends, so
// it holds only the parser's output.
ParseRun parse(const std::string& text) {
    ParseRun run;
    StreamCapture capture;
    run.ok = parse_preset_text(text, "p.glslp", run.desc);
    run.err = capture.err();
    return run;
}

// Two passes that between them use each per-pass key, then the textures and parameters lists. The
// quotes and trailing comment around the first shader path are stripped, leaving "a/first.glsl".
TEST(PresetText, EveryPassKeyAndTheLists) {
    const ParseRun run = parse(
        "# a comment line\n"
        "shaders = 2\n"
        "shader0 = \"a/first.glsl\"   # trailing comment\n"
        "filter_linear0 = true\n"
        "scale_type0 = source\n"
        "scale_x0 = 2.0\n"
        "scale_y0 = 3\n"
        "wrap_mode0 = mirrored_repeat\n"
        "mipmap_input0 = true\n"
        "frame_count_mod0 = 7\n"
        "float_framebuffer0 = true\n"
        "alias0 = FIRST\n"
        "shader1 = second.glsl\n"
        "filter_linear1 = false\n"
        "scale_type_x1 = absolute\n"
        "scale_type_y1 = viewport\n"
        "scale1 = 0.5\n"
        "wrap_mode1 = clamp\n"
        "srgb_framebuffer1 = true\n"
        "lut1 = tex/one.png\n"     // configured before the list names it
        "textures = \"lut1;mask\"\n"
        "lut1_linear = true\n"
        "lut1_wrap_mode = repeat\n"
        "lut1_mipmap = true\n"
        "mask = mask.png\n"
        "mask_repeat = true\n"
        "parameters = \"GAIN;BIAS\"\n"
        "GAIN = 1.5\n");
    // Streaming err shows the parser's message if the parse fails; the next check also requires
    // this complete text to produce no warning.
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.desc.passes.size(), 2u);
    const PresetPassDesc& a = run.desc.passes[0];
    EXPECT_EQ(a.shader, "a/first.glsl");
    EXPECT_EQ(a.filter, PresetFilter::kLinear);
    // scale_type0 alone sets both axes, while pass 1 sets them separately through scale_type_x1
    // and scale_type_y1.
    EXPECT_EQ(a.scale_type_x, PresetScale::kSource);
    EXPECT_EQ(a.scale_type_y, PresetScale::kSource);
    EXPECT_EQ(a.scale_x, 2.0f);
    EXPECT_EQ(a.scale_y, 3.0f);
    EXPECT_EQ(a.wrap, PresetWrap::kMirroredRepeat);
    EXPECT_TRUE(a.mipmap_input);
    EXPECT_EQ(a.frame_count_mod, 7u);
    EXPECT_TRUE(a.float_framebuffer);
    const PresetPassDesc& b = run.desc.passes[1];
    EXPECT_EQ(b.filter, PresetFilter::kNearest);
    EXPECT_EQ(b.scale_type_x, PresetScale::kAbsolute);
    EXPECT_EQ(b.scale_type_y, PresetScale::kViewport);
    // scale1 = 0.5 sets the factor of both axes at once.
    EXPECT_EQ(b.scale_x, 0.5f);
    EXPECT_EQ(b.scale_y, 0.5f);
    // The short name "clamp" reads as kEdge.
    EXPECT_EQ(b.wrap, PresetWrap::kEdge);
    EXPECT_TRUE(b.srgb_framebuffer);
    // Pass 1 has no frame_count_mod1 line, so it keeps 0.
    EXPECT_EQ(b.frame_count_mod, 0u);

    // Textures keep list order, lut1 then mask. lut1 still gets its path from a line written
    // before the list named it, and its options from the lines after.
    ASSERT_EQ(run.desc.textures.size(), 2u);
    EXPECT_EQ(run.desc.textures[0].name, "lut1");
    EXPECT_EQ(run.desc.textures[0].path, "tex/one.png");
    EXPECT_TRUE(run.desc.textures[0].linear);
    EXPECT_TRUE(run.desc.textures[0].mipmap);
    EXPECT_EQ(run.desc.textures[0].wrap, PresetWrap::kRepeat);
    EXPECT_EQ(run.desc.textures[1].path, "mask.png");
    // mask_repeat = true reads as a kRepeat wrap; with no linear key, mask stays unfiltered.
    EXPECT_EQ(run.desc.textures[1].wrap, PresetWrap::kRepeat);
    EXPECT_FALSE(run.desc.textures[1].linear);
    // The list names GAIN and BIAS, but only GAIN has a value line, so one value is recorded.
    ASSERT_EQ(run.desc.parameter_values.size(), 1u);
    EXPECT_EQ(run.desc.parameter_values[0].name, "GAIN");
    EXPECT_EQ(run.desc.parameter_values[0].value, 1.5f);
}

// Each case gives a text, whether the parse must still succeed, and the exact error output. A
// missing or invalid 'shaders' first line fails the parse; later problems are reported with their
// line and the parse goes on.
TEST(PresetText, ProblemsAreReportedByLine) {
    struct Case {
        const char* text;
        bool ok;
        const char* err;
    };
    const Case cases[] = {
        {"filter_linear0 = true\nshaders = 1\n", false, "p.glslp:1: Expecting 'shaders'\n"},
        {"\n# only comments\n", false, "p.glslp:2: Expecting 'shaders'\n"},
        {"shaders = 0\n", false, "p.glslp:1: 'shaders' must be 1 to 20, not '0'\n"},
        {"shaders = 21\n", false, "p.glslp:1: 'shaders' must be 1 to 20, not '21'\n"},
        {"shaders = many\n", false, "p.glslp:1: 'shaders' must be 1 to 20, not 'many'\n"},
        {"shaders = 1\nshader0 = a.glsl\njunk line\n", true, "p.glslp:3: Expecting key=value\n"},
        {"shaders = 1\nshader1 = a.glsl\n", true, "p.glslp:2: Unknown key 'shader1'\n"},
        {"shaders = 1\nshader0x = a.glsl\n", true, "p.glslp:2: Unknown key 'shader0x'\n"},
        {"shaders = 1\nfeedback_pass = 0\n", true, "p.glslp:2: Unknown key 'feedback_pass'\n"},
        {"shaders = 1\nframe_count_mod0 = 0\n", true,
         "p.glslp:2: frame_count_mod0 must be a whole number from 1; ignored\n"},
        {"shaders = 1\nframe_count_mod0 = -3\n", true,
         "p.glslp:2: frame_count_mod0 must be a whole number from 1; ignored\n"},
        {"shaders = 1\nscale0 = big\n", true, "p.glslp:2: Expecting a number for 'scale0'\n"},
        {"shaders = 1\nparameters = A\nA = x\n", true, "p.glslp:3: Expecting a number for 'A'\n"},
        // A value whose closing quote is missing is still read.
        {"shaders = 1\ntextures = \"a;b;\na = x.png\nb = y.png\n", true,
         "p.glslp:2: Missing closing quote; reading the value without it\n"},
        {"shaders = 1\ntextures = t0;t1;t2;t3;t4;t5;t6;t7;t8;t9;t10;t11\n", true,
         "p.glslp:2: More than 10 textures; 't10' and later ones are ignored\n"},
    };
    for (const Case& c : cases) {
        const ParseRun run = parse(c.text);
        EXPECT_EQ(run.ok, c.ok) << c.text;
        EXPECT_EQ(run.err, c.err) << c.text;
    }
    // The unclosed value "a;b; still gives two textures, so the trailing ';' adds no empty name,
    // and b takes its path from a later line.
    const ParseRun unquoted = parse("shaders = 1\ntextures = \"a;b;\na = x.png\nb = y.png\n");
    ASSERT_EQ(unquoted.desc.textures.size(), 2u);
    EXPECT_EQ(unquoted.desc.textures[1].path, "y.png");
    // Eleven names leave ten textures: t10 is dropped here just as in the twelve-name case above.
    EXPECT_EQ(parse("shaders = 1\ntextures = t0;t1;t2;t3;t4;t5;t6;t7;t8;t9;t10\n").desc.textures.size(), 10u);
}

// clamp_to_edge and clamp both give kEdge, and an unknown name such as "anything" gives kBorder,
// the same as clamp_to_border.
TEST(PresetText, WrapModeNames) {
    EXPECT_EQ(preset_wrap_mode("repeat"), PresetWrap::kRepeat);
    EXPECT_EQ(preset_wrap_mode("clamp_to_edge"), PresetWrap::kEdge);
    EXPECT_EQ(preset_wrap_mode("clamp"), PresetWrap::kEdge);
    EXPECT_EQ(preset_wrap_mode("mirrored_repeat"), PresetWrap::kMirroredRepeat);
    EXPECT_EQ(preset_wrap_mode("clamp_to_border"), PresetWrap::kBorder);
    EXPECT_EQ(preset_wrap_mode("anything"), PresetWrap::kBorder);
}

// plain.glsl is never written, yet the single .glsl path parses as a one-pass preset. Its shader
// is the file name and its directory is the file's directory ending in '/'.
TEST(PresetText, FilesAndSingleShaders) {
    TempDir dir;
    PresetDesc desc;
    ASSERT_TRUE(parse_preset_file(dir / "plain.glsl", desc));
    ASSERT_EQ(desc.passes.size(), 1u);
    EXPECT_EQ(desc.directory, dir.path() + "/");
    EXPECT_EQ(desc.passes[0].shader, "plain.glsl");
    // A relative path is appended as it is, keeping "../" unresolved. An absolute path comes back
    // unchanged, and with an empty directory the relative path comes back alone.
    EXPECT_EQ(preset_path_join(desc.directory, "../x.glsl"), dir.path() + "/../x.glsl");
    EXPECT_EQ(preset_path_join(desc.directory, "/abs/x.glsl"), "/abs/x.glsl");
    EXPECT_EQ(preset_path_join("", "x.glsl"), "x.glsl");

    StreamCapture capture;
    EXPECT_FALSE(parse_preset_file(dir / "missing.glslp", desc));
    EXPECT_EQ(capture.err(), "Unable to read file '" + dir.path() + "/missing.glslp'\n");
}

TEST(ShaderSource, IncludesExpandAndParameterPragmasLeaveTheSource) {
    TempDir dir;
    write_text(dir / "main.glsl",
               "#pragma parameter GAIN \"Gain\" 1.5 0.0 2.0 0.1\n"
               "#include \"inc/common.inc\"\n"
               "#pragma optimize(on)\n"
               "//#pragma parameter OFF \"Commented\" 1 0 1\n"
               "void main() {}\n");
    mkdir((dir / "inc").c_str(), 0755);
    // common.inc ends without a newline, and its unquoted include of deeper.inc resolves against
    // inc/, the including file's directory.
    write_text(dir / "inc/common.inc", "#pragma parameter GAIN \"Again\" 9 0 9 1\nfloat common;\n#include deeper.inc");
    write_text(dir / "inc/deeper.inc", "  #pragma  parameter BIAS \"Bias\" -0.5 -1 1 0.1\nfloat deeper;\n");
    ShaderSource source;
    ASSERT_TRUE(read_shader_source(dir / "main.glsl", source));
    EXPECT_EQ(source.text,
              "float common;\nfloat deeper;\n#pragma optimize(on)\n//#pragma parameter OFF \"Commented\" 1 0 1\n"
              "void main() {}\n");
    // GAIN is declared twice, but only the first declaration is kept, the one from main.glsl with
    // 1.5, 0 and 2; BIAS from the nested include comes second.
    ASSERT_EQ(source.parameters.size(), 2u);
    EXPECT_EQ(source.parameters[0].name, "GAIN");
    EXPECT_EQ(source.parameters[0].initial, 1.5f);
    EXPECT_EQ(source.parameters[0].minimum, 0.0f);
    EXPECT_EQ(source.parameters[0].maximum, 2.0f);
    EXPECT_EQ(source.parameters[1].name, "BIAS");
    EXPECT_EQ(source.parameters[1].initial, -0.5f);
}

// Each file fails to read, and the single message names the file at fault: the include that loops
// or can't be read, or the top file itself when it is missing.
TEST(ShaderSource, IncludeCyclesAndMissingFilesEndTheRead) {
    TempDir dir;
    write_text(dir / "self.glsl", "#include \"self.glsl\"\n");
    write_text(dir / "a.glsl", "#include b.glsl\n");
    // b.glsl includes a.glsl again as "./a.glsl" and the loop is still found; the message keeps
    // that spelling.
    write_text(dir / "b.glsl", "#include \"./a.glsl\"\n");
    write_text(dir / "lost.glsl", "#include \"nowhere.inc\"\n");
    // Only regular files are read: a FIFO would block and a directory is no source.
    ASSERT_EQ(mkfifo((dir / "fifo.inc").c_str(), 0600), 0);
    write_text(dir / "pipe.glsl", "#include \"fifo.inc\"\n");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    write_text(dir / "folder.glsl", "#include \"sub\"\n");
    struct Case {
        const char* file;
        std::string err;
    };
    const Case cases[] = {
        {"self.glsl", "Shader file '" + dir.path() + "/self.glsl' includes itself\n"},
        {"a.glsl", "Shader file '" + dir.path() + "/./a.glsl' includes itself\n"},
        {"lost.glsl", "Couldn't read shader in file '" + dir.path() + "/nowhere.inc'\n"},
        {"none.glsl", "Couldn't read shader in file '" + dir.path() + "/none.glsl'\n"},
        {"pipe.glsl", "Couldn't read shader in file '" + dir.path() + "/fifo.inc'\n"},
        {"folder.glsl", "Couldn't read shader in file '" + dir.path() + "/sub'\n"},
    };
    for (const Case& c : cases) {
        ShaderSource source;
        StreamCapture capture;
        EXPECT_FALSE(read_shader_source(dir / c.file, source)) << c.file;
        EXPECT_EQ(capture.err(), c.err);
    }
}

// A stage source starts with the source's own #version line, or #version 330 when there is none,
// then VERTEX or FRAGMENT by the flag, then PARAMETER_UNIFORM. A blank line before #version is
// dropped, and a lone "#version 120" gains a newline.
TEST(ShaderSource, StageSourcesKeepTheVersionLineFirst) {
    EXPECT_EQ(shader_stage_source("void main() {}\n", true),
              "#version 330\n#define VERTEX\n#define PARAMETER_UNIFORM\nvoid main() {}\n");
    EXPECT_EQ(shader_stage_source("\n#version 130\nvoid main() {}\n", false),
              "#version 130\n#define FRAGMENT\n#define PARAMETER_UNIFORM\nvoid main() {}\n");
    EXPECT_EQ(shader_stage_source("#version 120", true), "#version 120\n#define VERTEX\n#define PARAMETER_UNIFORM\n");
}

// Each pass is sized from the previous pass's output, starting from a 256 x 224 source, with a 768
// x 672 viewport and 4096 as the limit.
TEST(PresetPassSizes, ScaleTypesAndLimits) {
    // Only the scale types and factors are set; every other field keeps its default.
    const auto pass = [](PresetScale x, float sx, PresetScale y, float sy) {
        PresetPassDesc desc;
        desc.scale_type_x = x;
        desc.scale_x = sx;
        desc.scale_type_y = y;
        desc.scale_y = sy;
        return desc;
    };
    const PresetScale kUnset = PresetScale::kUnset, kSource = PresetScale::kSource,
                      kViewport = PresetScale::kViewport, kAbsolute = PresetScale::kAbsolute;
    struct Case {
        std::vector<PresetPassDesc> passes;
        std::vector<PassSize> sizes;
    };
    // Traced: unset passes give 256 x 2 = 512 by 448, then the last fills 768 x 672. Absolute 1024
    // halves to 512 x 224. Viewport 0.5 gives 384 x 672, tripled to 1152 x 2016. 1e30 is held at
    // 4096, NaN becomes 1, and doubling gives 4096 (8192 held) by 2.
    const Case cases[] = {
        // An unset pass follows its input; an unset last pass fills the viewport.
        {{pass(kUnset, 1, kUnset, 1)}, {{768, 672}}},
        {{pass(kUnset, 2, kUnset, 2), pass(kUnset, 1, kUnset, 1)}, {{512, 448}, {768, 672}}},
        {{pass(kAbsolute, 1024, kSource, 1), pass(kSource, 0.5f, kSource, 1)}, {{1024, 224}, {512, 224}}},
        {{pass(kViewport, 0.5f, kViewport, 1), pass(kSource, 3, kSource, 3)}, {{384, 672}, {1152, 2016}}},
        // Zero, negative, huge and undefined scales stay within 1..limit.
        {{pass(kSource, 0, kSource, -2), pass(kSource, 1, kSource, 1)}, {{1, 1}, {1, 1}}},
        {{pass(kSource, 100000, kSource, 1)}, {{4096, 224}}},
        {{pass(kAbsolute, 1e30f, kAbsolute, __builtin_nanf("")), pass(kSource, 2, kSource, 2)},
         {{4096, 1}, {4096, 2}}},
    };
    for (const Case& c : cases) {
        std::vector<PassSize> sizes(c.passes.size());
        preset_pass_sizes(c.passes, 256, 224, 768, 672, 4096, sizes.data());
        for (size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_EQ(sizes[i].width, c.sizes[i].width) << "pass " << i;
            EXPECT_EQ(sizes[i].height, c.sizes[i].height) << "pass " << i;
        }
    }
    // Four times larger on each of 20 passes: held at the limit, no overflow.
    std::vector<PresetPassDesc> twenty(20, pass(kSource, 4, kSource, 4));
    std::vector<PassSize> sizes(20);
    preset_pass_sizes(twenty, 256, 224, 768, 672, 4096, sizes.data());
    // Width 256 becomes 1024, then 4096 from pass 1 on. Height becomes 896, then 3584, then 14336
    // held to 4096 from pass 2.
    EXPECT_EQ(sizes[4].width, 4096);
    EXPECT_EQ(sizes[19].width, 4096);
    EXPECT_EQ(sizes[19].height, 4096);
}

}  // namespace
