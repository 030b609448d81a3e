// The 65816 test ROMs run headless, end to end (machine set-up, scheduler,
// interpreter, PPU): each verdict is read from the text the ROM draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "guest/scheduler.h"
#include "video/frame_png.h"
#include "video/ppu.h"
#include "video/render_frame.h"

namespace {

// The ROM writes text into BG1's 32 x 32 tile map with tile number = ASCII code.
std::string screen_row(const Ppu& ppu, int row)
{
    const int map = (ppu.regs.bgsc[0] & 0xFC) << 8;
    std::string text;
    for (int column = 0; column < 32; ++column) {
        const int tile = ppu.vram[(map + row * 32 + column) & 0x7FFF] & 0x3FF;
        text += tile >= 0x20 && tile < 0x7F ? char(tile) : ' ';
    }
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

std::string screen_text(const Ppu& ppu)
{
    std::string text;
    for (int row = 0; row < 28; ++row) {
        std::string line = screen_row(ppu, row);
        if (!line.empty()) text += line + "\n";
    }
    return text;
}

// Status line: "Running tests..." then " Success" or " Failed" once the ROM is done.
TEST(CputestRom, EveryTestPasses)
{
    const std::string path = std::string(CORVANE_SHARED_DIR) + "/testdata/roms/gilyon/cputest.sfc";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    std::vector<uint32_t> frame(256 * 224);
    begin_output(*machine->ppu, frame.data(), 256 * 4, 0);

    constexpr int kFrameLimit = 600;
    std::string status;
    int frames = 0;
    while (frames < kFrameLimit && status.find("Success") == std::string::npos &&
           status.find("Failed") == std::string::npos) {
        run_guest_frame(0);
        render_frame(*machine);
        status = screen_row(*machine->ppu, 1);
        frames++;
    }
    const std::string text = screen_text(*machine->ppu);
    if (status != "Running tests... Success") {
        const std::string out = std::string(CORVANE_BUILD_DIR) + "/cputest_rom.png";
        write_frame_png(out.c_str(), frame.data(), 256, 224, 256 * 4);
        ADD_FAILURE() << "after " << frames << " frames the screen reads:\n" << text << "(picture: " << out << ")";
    }
    // The last test's number stays on screen.
    EXPECT_NE(text.find("Test number: 0649"), std::string::npos) << text;
}

// The single-instruction ROMs show one page per opcode, each for about a
// frame, with a PASS or FAIL verdict per line; the picture test only sees
// the last page. Every page must appear with all of its lines passing.
struct InstructionRom {
    const char* name;   // peterlemon/<name>.sfc
    int pages;          // opcodes tested
    int lines;          // verdict lines per page
};

void PrintTo(const InstructionRom& rom, std::ostream* os) { *os << rom.name; }

const InstructionRom kInstructionRoms[] = {
    {"CPUADC", 15, 8}, {"CPUSBC", 15, 8}, {"CPUBIT", 9, 4}, {"CPUCMP", 21, 4},
    {"CPULDR", 25, 4}, {"CPUSTR", 24, 2}, {"CPUMOV", 2, 4},
};

class InstructionPages : public ::testing::TestWithParam<InstructionRom> {};

TEST_P(InstructionPages, EveryLinePasses)
{
    const InstructionRom& param = GetParam();
    const std::string path = std::string(CORVANE_SHARED_DIR) + "/testdata/roms/peterlemon/" + param.name + ".sfc";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);

    std::map<std::string, int> passes_by_page;  // "(Opcode: $xx)" -> most PASS lines seen at once
    int failed_lines = 0;
    std::string first_failed_screen;
    for (int frame = 0; frame < 90; ++frame) {
        run_guest_frame(0);
        std::string page;
        int passes = 0;
        for (int row = 0; row < 28; ++row) {
            const std::string line = screen_row(*machine->ppu, row);
            if (line.find("(Opcode: $") != std::string::npos) page = line.substr(line.find("(Opcode: $"));
            if (line.size() >= 4 && line.compare(line.size() - 4, 4, "PASS") == 0) passes++;
            if (line.find("FAIL") == std::string::npos) continue;
            if (failed_lines++ == 0)
                first_failed_screen = "frame " + std::to_string(frame) + ":\n" + screen_text(*machine->ppu);
        }
        if (!page.empty()) passes_by_page[page] = std::max(passes_by_page[page], passes);
    }
    EXPECT_EQ(failed_lines, 0) << "first failing screen, " << first_failed_screen;
    EXPECT_EQ(int(passes_by_page.size()), param.pages);
    for (const auto& [page, passes] : passes_by_page) EXPECT_EQ(passes, param.lines) << page;
}

std::string rom_name(const ::testing::TestParamInfo<InstructionRom>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(PeterLemon, InstructionPages, ::testing::ValuesIn(kInstructionRoms), rom_name);

}  // namespace
