/*
 * Exposes the shared collection's shader directory and its preset files as gtest parameter values,
 * with a function that turns each relative path into a test name.
 */
#pragma once
// The real presets of the shared collection (../shared/testdata/shaders),
// as test parameters.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

inline const std::string kSharedShaders = CORVANE_SHARED_DIR "/testdata/shaders/";

inline auto shared_presets() {
    return testing::Values("stock.glsl", "interpolation/sharp-bilinear.glslp", "crt/zfast-crt.glslp",
                           "reshade/blendoverlay.glslp", "crt/GritsScanlines.glslp", "ntsc/ntsc-256px.glslp",
                           "motionblur/motionblur-simple.glslp", "crt/crtsim.glslp", "scalefx/scalefx.glslp",
                           "film/technicolor.glslp");
}

// "crt/zfast-crt.glslp" -> "crt_zfast_crt".
inline std::string preset_test_name(const testing::TestParamInfo<const char*>& param) {
    std::string name;
    // Stops at the first '.' and replaces anything not a letter or digit with '_'; the unsigned
    // char cast keeps isalnum defined for every byte.
    for (const char* c = param.param; *c && *c != '.'; ++c) name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}
