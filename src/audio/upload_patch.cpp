#include "audio/upload_patch.h"

#include <cstdio>
#include <cstring>

// A driver upload loop that acknowledges on port 0 before it reads the data
// byte from port 1. With the CPU side free-running, the CPU can overwrite
// port 1 with the next byte in between, so the two instructions are swapped.
void sound_driver_upload_patch(uint8_t* rom, uint32_t size) {
    static const uint8_t kLoop[15] = {0x2F, 0x1E, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4,
                                      0xD0, 0x10, 0xCB, 0xF4, 0xE4, 0xF5, 0xD6};
    static const uint8_t kReadFirst[4] = {0xE4, 0xF5, 0xCB, 0xF4};
    if (!rom || size < 17) return;
    for (uint32_t offset = 0; offset <= size - 17; offset++) {
        if (std::memcmp(rom + offset, kLoop, sizeof kLoop) != 0) continue;
        std::memcpy(rom + offset + 10, kReadFirst, sizeof kReadFirst);
        std::printf("[apu] Patched sound driver upload handshake at ROM 0x%06X\n", offset + 10);
        return;
    }
}
