#pragma once
// A test-only S-DD1 compressor written from the published algorithm: the same
// context model and probability estimator as the decoder, with a Golomb-run
// encoder per code number. A run's codeword is only known when the run ends,
// but the decoder reads it when the run starts, so each run reserves its slot
// in the stream at its start and fills it at its end.
#include <cstdint>
#include <vector>

namespace sdd1_test {

struct Evolution {
    uint8_t code, next_mps, next_lps;
};
// Status -> code number, next status after a run of MPS bits, after an LPS.
inline constexpr Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

// The c-bit suffix whose run-count entry is `zeros`: the suffix is the count
// inverted and bit-reversed.
inline uint32_t lps_suffix(unsigned code, uint32_t zeros) {
    const uint32_t inverted = ~zeros & ((1u << code) - 1);
    uint32_t reversed = 0;
    for (unsigned bit = 0; bit < code; bit++) reversed |= ((inverted >> bit) & 1) << (code - 1 - bit);
    return reversed;
}

inline std::vector<uint8_t> compress(const std::vector<uint8_t>& data, unsigned type, unsigned context_bits) {
    // The bits in the order the decoder's output stage asks for them.
    std::vector<uint8_t> bits;
    if (type == 3) {
        for (uint8_t byte : data)
            for (unsigned bit = 0; bit < 8; bit++) bits.push_back((byte >> bit) & 1);
    } else {
        for (size_t i = 0; i < data.size(); i += 2) {
            const uint8_t first = data[i], second = i + 1 < data.size() ? data[i + 1] : 0;
            for (int pixel = 7; pixel >= 0; pixel--) {
                bits.push_back((first >> pixel) & 1);
                bits.push_back((second >> pixel) & 1);
            }
        }
    }

    struct Slot {
        uint32_t value;
        unsigned length;
    };
    std::vector<Slot> slots;
    int open_slot[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    uint32_t zeros[8] = {};
    uint8_t status[32] = {}, mps[32] = {};
    uint16_t history[8] = {};
    static constexpr uint8_t kFirstBitplane[4] = {1, 7, 3, 0};
    unsigned bitplane = kFirstBitplane[type];

    for (uint32_t bit_number = 0; bit_number < bits.size(); bit_number++) {
        switch (type) {
        case 0: bitplane ^= 1; break;
        case 1:
            bitplane ^= 1;
            if (!(bit_number & 0x7F)) bitplane = (bitplane + 2) & 7;
            break;
        case 2:
            bitplane ^= 1;
            if (!(bit_number & 0x7F)) bitplane ^= 2;
            break;
        default: bitplane = bit_number & 7; break;
        }
        const uint16_t h = history[bitplane];
        unsigned context = (bitplane & 1) << 4;
        switch (context_bits) {
        case 0: context |= (h & 1) | ((h >> 5) & 0x0E); break;
        case 1: context |= (h & 1) | ((h >> 5) & 0x0C); break;
        case 2: context |= (h & 1) | ((h >> 5) & 0x06); break;
        default: context |= (h & 3) | ((h >> 5) & 0x0C); break;
        }
        const unsigned x = bits[bit_number];
        const unsigned current = status[context];
        const unsigned code = kEvolution[current].code;
        const unsigned b = x ^ mps[context];
        if (open_slot[code] < 0) {
            open_slot[code] = int(slots.size());
            slots.push_back({0, 0});
            zeros[code] = 0;
        }
        bool run_ended = false;
        if (b) {
            slots[size_t(open_slot[code])] = {1u << code | lps_suffix(code, zeros[code]), code + 1};
            run_ended = true;
        } else if (++zeros[code] == (1u << code)) {
            slots[size_t(open_slot[code])] = {0, 1};
            run_ended = true;
        }
        if (run_ended) {
            open_slot[code] = -1;
            if (b) {
                if (current < 2) mps[context] ^= 1;
                status[context] = kEvolution[current].next_lps;
            } else {
                status[context] = kEvolution[current].next_mps;
            }
        }
        history[bitplane] = uint16_t(h << 1 | x);
    }
    // Runs still open end as full MPS runs; the decoder stops before their end.
    for (int& slot : open_slot)
        if (slot >= 0) slots[size_t(slot)] = {0, 1};

    std::vector<uint8_t> out{uint8_t((type << 2 | context_bits) << 4)};
    unsigned position = 4;  // next bit within the last byte, from the top
    for (const Slot& slot : slots) {
        for (int bit = int(slot.length) - 1; bit >= 0; bit--) {
            if (position == 8) {
                out.push_back(0);
                position = 0;
            }
            if ((slot.value >> bit) & 1) out.back() |= uint8_t(0x80 >> position);
            position++;
        }
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

}  // namespace sdd1_test
