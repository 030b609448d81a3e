// Test ROMs with reference pictures: each runs headless and one frame of a
// window must match its reference at 15-bit precision (exactly, except for
// the captures whose colour curve moved levels by one step).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest/scheduler.h"
#include "video/frame_png.h"
#include "video/ppu.h"
#include "video/render_frame.h"

#include "reference_picture.h"

namespace {

struct PictureCase {
    const char* name;      // peterlemon/<name>.sfc and .png
    int first_frame;       // window of frames compared
    int last_frame;
    // How far each 5-bit channel of the reference may be off: 1 for the
    // captures that went through a colour curve moving some levels by one
    // step (blue 30 stored as 248), 0 for the others.
    int channel_slack = 0;
    uint32_t pad = 0;      // joypad bits held from frame 20 for `hold` frames
    int hold = 0;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kPadR = 1u << 11;

// Not here: RotZoom, whose reference was taken after an unknown mix of zoom,
// scroll and rotation input.
const PictureCase kCases[] = {
    {"CPUADC", 20, 90, 1},
    {"CPUSBC", 20, 90, 1},
    {"CPUBIT", 20, 90, 1},
    {"CPUCMP", 20, 90, 1},
    {"CPULDR", 20, 90, 1},
    {"CPUSTR", 20, 90, 1},
    {"CPUMOV", 20, 90, 1},
    {"8x8BG1Map2BPP32x328PAL", 10, 60},
    {"8x8BGMap4BPP32x328PAL", 10, 60},
    {"8x8BGMapTileFlip", 10, 60},
    // R held until the mosaic reaches 16 pixels, as in the references. The
    // ROM steps every eighth frame and a 16th step wraps to 1 pixel, so the
    // hold ends half-way between the 15th step and the 16th.
    {"MosaicMode3", 150, 170, 0, kPadR, 124},
    {"MosaicMode5", 150, 170, 0, kPadR, 120},
    {"Mode7HDMA", 10, 60},
    {"HiColor3840", 10, 60},
    // CGRAM rewritten by DMA from an H-IRQ handler on every line.
    {"HiColor64PerTileRowPseudoHiRes", 10, 60},
    {"RedSpaceHDMA", 10, 60},
    {"RedSpaceIndirectHDMA", 10, 60},
    {"WaveHDMA", 10, 200},
    {"WindowHDMA", 10, 60},
    {"BANKLoROMSlowROM", 10, 90},
    {"BANKHiROMFastROM", 10, 90},
};

std::string rom_path(const char* name, const char* extension) {
    return std::string(CORVANE_SHARED_DIR) + "/testdata/roms/peterlemon/" + name + extension;
}

TEST(FramePng, RowsFollowThePitchAndChannelsTheWordLayout) {
    // 3 x 2 pixels in rows of 4 words.
    const uint32_t pixels[8] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xDEADBEEF,
                                0x00123456, 0x00FFFFFF, 0x00000000, 0xDEADBEEF};
    const std::string path = std::string(CORVANE_BUILD_DIR) + "/frame_png_test.png";
    ASSERT_TRUE(write_frame_png(path.c_str(), pixels, 3, 2, 16));
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    const uint8_t expected[18] = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(data[i], expected[i]) << i;
    stbi_image_free(data);
    std::remove(path.c_str());
    EXPECT_FALSE(write_frame_png("/nonexistent-dir/x.png", pixels, 3, 2, 16));
}

class Picture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(Picture, OneFrameOfTheWindowMatchesTheReference) {
    const PictureCase& c = GetParam();
    std::ifstream file(rom_path(c.name, ".sfc"), std::ios::binary);
    ASSERT_TRUE(file) << rom_path(c.name, ".sfc");
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<uint16_t> reference;
    ASSERT_TRUE(load_reference(rom_path(c.name, ".png"), reference)) << c.name;

    expect_a_frame_matches(
        rom, reference, c.channel_slack, c.first_frame, c.last_frame,
        [&c](int n) { return n >= 20 && n < 20 + c.hold ? c.pad : 0u; },
        std::string(CORVANE_BUILD_DIR) + "/picture_" + c.name + ".png");
}

// All eight HDMA channels blank the screen, point VRAM at the one tile and
// write 20 bytes of it in the H-blank before line 1 and again at line 107; the
// console's photo shows one tile pattern above that line and another below.
TEST(HdmaToVram, TilePatternChangesPartWayDown) {
    const std::string path = std::string(CORVANE_SHARED_DIR) + "/testdata/roms/hblank-dma-vram/hvdma.sfc";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    std::vector<uint32_t> frame(256 * 224);
    begin_output(*machine->ppu, frame.data(), 256 * 4, 0);
    for (int n = 0; n < 10; ++n) {
        run_guest_frame(0);
        render_frame(*machine);
    }
    auto row = [&](int line) {
        const auto first = frame.begin() + (line - 1) * 256;
        return std::vector<uint32_t>(first, first + 256);
    };
    for (int line = 1; line <= 224; ++line) {
        const std::vector<uint32_t> pixels = row(line);
        EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p != 0; }))
            << "line " << line << " is blank";
    }
    bool same_tile_row = true;
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(row(24 + k), row(32 + k)) << k;
        EXPECT_EQ(row(152 + k), row(160 + k)) << k;
        same_tile_row = same_tile_row && row(24 + k) == row(152 + k);
    }
    EXPECT_FALSE(same_tile_row);
    if (HasFailure()) {
        const std::string out = std::string(CORVANE_BUILD_DIR) + "/picture_hvdma.png";
        write_frame_png(out.c_str(), frame.data(), 256, 224, 256 * 4);
        ADD_FAILURE() << "picture written to " << out;
    }
}

std::string case_name(const ::testing::TestParamInfo<PictureCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(TestRoms, Picture, ::testing::ValuesIn(kCases), case_name);

}  // namespace
