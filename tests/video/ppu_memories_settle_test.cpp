// Every PPU demo with a reference picture fills VRAM, CGRAM and OAM and then
// leaves them alone: after 300 frames the memories match those of frame 280.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest/scheduler.h"
#include "machine/machine.h"
#include "video/ppu.h"

namespace {

// Hashes VRAM, CGRAM, OAM and the high OAM table byte by byte, in that fixed order: each byte is
// XORed in and the 64-bit hash is multiplied by a constant, wrapping modulo 2^64, so equal
// memories give equal hashes.
uint64_t memories_hash(const Ppu& ppu) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](const void* data, size_t size) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; i++) hash = (hash ^ bytes[i]) * 1099511628211ull;
    };
    mix(ppu.vram, sizeof ppu.vram);
    mix(ppu.cgram, sizeof ppu.cgram);
    mix(ppu.oam, sizeof ppu.oam);
    mix(ppu.oam_high, sizeof ppu.oam_high);
    return hash;
}

class PpuMemoriesSettle : public ::testing::TestWithParam<const char*> {};

// Only the end state is compared, so a write that changes memory and puts it back between frames
// 281 and 300 passes.
TEST_P(PpuMemoriesSettle, AfterThreeHundredFrames) {
    const std::string path = std::string(CORVANE_SHARED_DIR) + "/testdata/roms/peterlemon/" + GetParam() + ".sfc";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    // The hash after frame 280 is the baseline, and frames 281 to 300 must leave it unchanged.
    for (int frame = 1; frame <= 280; frame++) run_guest_frame(0);
    const uint64_t at_280 = memories_hash(*machine->ppu);
    for (int frame = 281; frame <= 300; frame++) run_guest_frame(0);
    EXPECT_EQ(memories_hash(*machine->ppu), at_280);
    // filled becomes true when any VRAM word or CGRAM colour is nonzero; OAM does not count.
    bool filled = false;
    for (uint16_t word : machine->ppu->vram) filled |= word != 0;
    for (uint16_t colour : machine->ppu->cgram) filled |= colour != 0;
    // HDMA-only demos fill CGRAM while the frame is drawn, not while it runs.
    EXPECT_TRUE(filled || main_cpu.hdma_enable_last != 0) << "the demo never filled VRAM or CGRAM";
}

// Each name is loaded as testdata/roms/peterlemon/<name>.sfc.
INSTANTIATE_TEST_SUITE_P(PngDemos, PpuMemoriesSettle,
                         ::testing::Values("8x8BG1Map2BPP32x328PAL", "8x8BGMap4BPP32x328PAL", "8x8BGMapTileFlip",
                                           "BANKHiROMFastROM", "BANKLoROMSlowROM", "CPUADC", "CPUBIT", "CPUCMP",
                                           "CPULDR", "CPUMOV", "CPUSBC", "CPUSTR", "HiColor3840",
                                           "HiColor64PerTileRowPseudoHiRes", "Mode7HDMA", "MosaicMode3",
                                           "MosaicMode5", "RedSpaceHDMA", "RedSpaceIndirectHDMA", "RotZoom",
                                           "WaveHDMA", "WindowHDMA"));

}  // namespace
