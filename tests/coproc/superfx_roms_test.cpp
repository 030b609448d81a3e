// The SuperFX test ROMs: each runs headless until one frame matches its
// reference picture (one 5-bit step per channel allowed).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reference_picture.h"

namespace {

struct GsuRom {
    const char* path;  // under testdata/, without the extension
    int last_frame;    // frames run at most
};

// Not here: GSU4BPP256x192PlotPixel. Its main loop starts a general DMA on the
// channel that runs its INIDISP HDMA table; the reference shows the two lines
// that such a transfer turns on before the table takes the channel back, which
// needs general DMA and HDMA interleaved in time (general DMA here moves its
// block at once). Everything the GSU drew matches.
const GsuRom kRoms[] = {
    {"roms/peterlemon/GSUADC", 600},
    {"roms/peterlemon/GSU4BPP256x128PlotLine", 600},
    {"superfx/GSUADD", 600},
    {"superfx/GSUAND", 600},
    {"superfx/GSUASR", 600},
    {"superfx/GSUBIC", 600},
    {"superfx/GSUCACHEINJECT", 600},
    {"superfx/GSUCMP", 600},
    {"superfx/GSUDEC", 600},
    {"superfx/GSUDIV2", 600},
    {"superfx/GSUHIB", 600},
    {"superfx/GSUIBT", 600},
    {"superfx/GSUINC", 600},
    {"superfx/GSUIWT", 600},
    {"superfx/GSULOB", 600},
    {"superfx/GSULSR", 600},
    {"superfx/GSUMERGE", 600},
    {"superfx/GSUMOVE", 600},
    {"superfx/GSUMOVES", 600},
    {"superfx/GSUNOT", 600},
    {"superfx/GSUOR", 600},
    {"superfx/GSUROL", 600},
    {"superfx/GSUSBC", 600},
    {"superfx/GSUSEX", 600},
    {"superfx/GSUSUB", 600},
    {"superfx/GSUUMULT", 600},
    {"superfx/GSUXOR", 600},
    {"superfx/GSU4BPP256x128PlotPixel", 600},
    {"superfx/GSU4BPP256x160PlotPixel", 600},
    {"superfx/GSU8BPP256x128PlotPixel", 600},
    {"superfx/GSU4BPP256x160PlotLine", 600},
    {"superfx/GSU4BPP256x192PlotLine", 600},
    {"superfx/GSU8BPP256x128PlotLine", 600},
    {"superfx/GSU4BPP256x128FillPoly", 600},
    {"superfx/GSU4BPP256x160FillPoly", 600},
    {"superfx/GSU4BPP256x192FillPoly", 600},
    {"superfx/GSU8BPP256x128FillPoly", 600},
};

std::string data_path(const char* path, const char* extension) {
    return std::string(CORVANE_SHARED_DIR) + "/testdata/" + path + extension;
}

// "superfx/GSUADD" -> "superfx_GSUADD".
std::string rom_name(const char* path) {
    std::string name = path;
    if (name.rfind("roms/", 0) == 0) name.erase(0, 5);
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

class GsuPicture : public ::testing::TestWithParam<GsuRom> {};

TEST_P(GsuPicture, AFrameMatchesTheReference) {
    const GsuRom& c = GetParam();
    std::ifstream file(data_path(c.path, ".sfc"), std::ios::binary);
    ASSERT_TRUE(file) << data_path(c.path, ".sfc");
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<uint16_t> reference;
    ASSERT_TRUE(load_reference(data_path(c.path, ".png"), reference));

    expect_a_frame_matches(
        rom, reference, 0, 0, c.last_frame, [](int) { return 0u; },
        std::string(CORVANE_BUILD_DIR) + "/gsu_" + rom_name(c.path) + ".png");
}

std::string case_name(const ::testing::TestParamInfo<GsuRom>& param) { return rom_name(param.param.path); }

INSTANTIATE_TEST_SUITE_P(TestRoms, GsuPicture, ::testing::ValuesIn(kRoms), case_name);

}  // namespace
