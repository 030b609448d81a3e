#pragma once
// The text test ROMs draw: a BG's 32 x 32 map whose tile numbers are ASCII
// codes, read as the screen shows it (from the row its vertical scroll puts
// at the top).
#include <algorithm>
#include <string>
#include <vector>

#include "video/ppu.h"

// The non-blank rows, trimmed, top to bottom.
inline std::vector<std::string> bg_text(const Ppu& ppu, int bg) {
    const int base = (ppu.regs.bgsc[bg] >> 2) * 0x400;
    const int top = ((ppu.regs.vscroll[bg] + 1) & 255) / 8;
    std::vector<std::string> rows;
    for (int r = 0; r < 28; r++) {
        std::string line;
        for (int c = 0; c < 32; c++) {
            const int tile = ppu.vram[(base + ((top + r) & 31) * 32 + c) & 0x7FFF] & 0x3FF;
            line += tile >= 32 && tile < 127 ? char(tile) : ' ';
        }
        line.erase(line.find_last_not_of(' ') + 1);
        line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
        if (!line.empty()) rows.push_back(line);
    }
    return rows;
}

inline std::string joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
}
