// The S-DD1 decompressor: Golomb-coded runs feed eight run generators, a
// 33-state probability estimator per context turns runs into bits, and a
// context model over the bitplanes turns bits into bytes.
#include <cstdio>
#include <cstdlib>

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

// A context's state packed as status x 2 + MPS bit, with both successors
// worked out (an LPS that ends a run in status 0 or 1 also flips the MPS).
struct alignas(8) ContextStep {
    uint8_t status;
    uint8_t code;
    uint8_t mps;
    uint8_t after_mps_run;
    uint8_t after_lps;
};
struct ContextTable {
    ContextStep entry[66];
    constexpr ContextTable() : entry() {
        for (int status = 0; status < 33; status++) {
            for (int mps = 0; mps < 2; mps++) {
                const Evolution& e = kEvolution[status];
                const int flipped = status < 2 ? mps ^ 1 : mps;
                entry[status * 2 + mps] = {uint8_t(status), e.code, uint8_t(mps), uint8_t(e.next_mps * 2 + mps),
                                           uint8_t(e.next_lps * 2 + flipped)};
            }
        }
    }
};
constexpr ContextTable kContextSteps;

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

bool debug_enabled() {
    static const bool enabled = std::getenv("CORVANE_SDD1_DEBUG") != nullptr;
    return enabled;
}

uint8_t input_byte(const Sdd1& chip, uint32_t address) {
    const uint32_t offset = sdd1_linear_offset(chip, address & 0xFFFFFF);
    return offset < chip.rom_size ? chip.rom[offset] : 0;
}

// The header's bitplane type and context bits are template arguments: they
// pick the per-bit paths once per stream instead of once per bit. The input
// sits in a 64-bit buffer so a codeword is one shift, and a run generator
// decodes its next codeword every time and keeps it only when its run is
// over: which generator runs dry is data, and a branch on it mispredicts.
template <bool kTrace, unsigned kType, unsigned kContextBits>
struct Decoder {
    static constexpr uint8_t bitplane_type = kType;
    static constexpr uint8_t context_bits = kContextBits;
    const Sdd1& chip;
    const uint32_t start;
    uint32_t position = 0;    // input bits used, the header's four included
    uint64_t bits = 0;        // the unused input from `position`, first bit at the top
    unsigned valid = 0;       // how many bits of `bits` hold input
    uint32_t fetch;           // the next input byte to buffer
    uint16_t runs[8] = {};    // per run generator: MPS bits left | LPS pending << 8
    ContextStep state[32];    // each context's step, copied so the next bit waits on one load less
    uint8_t bitplane;
    uint16_t history[8] = {};
    uint32_t bit_number = 0;

    Decoder(const Sdd1& c, uint32_t address) : chip(c), start(address & 0xFFFFFF), fetch(start) {
        for (ContextStep& step : state) step = kContextSteps.entry[0];
        refill();
        consume(4);
        static constexpr uint8_t kFirstBitplane[4] = {1, 7, 3, 0};
        bitplane = kFirstBitplane[kType];
    }

    // The byte holding the next unused input bit.
    uint32_t address() const { return (start + position / 8) & 0xFFFFFF; }

    void refill() {
        while (valid <= 56) {
            bits |= uint64_t(input_byte(chip, fetch)) << (56 - valid);
            fetch = (fetch + 1) & 0xFFFFFF;
            valid += 8;
        }
    }

    void consume(unsigned count) {
        bits <<= count;
        valid -= count;
        position += count;
        if (valid < 8) refill();
    }

    void trace_codeword(unsigned code) const {
        const uint8_t byte0 = input_byte(chip, address());
        const unsigned bit_count = position & 7;
        const uint8_t word = uint8_t(bits >> 56);
        std::fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
                     address(), byte0, bit_count, code, uint8_t(byte0 << bit_count));
        if (word & 0x80)
            std::fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n",
                         byte0, input_byte(chip, address() + 1), bit_count + 1, code, word);
        else
            std::fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", byte0,
                         bit_count + 1, code, uint8_t(byte0 << bit_count));
    }

    // One bit from run generator `code`; `run_ended` when its run is used up.
    // A codeword starting with 1 is an LPS after the MPS count its next `code`
    // bits give; one starting with 0 is a run of 2^code MPS bits.
    unsigned run_bit(unsigned code, bool& run_ended) {
        unsigned run = runs[code];
        const bool needs_codeword = run == 0;
        uint8_t partial = 0;  // the traced codeword of an MPS-only run: the first byte's bits from the current one
        if constexpr (kTrace) {
            partial = uint8_t(input_byte(chip, address()) << (position & 7));
            std::fprintf(stderr,
                         "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n",
                         code, run & 0xFF, run >> 8, unsigned(needs_codeword));
            if (needs_codeword) trace_codeword(code);
        }
        // Masks rather than conditions: compilers turn the conditions back into branches.
        const unsigned word = unsigned(bits >> 56);
        const unsigned lps_mask = 0u - (word >> 7);
        const unsigned fresh = ((kRunCount.entry[word >> (7 - code)] | 0x100u) & lps_mask) | ((1u << code) & ~lps_mask);
        const unsigned used = 1 + (code & lps_mask);
        const unsigned need_mask = 0u - unsigned(needs_codeword);
        run |= fresh & need_mask;
        consume(used & need_mask);
        if constexpr (kTrace) {
            if (needs_codeword) {
                if (lps_mask)
                    std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n",
                                 code, word, run & 0xFF, word >> (7 - code));
                else
                    std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", code,
                                 partial, run & 0xFF);
                std::fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", code,
                             run & 0xFF, run >> 8);
            }
        }
        // MPS bits (0) while the count lasts, then the pending LPS (1).
        const unsigned bit = (run & 0xFF) == 0;
        run = (run - 1) & (bit - 1);
        runs[code] = uint16_t(run);
        run_ended = run == 0;
        if constexpr (kTrace) {
            std::fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", code, run & 0xFF,
                         run >> 8, bit);
            std::fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", code,
                         run & 0xFF, run >> 8, bit, unsigned(run_ended));
        }
        return bit;
    }

    unsigned estimated_bit(unsigned context) {
        const ContextStep step = state[context];
        bool run_ended;
        const unsigned bit = run_bit(step.code, run_ended);
        if (run_ended) state[context] = kContextSteps.entry[bit ? step.after_lps : step.after_mps_run];
        if constexpr (kTrace)
            std::fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n",
                         context, unsigned(step.status), step.code, step.mps, bit,
                         unsigned(run_ended));
        return bit ^ step.mps;
    }

    unsigned next_bit() {
        switch (kType) {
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
        uint16_t& h = history[bitplane];
        unsigned context = (bitplane & 1) << 4;
        switch (kContextBits) {
        case 0: context |= (h & 1) | ((h >> 5) & 0x0E); break;
        case 1: context |= (h & 1) | ((h >> 5) & 0x0C); break;
        case 2: context |= (h & 1) | ((h >> 5) & 0x06); break;
        default: context |= (h & 3) | ((h >> 5) & 0x0C); break;
        }
        const unsigned bit = estimated_bit(context);
        if constexpr (kTrace)
            std::fprintf(stderr,
                         "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u "
                         "currContext=%u -> bit=%u\n",
                         bitplane_type << 6, context_bits << 4, bit_number, bitplane, context, bit);
        h = uint16_t(h << 1 | bit);
        bit_number++;
        return bit;
    }

    void run(uint8_t* out, uint32_t length) {
        if (kType == 3) {
            for (uint32_t i = 0; i < length; i++) {
                unsigned byte = 0;
                for (unsigned bit = 0; bit < 8; bit++) byte |= next_bit() << bit;
                out[i] = uint8_t(byte);
            }
            return;
        }
        // Two bitplanes at a time: eight pixels of two bits give a byte of each plane.
        for (uint32_t i = 0; i < length; i += 2) {
            unsigned first = 0, second = 0;
            for (unsigned pixel = 0; pixel < 8; pixel++) {
                first = first << 1 | next_bit();
                second = second << 1 | next_bit();
            }
            out[i] = uint8_t(first);
            if (i + 1 < length) out[i + 1] = uint8_t(second);
        }
    }
};

template <bool kTrace, unsigned kType, unsigned kContextBits>
uint32_t decode(const Sdd1& chip, uint32_t address, uint8_t* out, uint32_t length) {
    Decoder<kTrace, kType, kContextBits> decoder(chip, address);
    decoder.run(out, length);
    return decoder.address();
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
