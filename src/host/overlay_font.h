#pragma once
// The 8 x 8 one-bit glyphs the overlays draw text with.
#include <cstdint>

constexpr int kOverlayFontFirst = 32;
constexpr int kOverlayFontGlyphs = 95;   // U+0020..U+007E
extern const uint8_t kOverlayFont[kOverlayFontGlyphs][8];
