#pragma once
// Reference pictures of the test ROMs: loading them at 15-bit precision and
// counting the pixels of a frame that differ. Include from one file per test
// program (it carries stb_image's implementation).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "guest/scheduler.h"
#include "video/frame_png.h"
#include "video/ppu.h"
#include "video/render_frame.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

// The reference reduced to 256 x 224 words of 15-bit colour (x: red bits 0-4).
inline bool load_reference(const std::string& path, std::vector<uint16_t>& out) {
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (!data) return false;
    const int sx = width / 256;
    const int sy = height / 224;
    const bool ok = sx >= 1 && sy >= 1 && width == 256 * sx && height == 224 * sy;
    if (ok) {
        out.assign(256 * 224, 0);
        for (int y = 0; y < 224; ++y) {
            for (int x = 0; x < 256; ++x) {
                int sum[3] = {};
                for (int i = 0; i < sx; ++i) {
                    const stbi_uc* p = data + ((y * sy) * width + x * sx + i) * 3;
                    for (int c = 0; c < 3; ++c) sum[c] += p[c] >> 3;
                }
                out[y * 256 + x] = static_cast<uint16_t>(sum[0] / sx | (sum[1] / sx) << 5 | (sum[2] / sx) << 10);
            }
        }
    }
    stbi_image_free(data);
    return ok;
}

inline uint16_t to_15bit(uint32_t p) {
    return static_cast<uint16_t>(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10);
}

// `slack`: how far each 5-bit channel may be off; 1 for captures that went
// through a colour curve moving some levels by one step (blue 30 stored as
// 248), 0 for the others.
inline bool same_colour(uint16_t a, uint16_t b, int slack) {
    for (int shift = 0; shift < 15; shift += 5) {
        const int d = ((a >> shift) & 31) - ((b >> shift) & 31);
        if (d < -slack || d > slack) return false;
    }
    return true;
}

inline int mismatches(const std::vector<uint32_t>& frame, const std::vector<uint16_t>& reference, int slack) {
    int count = 0;
    for (int i = 0; i < 256 * 224; ++i) count += !same_colour(to_15bit(frame[i]), reference[i], slack);
    return count;
}

inline std::string first_difference(const std::vector<uint32_t>& frame, const std::vector<uint16_t>& reference,
                                    int slack) {
    for (int i = 0; i < 256 * 224; ++i) {
        if (same_colour(to_15bit(frame[i]), reference[i], slack)) continue;
        char text[96];
        std::snprintf(text, sizeof text, "first at x %d, y %d: $%04X, expected $%04X", i % 256, i / 256,
                      to_15bit(frame[i]), reference[i]);
        return text;
    }
    return {};
}

// Runs `rom` from power-on for frames 0..last_frame (joypad bits input(n) in
// frame n) and fails the test unless a frame from first_frame on matches the
// reference within `slack`; the closest frame is then written to `failure_png`.
template <class Input>
void expect_a_frame_matches(const std::vector<uint8_t>& rom, const std::vector<uint16_t>& reference, int slack,
                            int first_frame, int last_frame, Input input, const std::string& failure_png) {
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    std::vector<uint32_t> frame(256 * 224);
    begin_output(*machine->ppu, frame.data(), 256 * 4, 0);
    int best = 256 * 224 + 1;
    std::vector<uint32_t> best_frame = frame;
    for (int n = 0; n <= last_frame && best > 0; ++n) {
        run_guest_frame(input(n));
        render_frame(*machine);
        if (n < first_frame) continue;
        const int count = mismatches(frame, reference, slack);
        if (count < best) {
            best = count;
            best_frame = frame;
        }
    }
    if (best > 0) {
        write_frame_png(failure_png.c_str(), best_frame.data(), 256, 224, 256 * 4);
        ADD_FAILURE() << "best frame differs in " << best << " pixels (" << first_difference(best_frame, reference, slack)
                      << "); written to " << failure_png;
    }
}
