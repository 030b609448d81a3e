#pragma once
// One present of the frozen guest: the last presented frame at twice its
// size with the open overlay (the save-state browser, or the rewind
// filmstrip when one is given) and the status overlays on top.
#include "host/overlay_canvas.h"

void overlay_present(const Canvas* filmstrip = nullptr);
// Forgets which debug captures were written (tests).
void overlay_dump_restart();
