#pragma once
// The S-DSP's 512-entry interpolation table (values 0..1305) and the 4-tap
// interpolation over it.
#include <cstdint>

extern const int16_t kGaussianTable[512];

// Interpolates between b[1] and b[2] at position f (0..255) over the four
// samples b[0..3], oldest first. Only the last addition saturates; the result
// is 15 bits.
inline int gaussian_interpolate(const int16_t* b, int f) {
    const int16_t* g = kGaussianTable;
    int s = (b[0] * g[255 - f] >> 10) + (b[1] * g[511 - f] >> 10) + (b[2] * g[256 + f] >> 10);
    s = int16_t(s) + (b[3] * g[f] >> 10);
    s = s > 32767 ? 32767 : s < -32768 ? -32768 : s;
    return s >> 1;
}
