// The Cx4's 1024-entry data ROM, computed from its closed forms, and the
// optional cross-check against a dump of the chip's ROM.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coproc/cx4/cx4.h"
#include "host/env_setting.h"

namespace {

// The double square root can land one off for inputs this large, so the two loops walk the guess
// down and then up until root*root <= value < (root+1)*(root+1).
uint32_t isqrt(uint64_t value) {
    uint64_t root = uint64_t(std::sqrt(double(value)));
    while (root * root > value) root--;
    while ((root + 1) * (root + 1) <= value) root++;
    return uint32_t(root);
}

// Going through int64_t and masking keeps the low 24 bits, so a negative floor would wrap to its
// 24-bit two's-complement form rather than being clamped.
uint32_t floor24(double value) { return uint32_t(int64_t(std::floor(value))) & 0xFFFFFF; }

}  // namespace

void cx4_compute_data_rom(uint32_t table[kCx4DataRomEntries]) {
    const double pi = 3.14159265358979323846;
    // Entry 0 has no reciprocal, so it gets the 24-bit maximum. For i from 1 to 255 the entry is
    // 0x800000 / i, e.g. i=2 gives 0x400000.
    table[0] = 0xFFFFFF;
    for (uint32_t i = 1; i < 256; i++) table[i] = 0x800000 / i;
    // The square root of j shifted left by 40 is sqrt(j) times 2^20; j=4 gives 0x200000, and the
    // mask keeps the result within 24 bits.
    for (uint32_t j = 0; j < 256; j++) table[256 + j] = isqrt(uint64_t(j) << 40) & 0xFFFFFF;
    // Angles run from 0 up to just under pi/2, so the sines, arcsines, tangents and cosines are
    // never negative.
    for (uint32_t k = 0; k < 128; k++) {
        table[512 + k] = floor24(std::sin(k * pi / 256) * 16777216.0);
        table[640 + k] = floor24(std::asin(k / 128.0) * 5340353.715440872);
        // At k=64 the angle is pi/4, and the double tangent there can fall a hair under 1 and
        // floor to 0xFFFF, so that entry is pinned to 0x10000.
        table[768 + k] = k == 64 ? 0x10000 : floor24(std::tan(k * pi / 256) * 65536.0);
        // cos(0) scales to 0x1000000, which needs 25 bits, so min caps entry 896 at 0xFFFFFF.
        table[896 + k] = std::min<uint32_t>(uint32_t(std::floor(std::cos(k * pi / 256) * 16777216.0)), 0xFFFFFF);
    }
}

bool cx4_cross_check_file(Cx4& chip, const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    // One byte beyond the expected size is requested so that a file that is too long reads as got
    // > 3072 and is rejected.
    std::vector<uint8_t> bytes(3 * kCx4DataRomEntries + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    long size = long(got);
    // Only an oversized file is measured again by seeking to its end, so the message can report
    // its true length.
    if (got > 3 * kCx4DataRomEntries && std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::fclose(file);
    if (got != 3 * kCx4DataRomEntries) {
        std::printf("[cx4] %s is %u bytes, expected 3072 \xE2\x80\x94 ignoring\n", path, unsigned(size));
        return false;
    }
    uint32_t differ = 0, first = 0, computed = 0, stored = 0;
    for (uint32_t i = 0; i < kCx4DataRomEntries; i++) {
        // Each entry is three bytes, least significant first.
        const uint32_t value = bytes[3 * i] | uint32_t(bytes[3 * i + 1]) << 8 | uint32_t(bytes[3 * i + 2]) << 16;
        if (value != chip.data_rom[i]) {
            if (differ++ == 0) {
                first = i;
                computed = chip.data_rom[i];
                stored = value;
            }
            // A differing entry is overwritten with the file's value, and the first mismatch is
            // kept for the message. The table ends up equal to the file either way.
            chip.data_rom[i] = value;
        }
    }
    if (differ == 0) {
        std::printf("[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    } else {
        std::printf("\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s "
                    "(first at %u:\n[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n",
                    differ, path, first, computed, stored);
        std::printf("[cx4] Please report this mismatch: the closed forms are meant to reproduce the chip's\n"
                    "[cx4] data ROM exactly, so a difference points at a fault in them or in the file.\n"
                    "[cx4] Include the file's size and digest with the report.\n");
    }
    // True means the file had the right size, whether or not any entries differed; this is what
    // ends the candidate search.
    return true;
}

bool cx4_load_firmware(Cx4& chip, const char* rom_path) {
    // The table is computed before any file is looked at, so it is complete even when no candidate
    // exists.
    cx4_compute_data_rom(chip.data_rom);
    chip.data_rom_ready = true;
    std::vector<std::string> candidates;
    if (const char* chosen = env_setting("CX4_ROM")) candidates.emplace_back(chosen);
    candidates.emplace_back("cx4.rom");
    candidates.emplace_back("cx4.data.rom");
    candidates.emplace_back("firmware/cx4.rom");
    // A path with no '/' adds no candidate. Otherwise cx4.rom in the ROM's own directory is tried
    // last.
    if (rom_path && std::strlen(rom_path) < 1008) {
        if (const char* slash = std::strrchr(rom_path, '/'))
            candidates.push_back(std::string(rom_path, size_t(slash - rom_path) + 1) + "cx4.rom");
    }
    for (const std::string& candidate : candidates)
        if (cx4_cross_check_file(chip, candidate.c_str())) return true;
    std::printf("[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none "
                "is required)\n");
    // The result is true on every path, because the computed table serves without a file.
    return true;
}
