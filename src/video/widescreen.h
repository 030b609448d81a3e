#pragma once
// Widescreen margins: extra columns drawn on both sides of the 256-column picture.
#include "video/ppu.h"

// All three margins = min(margin, 272).
void set_margins(Ppu& ppu, int margin);
// Reserves `margin` columns per side in the output rows without drawing them yet.
void set_margin_capacity(Ppu& ppu, int margin);

// Width in pixels of one output row.
inline int output_row_width(const Ppu& ppu) { return 256 + 2 * ppu.extraMax; }
