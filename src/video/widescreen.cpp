/*
 * Clamps a requested margin to 0..kMarginLimit and stores it either as margins drawn on both sides
 * or as row capacity with nothing drawn.
 */
#include "video/widescreen.h"

#include <algorithm>

namespace {

uint16_t clamp_margin(int margin) {
    return static_cast<uint16_t>(std::clamp(margin, 0, kMarginLimit));
}

}  // namespace

void set_margins(Ppu& ppu, int margin) {
    const uint16_t m = clamp_margin(margin);
    ppu.extraMax = m;
    ppu.extraLeft = m;
    ppu.extraRight = m;
}

void set_margin_capacity(Ppu& ppu, int margin) {
    ppu.extraMax = clamp_margin(margin);
    ppu.extraLeft = 0;
    ppu.extraRight = 0;
}
