// The SA-1 RAM protection ROM of the shared test data: 222 checks of I-RAM
// and BW-RAM write protection from both sides, with messages and IRQs between
// the two CPUs, ending in "RESULT : PASSED" on its text screen.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bg_text.h"
#include "guest/scheduler.h"
#include "machine/cartridge.h"

namespace {

TEST(Sa1RamProtection, EveryCheckPasses) {
    const std::string path = std::string(CORVANE_SHARED_DIR) + "/testdata/roms/sa1/SA1RamProtectionTest.sfc";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->cart->board_type, kBoardSa1);
    // Rows that hold a label and, further on, what it must read.
    auto line_with = [](const std::vector<std::string>& rows, const std::string& label) {
        for (const std::string& row : rows)
            if (row.find(label) != std::string::npos) return row;
        return std::string();
    };
    std::vector<std::string> rows;
    for (int frame = 0; frame < 1200; frame++) {
        run_guest_frame(0);
        rows = bg_text(*machine->ppu, 0);
        const std::string result = line_with(rows, "RESULT");
        if (result.find("PASSED") != std::string::npos || result.find("FAILED") != std::string::npos) break;
    }
    EXPECT_NE(line_with(rows, "RESULT").find("PASSED"), std::string::npos) << joined(rows);
    EXPECT_NE(line_with(rows, "TEST ID").find("222"), std::string::npos) << joined(rows);
}

}  // namespace
