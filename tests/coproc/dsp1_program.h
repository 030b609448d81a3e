#pragma once
// Field-packing helpers that assemble uPD77C25 programs for the tests, and the
// 8 KiB firmware image around them.
#include <cstdint>
#include <vector>

#include "coproc/dsp1/dsp1.h"

// Source and destination numbers of the OP and LD formats.
enum Src : uint32_t { sTRB, sA, sB, sTR, sDP, sRP, sRO, sSGN, sDR, sDRNF, sSR, sSIM, sSIL, sK, sL, sMEM };
enum Dst : uint32_t { dNON, dA, dB, dTR, dDP, dRP, dDR, dSR, dSOL, dSOM, dK, dKLR, dKLM, dL, dTRB, dMEM };
enum Alu : uint32_t { aNOP, aOR, aAND, aXOR, aSUB, aADD, aSBB, aADC, aDEC, aINC, aNOT, aSAR1, aRCL1, aSLL2, aSLL4, aXCHG };
enum PSel : uint32_t { pRAM, pIDB, pM, pN };

struct OpFields {
    uint32_t alu = aNOP, psel = pRAM, use_b = 0, dpl = 0, dph = 0, rp_dec = 0, src = sTRB, dst = dNON;
};
inline uint32_t op(const OpFields& f) {
    return f.psel << 20 | f.alu << 16 | f.use_b << 15 | f.dpl << 13 | f.dph << 9 | f.rp_dec << 8 | f.src << 4 | f.dst;
}
inline uint32_t rt(const OpFields& f) { return 1u << 22 | op(f); }
inline uint32_t move(uint32_t src, uint32_t dst) { return op({.src = src, .dst = dst}); }
inline uint32_t jp(uint32_t condition, uint32_t target) { return 2u << 22 | condition << 13 | target << 2; }
inline uint32_t ld(uint16_t value, uint32_t dst) { return 3u << 22 | uint32_t(value) << 6 | dst; }
constexpr uint32_t kJmp = 0x100, kCall = 0x140;

// An 8 KiB image: the start word, then `program`, then the data ROM.
inline std::vector<uint8_t> image_of(const std::vector<uint32_t>& program, const std::vector<uint16_t>& data = {},
                              bool reversed = false) {
    std::vector<uint8_t> image(kDsp1FirmwareSize);
    std::vector<uint32_t> words{kDsp1StartWord};
    words.insert(words.end(), program.begin(), program.end());
    for (size_t i = 0; i < words.size(); i++) {
        const uint8_t b[3] = {uint8_t(words[i]), uint8_t(words[i] >> 8), uint8_t(words[i] >> 16)};
        for (int j = 0; j < 3; j++) image[3 * i + j] = reversed ? b[2 - j] : b[j];
    }
    for (size_t i = 0; i < data.size(); i++) {
        image[6144 + 2 * i + (reversed ? 1 : 0)] = uint8_t(data[i]);
        image[6144 + 2 * i + (reversed ? 0 : 1)] = uint8_t(data[i] >> 8);
    }
    return image;
}

// Echo firmware: request a word, wait for it, send it back plus one, repeat.
inline std::vector<uint32_t> echo_program(bool eight_bit) {
    return {
        ld(eight_bit ? kDsp1SrDrc : 0, dSR),  // 1
        move(sDR, dNON),                      // 2: request input (RQM set)
        jp(0x0BE, 3),                         // 3: wait while RQM
        move(sDRNF, dA),                      // 4
        op({.alu = aINC}),                    // 5
        move(sA, dDR),                        // 6: output (RQM set)
        jp(0x0BE, 7),                         // 7: wait until read
        jp(kJmp, 2),                          // 8
    };
}
