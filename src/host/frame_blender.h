#pragma once
// Frame blending: each presented picture is the per-byte average of the
// current guest frame and the previous one.
#include <cstdint>
#include <vector>

struct FrameBlender {
    std::vector<uint32_t> previous;   // grown, never shrunk
    int width, height;
    bool valid;
};

// Per-byte average of two 0x00RRGGBB words, rounded down, without carries between bytes.
inline uint32_t average_pixels(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// A new guest frame: `out` = average of the stored frame and `current`, and
// `current` becomes the stored frame. `out` may be `current`. False (nothing
// blended, `out` untouched) when the size changed or nothing was stored.
bool blend_new_frame(FrameBlender& blender, const uint32_t* current, uint32_t* out, int width, int height);
// The same guest frame shown again: `out` = average of the stored frame and
// `current`; the store stays. False when the size changed or the store is invalid.
bool blend_same_frame(FrameBlender& blender, const uint32_t* current, uint32_t* out, int width, int height);
