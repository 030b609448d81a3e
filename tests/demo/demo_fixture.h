#pragma once
// Runs the demo cartridge (build/demo.sfc) on the whole machine: guest
// frames through the scheduler, pictures through the frame renderer.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "guest/scheduler.h"
#include "machine/machine.h"
#include "video/ppu.h"
#include "video/render_frame.h"
#include "video/widescreen.h"

// Work-RAM addresses of the demo's variables (assets/demo/demo.inc).
constexpr uint32_t kDemoFrameCount = 0x00;
constexpr uint32_t kDemoPlayerX = 0x10;
constexpr uint32_t kDemoPlayerY = 0x12;
constexpr uint32_t kDemoScrollNear = 0x14;
constexpr uint32_t kDemoScrollFar = 0x16;
constexpr uint32_t kDemoSoundCount = 0x1C;
constexpr int kDemoPlayerStartX = 0x70;
constexpr int kDemoPlayerStartY = 0xA0;

// Joypad word bits (B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R).
constexpr uint32_t kPadB = 1u << 0, kPadUp = 1u << 4, kPadLeft = 1u << 6, kPadRight = 1u << 7,
                   kPadA = 1u << 8;

// Output word of a 15-bit colour's channels at full brightness.
inline uint32_t demo_colour(int red, int green, int blue) {
    auto expand = [](int c) { return uint32_t((c << 3) | (c >> 2)); };
    return expand(red) << 16 | expand(green) << 8 | expand(blue);
}
// Colours the demo's palettes give only one thing.
inline const uint32_t kPlayerBody = demo_colour(30, 18, 4);
inline const uint32_t kBirdBeak = demo_colour(31, 20, 4);
inline const uint32_t kTitleWhite = demo_colour(31, 31, 31);
inline const uint32_t kButtonDown = demo_colour(31, 29, 8);
inline const uint32_t kButtonUp = demo_colour(17, 19, 23);

inline std::string demo_rom_path() { return std::string(CORVANE_BUILD_DIR) + "/demo.sfc"; }

class DemoFixture : public ::testing::Test {
protected:
    std::vector<uint8_t> rom;
    std::vector<uint32_t> picture;

    void SetUp() override {
        std::ifstream in(demo_rom_path(), std::ios::binary);
        rom.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_EQ(rom.size(), 32768u) << demo_rom_path();
        ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
        use_margins(0);
    }
    // Output rows of 256 + 2 * margin pixels; with margins the fast line path
    // draws, as the host sets it up.
    void use_margins(int margin) {
        Ppu& ppu = *main_machine->ppu;
        set_margins(ppu, margin);
        picture.assign(size_t(224) * output_row_width(ppu), 0);
        begin_output(ppu, picture.data(), output_row_width(ppu) * 4, margin ? kRenderNewRenderer : 0);
    }
    int width() const { return output_row_width(*main_machine->ppu); }
    int margin() const { return main_machine->ppu->extraMax; }
    // Runs `count` frames holding `buttons` and draws the last one.
    void run(int count, uint32_t buttons = 0) {
        for (int i = 0; i < count; ++i) run_guest_frame(buttons);
        render_frame(*main_machine);
    }
    uint16_t word(uint32_t address) const { return uint16_t(main_wram[address] | main_wram[address + 1] << 8); }
    // Pixel at screen x (negative or past 255 inside the margins), output row y.
    uint32_t pixel(int x, int y) const { return picture[size_t(y) * width() + x + margin()]; }
    // Pixels of `colour` in the box [x0, x1) x [y0, y1).
    int count(uint32_t colour, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += pixel(x, y) == colour;
        return n;
    }
    // The most frequent colour of output row y over x = 0-255.
    uint32_t row_mode(int y) const {
        std::map<uint32_t, int> seen;
        for (int x = 0; x < 256; ++x) seen[pixel(x, y)]++;
        auto best = seen.begin();
        for (auto it = seen.begin(); it != seen.end(); ++it)
            if (it->second > best->second) best = it;
        return best->first;
    }
};
