// The SA-1 RAM protection ROM of the shared test data: 222 checks of I-RAM
// and BW-RAM write protection from both sides, with messages and IRQs between
// the two CPUs, ending in "RESULT : PASSED" on its text screen.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest/scheduler.h"
#include "machine/cartridge.h"
#include "video/ppu.h"

namespace {

// The text screen is BG1's map at VRAM word 0: 32 words a row, the character
// codes in the low bytes.
std::string screen_row(const Ppu& ppu, int row) {
    std::string text;
    for (int column = 0; column < 32; column++) {
        const char c = char(ppu.vram[row * 32 + column] & 0xFF);
        text += c >= ' ' && c <= '~' ? c : ' ';
    }
    return text;
}

TEST(Sa1RamProtection, EveryCheckPasses) {
    const std::string path = std::string(CORVANE_SHARED_DIR) + "/testdata/roms/sa1/SA1RamProtectionTest.sfc";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->cart->board_type, kBoardSa1);
    constexpr int kResultRow = 7, kTestIdRow = 14;
    std::string result;
    for (int frame = 0; frame < 1200; frame++) {
        run_guest_frame(0);
        result = screen_row(*machine->ppu, kResultRow);
        if (result.find("PASSED") != std::string::npos || result.find("FAILED") != std::string::npos) break;
    }
    std::string screen;
    for (int row = 0; row < 28; row++) screen += screen_row(*machine->ppu, row) + "\n";
    EXPECT_NE(result.find("RESULT"), std::string::npos) << screen;
    EXPECT_NE(result.find("PASSED"), std::string::npos) << screen;
    EXPECT_NE(screen_row(*machine->ppu, kTestIdRow).find("222"), std::string::npos) << screen;
}

}  // namespace
