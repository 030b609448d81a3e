/*
 * Keeps the last two guest frames so each presented picture can average a frame with the one
 * before it. blend_new_frame shifts the stored frames and writes the blend. blend_same_frame
 * repeats that first blend when the same guest frame is presented again, using the older frame.
 * Any size change restarts the history, so the next new frame is shown unblended.
 */
#include "host/frame_blender.h"

#include <cstring>

namespace {

bool same_size(const FrameBlender& blender, int width, int height) {
    return blender.width == width && blender.height == height;
}

// Both buffers grow together and never shrink, so going from 256x224 to 256x239 and back reuses
// the memory; only the recorded width and height change.
void resize(FrameBlender& blender, int width, int height) {
    const size_t pixels = size_t(width) * size_t(height);
    if (blender.previous.size() < pixels) {
        blender.previous.resize(pixels);
        blender.older.resize(pixels);
    }
    blender.width = width;
    blender.height = height;
}

}  // namespace

bool blend_new_frame(FrameBlender& blender, const uint32_t* current, uint32_t* out, int width, int height) {
    const size_t pixels = size_t(width) * size_t(height);
    if (!blender.valid || !same_size(blender, width, height)) {
        resize(blender, width, height);
        // The first frame of a size is only stored. older_valid stays false so a repeat of it
        // cannot blend yet.
        std::memcpy(blender.previous.data(), current, pixels * 4);
        blender.valid = true;
        blender.older_valid = false;
        return false;
    }
    // The frame before is kept too, so a repeat of this frame shows this same blend.
    uint32_t* previous = blender.previous.data();
    uint32_t* older = blender.older.data();
    // Both inputs are read before `out[i]` is written, which is what lets `out` alias `current`.
    // Example: average_pixels(0x00FF0000, 0x00010000) = 0x00010000 + 0x007F0000 = 0x00800000.
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t now = current[i], before = previous[i];
        out[i] = average_pixels(before, now);
        older[i] = before;
        previous[i] = now;
    }
    blender.older_valid = true;
    return true;
}

bool blend_same_frame(FrameBlender& blender, const uint32_t* current, uint32_t* out, int width, int height) {
    if (!same_size(blender, width, height)) {
        resize(blender, width, height);
        // Both flags are cleared, so the next blend_new_frame stores rather than blends.
        blender.valid = false;
        blender.older_valid = false;
        return false;
    }
    if (!blender.valid || !blender.older_valid) return false;
    const size_t pixels = size_t(width) * size_t(height);
    const uint32_t* older = blender.older.data();
    for (size_t i = 0; i < pixels; ++i) out[i] = average_pixels(older[i], current[i]);
    return true;
}
