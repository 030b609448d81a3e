// The S-DD1 decompressor: Golomb-coded runs feed eight run generators, a
// 33-state probability estimator per context turns runs into bits, and a
// context model over the bitplanes turns bits into bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/sdd1/sdd1.h"

namespace {

struct Evolution {
    uint8_t code;      // run generator (code number) this status uses
    uint8_t next_mps;  // status after a run ends on MPS bits only
    uint8_t next_lps;  // status after a run ends with an LPS
};

constexpr Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

struct RunCountTable {
    uint8_t entry[256];
    constexpr RunCountTable() : entry() {
        for (int i = 1; i < 256; i++) {
            int top = 7;
            while (!(i >> top & 1)) top--;
            int value = 0;
            for (int bit = 0; bit < top; bit++) value |= ((i >> bit) & 1) << (top - 1 - bit);
            entry[i] = uint8_t(~value & ((1 << top) - 1));
        }
    }
};
constexpr RunCountTable kRunCount;

// The eight run generators live in one 64-bit word, a byte each (generator c
// at bits 8c-8c+7): the low seven bits count the MPS bits left in the run and
// bit 7 says an LPS follows them. An empty lane reads a codeword on its next
// use. Keeping them in a register spares every bit a store and reload through
// memory.
constexpr unsigned kLpsFlag = 0x80;
constexpr unsigned kLaneCount = 0x7F;

// For a run generator's use that reads codeword prefix `word` (its first 8
// bits, first bit at the top): the lane after that use, the input bits taken
// and the bit the use answers.
struct FreshTables {
    uint8_t lane[8 * 256];
    uint8_t used[8 * 256];
    uint8_t bit[8 * 256];
    constexpr FreshTables() : lane(), used(), bit() {
        for (unsigned code = 0; code < 8; code++) {
            for (unsigned word = 0; word < 256; word++) {
                const unsigned index = code * 256 + word;
                if (word & 0x80) {  // an LPS after the MPS count the next `code` bits give
                    const unsigned count = kRunCount.entry[word >> (7 - code)];
                    lane[index] = uint8_t(count ? kLpsFlag | (count - 1) : 0);
                    used[index] = uint8_t(code + 1);
                    bit[index] = count == 0;
                } else {  // 2^code MPS bits
                    lane[index] = uint8_t((1u << code) - 1);
                    used[index] = 1;
                }
            }
        }
    }
};

// What a context needs for its next bit, one 8-byte entry: its status and
// MPS (`step` = status x 2 + MPS), the shift of its generator's lane, and the
// offsets of its rows in the fresh-codeword and successor tables.
struct alignas(8) ContextState {
    uint8_t shift;        // 8 x code number
    uint8_t mps;
    uint8_t step;
    uint8_t code;
    uint16_t fresh_base;  // 256 x code number
    uint16_t successor_base;  // 2 x step
};

constexpr ContextState context_state(unsigned status, unsigned mps) {
    const unsigned code = kEvolution[status].code;
    const unsigned step = status * 2 + mps;
    return {uint8_t(code * 8), uint8_t(mps), uint8_t(step), uint8_t(code), uint16_t(code * 256), uint16_t(step * 2)};
}

// A context's state after its run ends, by successor_base + the bit that
// ended it (an LPS ending a run in status 0 or 1 also flips the MPS).
struct SuccessorTable {
    ContextState entry[66 * 2];
    constexpr SuccessorTable() : entry() {
        for (unsigned status = 0; status < 33; status++) {
            for (unsigned mps = 0; mps < 2; mps++) {
                const Evolution& e = kEvolution[status];
                const unsigned base = (status * 2 + mps) * 2;
                entry[base] = context_state(e.next_mps, mps);
                entry[base + 1] = context_state(e.next_lps, status < 2 ? mps ^ 1 : mps);
            }
        }
    }
};

// Side by side, so that one base register reaches them all.
struct DecodeTables {
    SuccessorTable successor;
    FreshTables fresh;
};
constexpr DecodeTables kTables{};

bool debug_enabled() {
    static const bool enabled = std::getenv("CORVANE_SDD1_DEBUG") != nullptr;
    return enabled;
}

uint8_t input_byte(const Sdd1& chip, uint32_t address) {
    const uint32_t offset = sdd1_linear_offset(chip, address & 0xFFFFFF);
    return offset < chip.rom_size ? chip.rom[offset] : 0;
}

// The history bits each context mode looks at: the context number is these
// bits gathered, so a table indexed by the masked history needs no gathering.
constexpr unsigned kHistoryMask[4] = {0x1C1, 0x181, 0x0C1, 0x183};
constexpr unsigned kContextSlots = 512;

// The unused input: up to 64 bits, the first at the top.
struct Input {
    uint64_t bits;
    unsigned valid;  // how many bits of `bits` hold input
    uint32_t fetch;  // the next input byte to buffer
};

// The header's bitplane type and context bits are template arguments: they
// pick the per-bit paths once per stream instead of once per bit. Each bit is
// one chain of loads and arithmetic with no branch on the data (which
// generator runs dry is data, and a branch on it mispredicts); the input, the
// run generators and the histories being decoded stay in locals so that they
// stay in registers.
template <bool kTrace, unsigned kType, unsigned kContextBits>
struct Decoder {
    static constexpr unsigned kMask = kHistoryMask[kContextBits];
    const Sdd1& chip;
    const uint32_t start;
    Input input{};
    uint32_t history[8] = {};
    // Context states by masked history, even bitplanes then odd ones.
    ContextState contexts[2][kContextSlots];
    uint32_t bit_number = 0;  // traced only

    Decoder(const Sdd1& c, uint32_t address) : chip(c), start(address & 0xFFFFFF) {
        std::fill(&contexts[0][0], &contexts[0][0] + 2 * kContextSlots, context_state(0, 0));
        input.fetch = start;
        refill(input);
        input.bits <<= 4;  // the header
        input.valid -= 4;
    }

    // Input bits used so far, the header's four included.
    uint32_t position(const Input& in) const { return ((in.fetch - start) & 0xFFFFFF) * 8 - in.valid; }
    // The byte holding the next unused input bit.
    uint32_t address(const Input& in) const { return (start + position(in) / 8) & 0xFFFFFF; }

    [[gnu::always_inline]] void refill(Input& in) const {
        while (in.valid <= 56) {
            in.bits |= uint64_t(input_byte(chip, in.fetch)) << (56 - in.valid);
            in.fetch = (in.fetch + 1) & 0xFFFFFF;
            in.valid += 8;
        }
    }

    void trace_codeword(const Input& in, unsigned code) const {
        const uint32_t at = address(in);
        const uint8_t byte0 = input_byte(chip, at);
        const unsigned bit_count = position(in) & 7;
        const uint8_t word = uint8_t(in.bits >> 56);
        std::fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
                     at, byte0, bit_count, code, uint8_t(byte0 << bit_count));
        if (word & 0x80)
            std::fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n",
                         byte0, input_byte(chip, at + 1), bit_count + 1, code, word);
        else
            std::fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", byte0,
                         bit_count + 1, code, uint8_t(byte0 << bit_count));
    }

    void trace_before(const Input& in, unsigned code, unsigned lane, bool fresh) const {
        std::fprintf(stderr,
                     "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n",
                     code, lane & kLaneCount, lane >> 7, unsigned(fresh));
        if (!fresh) return;
        trace_codeword(in, code);
        const unsigned word = unsigned(in.bits >> 56);
        if (word & 0x80) {
            const unsigned count = kRunCount.entry[word >> (7 - code)];
            std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n",
                         code, word, count, word >> (7 - code));
            std::fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", code, count, 1u);
        } else {
            // An MPS-only codeword is traced with the first byte's bits from the current one.
            const uint8_t partial = uint8_t(input_byte(chip, address(in)) << (position(in) & 7));
            std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", code, partial,
                         1u << code);
            std::fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", code, 1u << code,
                         0u);
        }
    }

    void trace_after(const ContextState& state, unsigned context, unsigned plane, unsigned lane, unsigned bit,
                     bool ended, unsigned out) {
        const unsigned code = state.code;
        std::fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", code,
                     lane & kLaneCount, lane >> 7, bit);
        std::fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", code,
                     lane & kLaneCount, lane >> 7, bit, unsigned(ended));
        std::fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n",
                     context, unsigned(state.step >> 1), code, unsigned(state.mps), bit, unsigned(ended));
        std::fprintf(stderr,
                     "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u "
                     "currContext=%u -> bit=%u\n",
                     kType << 6, kContextBits << 4, bit_number, plane, context, out);
        bit_number++;
    }

    static unsigned context_number(unsigned plane, uint32_t h) {
        unsigned context = (plane & 1) << 4;
        switch (kContextBits) {
        case 0: context |= (h & 1) | ((h >> 5) & 0x0E); break;
        case 1: context |= (h & 1) | ((h >> 5) & 0x0C); break;
        case 2: context |= (h & 1) | ((h >> 5) & 0x06); break;
        default: context |= (h & 3) | ((h >> 5) & 0x0C); break;
        }
        return context;
    }

    // The next bit of bitplane `plane`, whose history is `h`.
    [[gnu::always_inline]] unsigned next_bit(Input& in, uint64_t& runs, unsigned plane, uint32_t& h) {
        ContextState& slot = contexts[plane & 1][h & kMask];
        const unsigned shift = slot.shift, mps = slot.mps, fresh_base = slot.fresh_base;
        uint64_t kept, after_mps, after_lps;  // the successors load while the bit is worked out
        std::memcpy(&kept, &slot, sizeof kept);
        std::memcpy(&after_mps, &kTables.successor.entry[slot.successor_base], sizeof after_mps);
        std::memcpy(&after_lps, &kTables.successor.entry[slot.successor_base + 1], sizeof after_lps);
        const uint64_t lane_one = uint64_t(1) << shift;
        const unsigned lane = uint8_t(runs >> shift);
        const unsigned fresh = fresh_base + unsigned(in.bits >> 56);
        const unsigned fresh_lane = kTables.fresh.lane[fresh], used = kTables.fresh.used[fresh];
        const unsigned fresh_bit = kTables.fresh.bit[fresh];
        // Masks rather than conditions: which case applies is data, and
        // compilers turn conditions back into branches that mispredict.
        const uint64_t empty = 0 - uint64_t(lane == 0);
        const uint64_t lps_due = 0 - uint64_t(lane == kLpsFlag);
        if constexpr (kTrace) trace_before(in, slot.code, lane, empty != 0);
        // Counting an MPS down takes 1 from the lane, a due LPS takes its
        // flag, and an empty lane gets the fresh codeword's.
        const uint64_t fresh_step = (uint64_t(fresh_lane) << shift) + lane_one;
        const uint64_t lps_step = lane_one - (lane_one << 7);
        runs = runs - lane_one + (fresh_step & empty) + (lps_step & lps_due);
        const unsigned taken = used & unsigned(empty);
        in.bits <<= taken;
        in.valid -= taken;
        const unsigned bit = (unsigned(lps_due) & 1) | (unsigned(empty) & fresh_bit);
        const unsigned out = bit ^ mps;
        const unsigned after = uint8_t(runs >> shift);
        const uint64_t ended = 0 - uint64_t(after == 0);
        if constexpr (kTrace) {
            const ContextState state = slot;
            trace_after(state, context_number(plane, h), plane, after, bit, ended != 0, out);
        }
        const uint64_t successor = after_mps ^ ((after_mps ^ after_lps) & (0 - uint64_t(bit)));
        const uint64_t updated = kept ^ ((kept ^ successor) & ended);
        std::memcpy(&slot, &updated, sizeof updated);
        h = h * 2 + out;
        if (in.valid < 8) [[unlikely]]
            refill(in);
        return out;
    }

    void run(uint8_t* out, uint32_t length) {
        Input in = input;
        uint64_t runs = 0;
        if constexpr (kType == 3) {
            uint32_t h0 = 0, h1 = 0, h2 = 0, h3 = 0, h4 = 0, h5 = 0, h6 = 0, h7 = 0;
            for (uint32_t i = 0; i < length; i++) {
                unsigned byte = next_bit(in, runs, 0, h0);
                byte |= next_bit(in, runs, 1, h1) << 1;
                byte |= next_bit(in, runs, 2, h2) << 2;
                byte |= next_bit(in, runs, 3, h3) << 3;
                byte |= next_bit(in, runs, 4, h4) << 4;
                byte |= next_bit(in, runs, 5, h5) << 5;
                byte |= next_bit(in, runs, 6, h6) << 6;
                byte |= next_bit(in, runs, 7, h7) << 7;
                out[i] = uint8_t(byte);
            }
        } else {
            // Two bitplanes at a time: eight pixels of two bits give a byte of
            // each plane. The pair of planes changes every 128 bits (64 pixels,
            // 8 byte pairs): type 0 stays on planes 0-1, type 1 steps through
            // all four pairs, type 2 alternates between the first two.
            const uint32_t pairs = (length + 1) / 2;
            for (uint32_t pair = 0; pair < pairs;) {
                const uint32_t chunk = pair / 8;
                const unsigned even = kType == 0 ? 0 : kType == 1 ? (chunk & 3) * 2 : (chunk & 1) * 2;
                uint32_t h_even = history[even], h_odd = history[even + 1];
                const uint32_t end = std::min(pairs, (chunk + 1) * 8);
                for (; pair < end; pair++) {
#pragma GCC unroll 8
                    for (unsigned pixel = 0; pixel < 8; pixel++) {
                        next_bit(in, runs, even, h_even);
                        next_bit(in, runs, even + 1, h_odd);
                    }
                    // A history's last eight bits are the plane's byte, first pixel at the top.
                    out[pair * 2] = uint8_t(h_even);
                    if (pair * 2 + 1 < length) out[pair * 2 + 1] = uint8_t(h_odd);
                }
                history[even] = h_even;
                history[even + 1] = h_odd;
            }
        }
        input = in;
    }
};

template <bool kTrace, unsigned kType, unsigned kContextBits>
uint32_t decode(const Sdd1& chip, uint32_t address, uint8_t* out, uint32_t length) {
    Decoder<kTrace, kType, kContextBits> decoder(chip, address);
    decoder.run(out, length);
    return decoder.address(decoder.input);
}

template <bool kTrace>
uint32_t decode_stream(const Sdd1& chip, uint32_t address, uint8_t* out, uint32_t length) {
    using Decode = uint32_t (*)(const Sdd1&, uint32_t, uint8_t*, uint32_t);
    static constexpr Decode kByHeader[16] = {
        decode<kTrace, 0, 0>, decode<kTrace, 0, 1>, decode<kTrace, 0, 2>, decode<kTrace, 0, 3>,
        decode<kTrace, 1, 0>, decode<kTrace, 1, 1>, decode<kTrace, 1, 2>, decode<kTrace, 1, 3>,
        decode<kTrace, 2, 0>, decode<kTrace, 2, 1>, decode<kTrace, 2, 2>, decode<kTrace, 2, 3>,
        decode<kTrace, 3, 0>, decode<kTrace, 3, 1>, decode<kTrace, 3, 2>, decode<kTrace, 3, 3>,
    };
    return kByHeader[input_byte(chip, address) >> 4](chip, address, out, length);
}

}  // namespace

uint8_t sdd1_run_count(uint8_t codeword_prefix) { return kRunCount.entry[codeword_prefix]; }

uint32_t sdd1_decompress(const Sdd1& chip, uint32_t address, uint8_t* out, uint32_t length) {
    if (debug_enabled()) return decode_stream<true>(chip, address, out, length);
    return decode_stream<false>(chip, address, out, length);
}
