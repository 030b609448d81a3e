// Finding and decoding the player's DSP-1 firmware image.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coproc/dsp1/dsp1.h"
#include "host/env_setting.h"

// The order is the environment setting, then the three names in the working directory, then under
// firmware/, then in the ROM's directory. A path with no '/' or of 1004 or more characters adds
// nothing, and duplicate entries are possible.
std::vector<std::string> dsp1_firmware_candidates(const char* rom_path) {
    static const char* const kNames[] = {"dsp1b.rom", "dsp1.rom", "dsp1.bin"};
    std::vector<std::string> names;
    if (const char* chosen = env_setting("DSP1_ROM")) names.emplace_back(chosen);
    for (const char* name : kNames) names.emplace_back(name);
    for (const char* name : kNames) names.push_back(std::string("firmware/") + name);
    if (rom_path && std::strlen(rom_path) < 1004) {
        const char* slash = std::strrchr(rom_path, '/');
        if (slash) {
            const std::string directory(rom_path, size_t(slash - rom_path) + 1);
            for (const char* name : kNames) names.push_back(directory + name);
        }
    }
    return names;
}

bool dsp1_decode_firmware(Dsp1& dsp, const uint8_t* image, bool* reversed) {
    const uint32_t little = image[0] | uint32_t(image[1]) << 8 | uint32_t(image[2]) << 16;
    const uint32_t big = uint32_t(image[0]) << 16 | uint32_t(image[1]) << 8 | image[2];
    // The first three bytes decide the byte order; little-endian is tested first. If neither order
    // matches, dsp is left untouched.
    bool is_big;
    if (little == kDsp1StartWord) is_big = false;
    else if (big == kDsp1StartWord) is_big = true;
    else return false;
    for (uint32_t i = 0; i < kDsp1ProgramWords; i++) {
        const uint8_t* p = image + 3 * i;
        dsp.program[i] = is_big ? (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2])
                                : (p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
    }
    // The data ROM starts at byte 6144, just after 2048 three-byte instructions, and its 1024
    // two-byte words fill the image to 8192 bytes in the same byte order.
    const uint8_t* data = image + 3 * kDsp1ProgramWords;
    for (uint32_t j = 0; j < kDsp1DataRomWords; j++) {
        const uint8_t* p = data + 2 * j;
        dsp.data_rom[j] = is_big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8);
    }
    *reversed = is_big;
    return true;
}

bool dsp1_load_firmware_file(Dsp1& dsp, const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    // One extra byte is read so that a longer file is caught by got > 8192. Only then is the
    // file's real size measured for the message.
    std::vector<uint8_t> image(kDsp1FirmwareSize + 1);
    const size_t got = std::fread(image.data(), 1, image.size(), file);
    long size = long(got);
    if (got > kDsp1FirmwareSize && std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::fclose(file);
    if (got != kDsp1FirmwareSize) {
        std::printf("[dsp1] %s is %u bytes, expected 8192 - ignoring\n", path, unsigned(size));
        return false;
    }
    bool reversed = false;
    if (!dsp1_decode_firmware(dsp, image.data(), &reversed)) {
        std::printf("[dsp1] %s does not start with the DSP-1 start word $97C000 in either byte order "
                    "- ignoring\n",
                    path);
        return false;
    }
    std::printf("[dsp1] loaded %s (%s firmware byte order)\n", path, reversed ? "reversed" : "little-endian");
    return true;
}

bool dsp1_load_firmware(Dsp1& dsp, const char* rom_path) {
    for (const std::string& candidate : dsp1_firmware_candidates(rom_path)) {
        // The first file that passes both the size check and the marker check ends the search.
        if (dsp1_load_firmware_file(dsp, candidate.c_str())) {
            dsp.firmware_present = true;
            // Resetting at the last sync mark clears the registers without making the chip owe
            // time from before the load.
            dsp1_reset(dsp, dsp.last_sync);
            return true;
        }
    }
    std::printf("[dsp1] LLE build requires an 8192-byte DSP-1 firmware image. Set CORVANE_DSP1_ROM or place "
                "dsp1b.rom/dsp1.rom nearby. DSP-1 will not execute without firmware.\n");
    // On failure firmware_present keeps its earlier value, so dsp1_sync will keep dropping owed
    // cycles.
    return false;
}
