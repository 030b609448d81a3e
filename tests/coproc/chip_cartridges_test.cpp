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
#include "video/ppu.h"

namespace {

// Loads a cartridge assembled into the build's assembly directory.
std::vector<uint8_t> asm_rom(const char* name) { return read_file(std::string(CORVANE_ASM_DIR) + "/" + name); }

// Runs frames until the program sets its done flag at $7E:0010.
bool run_until_done(int frame_limit) {
    // The flag is checked before each frame and once more after the loop, so a program that
    // finishes in the last allowed frame still counts, and a limit of 0 only checks the flag.
    for (int frame = 0; frame < frame_limit; frame++) {
        if (main_wram[0x10] == 1) return true;
        run_guest_frame(0);
    }
    return main_wram[0x10] == 1;
}

// Little-endian word from work RAM: bytes 0x35 at `at` and 0x12 at `at + 1` give 0x1235.
uint16_t wram_word(uint32_t at) { return uint16_t(main_wram[at] | main_wram[at + 1] << 8); }

TEST(Dsp1Cartridge, EchoFirmwareAnswersThroughTheBus) {
    TempDir dir;
    const std::string firmware = dir.write("echo.rom", image_of(echo_program(false)));
    // The firmware variable is set only around machine_setup and removed straight after, so later
    // tests in the process don't see it.
    setenv("CORVANE_DSP1_ROM", firmware.c_str(), 1);
    const std::vector<uint8_t> rom = asm_rom("dsp1_echo.sfc");
    set_coprocessor_rom_path((dir.path / "dsp1_echo.sfc").c_str());
    Machine* machine = machine_setup(rom.data(), rom.size());
    unsetenv("CORVANE_DSP1_ROM");
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->cart->board_type, kBoardDsp1);
    EXPECT_EQ(coprocessor_setup_error(*machine->cart), nullptr);
    ASSERT_TRUE(run_until_done(10));
    // The four results sit two bytes apart from $7E:0100 to $7E:0107.
    const uint16_t expected[] = {0x1235, 0x0000, 0x0001, 0x8001};
    for (int i = 0; i < 4; i++) EXPECT_EQ(wram_word(0x100 + 2 * i), expected[i]) << i;
}

TEST(Dsp1Cartridge, MissingFirmwareIsASetupErrorNamingTheFile) {
    TempDir dir;
    // Nothing is written into the temporary directory and no firmware variable is set, yet setup
    // must still return a machine and report the problem through coprocessor_setup_error.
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
    // Every other 16-byte run is 0x3C, and the runs between cycle 0x00, 0x11, 0x22, 0x33 by `i &
    // 3`: for example, i = 5 gives 0x11 and i = 20 gives 0x3C.
    for (size_t i = 0; i < plain.size(); i++) plain[i] = uint8_t((i / 16) & 1 ? 0x3C : (i & 3) * 0x11);
    const std::vector<uint8_t> stream = sdd1_test::compress(plain, 0, 2);
    ASSERT_LE(stream.size(), 512u);
    const std::string marker = "SDD1DATA";
    const auto found = std::search(rom.begin(), rom.end(), marker.begin(), marker.end());
    ASSERT_NE(found, rom.end());
    // The stream overwrites the ROM bytes just after the marker, which stays in place; this
    // happens before machine_setup, so the machine is built from the patched image.
    std::copy(stream.begin(), stream.end(), found + long(marker.size()));
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->cart->board_type, kBoardSdd1);
    ASSERT_TRUE(run_until_done(10));
    EXPECT_EQ(std::vector<uint8_t>(main_wram + 0x2000, main_wram + 0x2100), plain);
    // After the decompressing transfer, the channel reads the stream's bytes unchanged, so the
    // first 16 bytes must match the compressed data.
    EXPECT_EQ(std::vector<uint8_t>(main_wram + 0x3000, main_wram + 0x3010),
              std::vector<uint8_t>(stream.begin(), stream.begin() + 16))
        << "the spent channel reads plain ROM";
}

TEST(Cx4Cartridge, EndOfProgramInterruptsTheCpu) {
    std::vector<uint8_t> rom = asm_rom("cx4_irq.sfc");
    // The patch comes before machine_setup, which decides the board type that the next assertion
    // checks.
    rom[0x7FBF] = 0x10;  // header sub-type: Cx4
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->cart->board_type, kBoardCx4);
    ASSERT_TRUE(run_until_done(10));
    // One more frame lets the program run past its done flag before its stored status and the IRQ
    // line are checked.
    run_guest_frame(0);
    EXPECT_EQ(main_wram[0x12] & 0x02, 0x02) << "status shows the IRQ";
    EXPECT_EQ(main_wram[0x11], 5) << "R0 written by the Cx4 program";
    EXPECT_FALSE(coprocessor_irq(*machine->cart)) << "acknowledged";
}

// The public Cx4 test cartridge checks the RAM, register and vector windows
// and prints PASS or FAIL per region.
TEST(Cx4Cartridge, TestRomPassesEveryRegion) {
    const std::vector<uint8_t> rom = read_file(std::string(CORVANE_SHARED_DIR) + "/testdata/roms/cx4/cx4test.sfc");
    ASSERT_EQ(rom.size(), 32768u);
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->cart->board_type, kBoardCx4);
    // This cartridge sets no done flag, so a fixed 120 frames are run before its text is read.
    for (int frame = 0; frame < 120; frame++) run_guest_frame(0);
    const Ppu& ppu = *machine->ppu;
    // The ROM writes its text into a BG3 tile map with tile number = ASCII code.
    const int map = (ppu.regs.bgsc[2] & 0xFC) << 8;
    std::string text;
    for (int row = 0; row < 28; row++) {
        for (int column = 0; column < 32; column++) {
            const int tile = ppu.vram[(map + row * 32 + column) & 0x7FFF] & 0x3FF;
            text += tile >= 0x20 && tile < 0x7F ? char(tile) : ' ';
        }
        text += "\n";
    }
    int passes = 0;
    // The search restarts one byte after each hit, and exactly seven hits are required.
    for (size_t at = text.find("PASS"); at != std::string::npos; at = text.find("PASS", at + 1)) passes++;
    EXPECT_EQ(passes, 7) << text;
    EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
}

}  // namespace
