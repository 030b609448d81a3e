// Each chip's test cartridge runs end to end: machine set-up, scheduler,
// interpreter and bus, with the chip answering through its window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "coproc/coproc_fixture.h"
#include "coproc/dsp1/dsp1.h"
#include "coproc/dsp1_program.h"
#include "coproc/sdd1_compressor.h"
#include "guest/scheduler.h"
#include "machine/cartridge.h"
#include "machine/machine.h"

namespace {

std::vector<uint8_t> asm_rom(const char* name) { return read_file(std::string(CORVANE_ASM_DIR) + "/" + name); }

// Runs frames until the program sets its done flag at $7E:0010.
bool run_until_done(int frame_limit) {
    for (int frame = 0; frame < frame_limit; frame++) {
        if (main_wram[0x10] == 1) return true;
        run_guest_frame(0);
    }
    return main_wram[0x10] == 1;
}

uint16_t wram_word(uint32_t at) { return uint16_t(main_wram[at] | main_wram[at + 1] << 8); }

TEST(Dsp1Cartridge, EchoFirmwareAnswersThroughTheBus) {
    TempDir dir;
    const std::string firmware = dir.write("echo.rom", image_of(echo_program(false)));
    setenv("CORVANE_DSP1_ROM", firmware.c_str(), 1);
    const std::vector<uint8_t> rom = asm_rom("dsp1_echo.sfc");
    set_coprocessor_rom_path((dir.path / "dsp1_echo.sfc").c_str());
    Machine* machine = machine_setup(rom.data(), rom.size());
    unsetenv("CORVANE_DSP1_ROM");
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->cart->board_type, kBoardDsp1);
    EXPECT_EQ(coprocessor_setup_error(*machine->cart), nullptr);
    ASSERT_TRUE(run_until_done(10));
    const uint16_t expected[] = {0x1235, 0x0000, 0x0001, 0x8001};
    for (int i = 0; i < 4; i++) EXPECT_EQ(wram_word(0x100 + 2 * i), expected[i]) << i;
}

TEST(Dsp1Cartridge, MissingFirmwareIsASetupErrorNamingTheFile) {
    TempDir dir;
    const std::vector<uint8_t> rom = asm_rom("dsp1_echo.sfc");
    set_coprocessor_rom_path((dir.path / "dsp1_echo.sfc").c_str());
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    const char* problem = coprocessor_setup_error(*machine->cart);
    ASSERT_NE(problem, nullptr);
    EXPECT_NE(std::string(problem).find("dsp1b.rom"), std::string::npos) << problem;
}

TEST(Sdd1Cartridge, DmaDecompressesIntoWorkRam) {
    std::vector<uint8_t> rom = asm_rom("sdd1_dma.sfc");
    std::vector<uint8_t> plain(256);
    for (size_t i = 0; i < plain.size(); i++) plain[i] = uint8_t((i / 16) & 1 ? 0x3C : (i & 3) * 0x11);
    const std::vector<uint8_t> stream = sdd1_test::compress(plain, 0, 2);
    ASSERT_LE(stream.size(), 512u);
    const std::string marker = "SDD1DATA";
    const auto found = std::search(rom.begin(), rom.end(), marker.begin(), marker.end());
    ASSERT_NE(found, rom.end());
    std::copy(stream.begin(), stream.end(), found + long(marker.size()));
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->cart->board_type, kBoardSdd1);
    ASSERT_TRUE(run_until_done(10));
    EXPECT_EQ(std::vector<uint8_t>(main_wram + 0x2000, main_wram + 0x2100), plain);
    EXPECT_EQ(std::vector<uint8_t>(main_wram + 0x3000, main_wram + 0x3010),
              std::vector<uint8_t>(stream.begin(), stream.begin() + 16))
        << "the spent channel reads plain ROM";
}

}  // namespace
