// Test ROMs that time the CPU chip: the multiplier's partial products and the
// instructions that run between a general DMA and the interrupt that came due
// during it. Each runs headless; the results are read from the text it draws.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bg_text.h"
#include "guest/scheduler.h"
#include "video/ppu.h"

namespace {

std::vector<uint8_t> load_rom(const std::string& relative) {
    std::ifstream file(std::string(CORVANE_SHARED_DIR) + "/testdata/roms/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}


// The ROM's checksum input: each printed hex line contributes its two bytes,
// each "?" marker its character.
uint32_t printed_crc(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        if (line == "?") {
            bytes += '?';
        } else {
            bytes += char(std::stoi(line.substr(0, 2), nullptr, 16));
            bytes += char(std::stoi(line.substr(2, 2), nullptr, 16));
        }
    }
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// mul_timing multiplies $FF by 1 and reads the product 3 to 10 CPU cycles
// after the $4203 write, through 19 instruction sequences that sweep the
// master-clock distance in steps of 2, and prints each read. A read finds one
// step done per cycle between the write and the read: 2^steps - 1. The ROM
// checks a CRC-32 of its output, and the output below with line 7 as "0007"
// is exactly the one its checksum expects. Line 7 prints the CPU's B register
// before the reads of that line: the ROM's console code leaves $08 there (its
// scroll routine builds a VRAM address $08xx in 16-bit A), and the 65816
// keeps B through TXA with an 8-bit accumulator, so the checksum the ROM
// expects cannot come out of a console that runs this code; our run prints
// the checksum of the same reads with that $08, and "Failed".
TEST(CpuTimingRoms, MultiplierResultsBuildUpOneStepPerCycle) {
    const std::vector<std::string> expected_with_b = {
        "0003", "?", "?", "0007", "?", "?", "0807", "000F", "000F", "?", "001F", "001F", "001F",
        "003F", "003F", "003F", "003F", "007F", "007F", "007F", "00FF", "00FF", "00FF", "00FF", "00FF"};
    std::vector<std::string> expected_by_rom = expected_with_b;
    expected_by_rom[6] = "0007";
    const std::vector<uint8_t> rom = load_rom("blargg-cpu/mul_timing.smc");
    ASSERT_EQ(rom.size(), 65536u);
    // The ROM keeps the checksum it expects little-endian at $00:8B0E.
    const uint32_t rom_expects = uint32_t(rom[0x8B0E] | rom[0x8B0F] << 8 | rom[0x8B10] << 16 | uint32_t(rom[0x8B11]) << 24);
    EXPECT_EQ(printed_crc(expected_by_rom), rom_expects);

    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    std::vector<std::string> rows;
    for (int frame = 0; frame < 120; frame++) {
        run_guest_frame(0);
        rows = bg_text(*machine->ppu, 1);
        if (!rows.empty() && (rows.back() == "Passed" || rows.back() == "Failed")) break;
    }
    ASSERT_GE(rows.size(), 3u) << joined(rows);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", printed_crc(expected_with_b));
    EXPECT_EQ(rows[rows.size() - 3], crc) << joined(rows);
    EXPECT_EQ(rows[rows.size() - 2], "mul_timing");
}

// dma_irq_test starts a 257-byte general DMA with an H/V IRQ (or the NMI)
// coming due during it and counts the instructions that run before the
// handler. The expected counts are those of the test's own documentation; in
// the SEI rows no interrupt comes within the test, which then stores $FF and
// clears the high byte itself, so the row reads $00FF (the documentation
// writes that outcome as $FFFF).
TEST(CpuTimingRoms, InterruptsWaitForInstructionsAfterAGeneralDma) {
    const std::vector<std::string> expected = {
        "IRQ - INC A           $0002", "IRQ - LDA IMM8        $0002", "IRQ - LDA16+INC       $0001",
        "IRQ - INC+LDA16       $0002", "IRQ - CLI+INC         $0001", "IRQ - SEI+INC         $00FF",
        "IRQ - SEI+CLI+INC     $0001", "NMI - INC A           $0002", "NMI - LDA IMM16       $0001",
        "NMI - CLI+INC         $0001", "W16:IRQ - INC A       $0001", "W16:IRQ - LDA IMM8    $0001",
        "W16:IRQ - LDA16+INC   $0001", "W16:IRQ - INC+LDA16   $0001", "W16:IRQ - CLI+INC     $0001",
        "W16:IRQ - SEI+INC     $00FF", "W16:NMI - INC A       $0001", "W16:NMI - LDA IMM16   $0001",
        "W16:NMI - CLI+INC     $0000"};
    const std::vector<uint8_t> rom = load_rom("dma-irq/dma_irq_test.sfc");
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    std::vector<std::string> rows;
    for (int frame = 0; frame < 120; frame++) {
        run_guest_frame(0);
        rows = bg_text(*machine->ppu, 0);
        if (rows.size() > expected.size() && rows.back() == expected.back()) break;
    }
    ASSERT_EQ(rows.size(), expected.size() + 1) << joined(rows);
    EXPECT_EQ(rows[0], "IRQ/NMI DELAY AFTER W:$420B");
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(rows[i + 1], expected[i]);
}

}  // namespace
