#pragma once
// Frame blending: each presented picture is the per-byte average of the
// current guest frame and the one before it.
#include <cstdint>
#include <vector>

struct FrameBlender {
    std::vector<uint32_t> previous;   // the current guest frame, unblended; grown, never shrunk
    std::vector<uint32_t> older;      // the guest frame before it
    int width, height;
    bool valid;                       // `previous` holds a frame of this size
    bool older_valid;                 // `older` does too
};

// Per-byte average of two 0x00RRGGBB words, rounded down, without carries between bytes.
inline uint32_t average_pixels(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// A new guest frame: `out` = average of the stored frame and `current`, and
// `current` becomes the stored frame. `out` may be `current`. False (nothing
// blended, `out` untouched) when the size changed or nothing was stored.
bool blend_new_frame(FrameBlender& blender, const uint32_t* current, uint32_t* out, int width, int height);
// The same guest frame shown again: the same blend as its first
// presentation. False when the size changed or there is nothing to blend with.
bool blend_same_frame(FrameBlender& blender, const uint32_t* current, uint32_t* out, int width, int height);
