/*
 * Repacks a 32-bit 0x00RRGGBB frame into tightly packed 3-byte RGB and encodes it as PNG through
 * stb_image_write, which is compiled into this file with static linkage.
 */
#include "video/frame_png.h"

#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

bool write_frame_png(const char* path, const uint32_t* pixels, int width, int height, int pitch) {
    if (!path || !pixels || width <= 0 || height <= 0) return false;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uint8_t* out = rgb.data();
    for (int y = 0; y < height; ++y) {
        // `pitch` is in bytes, so each row start is found through a byte pointer; this lets rows
        // carry padding beyond width * 4.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(
            reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * pitch);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = row[x];
            *out++ = static_cast<uint8_t>(p >> 16);
            *out++ = static_cast<uint8_t>(p >> 8);
            *out++ = static_cast<uint8_t>(p);
        }
    }
    return stbi_write_png(path, width, height, 3, rgb.data(), width * 3) != 0;
}
