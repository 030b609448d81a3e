#pragma once
// The audio unit: SPC700, its 64 KiB RAM, IPL ROM, timers and the S-DSP.
#include <cstdint>

struct Apu;

Apu* apu_create();
void apu_destroy(Apu* apu);
void apu_reset(Apu& apu);
