#pragma once
// The title's display-mode hooks: frame size, PPU margins and viewport for
// the configured DisplayAspect.
#include <cstdint>

#include "gen/title_descriptor.h"

void title_frame_size(int* width, int* height);
void title_video_setup(Ppu* ppu, uint32_t frame);
ViewportRect title_viewport(int window_width, int window_height);
