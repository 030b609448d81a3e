// Internal header scoring, candidate choice and board detection.
#include <cstdio>
#include <cstring>

#include "machine/cartridge.h"

// The table is indexed by board type, so its order must follow the board constants; negative or
// larger values give "unknown".
const char* board_type_name(int board_type) {
    static const char* const kNames[] = {"unknown", "lorom", "hirom", "superfx", "cx4",
                                         "dsp1",    "dsp1_hirom", "sa1", "sdd1"};
    if (board_type < 0 || board_type > kBoardSdd1) return "unknown";
    return kNames[board_type];
}

static char header_char(uint8_t byte) { return byte >= 32 && byte <= 126 ? char(byte) : '.'; }

// One KiB shifted left by the low five bits of the code: $0A gives 1 MiB, and $00 still gives
// 1024, which is why battery_ram_size treats 1024 or less as no RAM on several boards.
static uint64_t size_from_code(uint8_t code) { return uint64_t(1024) << (code & 31); }

static uint16_t read_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Rates the first instruction of the reset routine: games start with SEI or
// CLC, often jump; zeros, $FF and STP suggest the vector points at nothing.
static int reset_code_term(const uint8_t* data, size_t size, size_t pos, uint16_t vector,
                           bool snes_map) {
    // File offset of the reset target, taking the header to sit at $7FC0 of its bank: with the
    // header at pos $FFC0 and vector $8123, at is $FFC0 + $0123 - $7FC0 = $8123.
    int64_t at = int64_t(pos) + (vector & 0x7FFF) - 0x7FC0;
    if (at < 0 || uint64_t(at) >= size) return snes_map ? -15 : -24;
    uint8_t first = data[at];
    // The base term is 5 when the map byte is $2x or $3x, else -4; so $78 gives 11 with that map
    // and 2 without, and a first byte of $00 gives -1 or -10.
    int term = snes_map ? 5 : -4;
    if (first == 0x78 || first == 0x18) term = snes_map ? 11 : 2;
    if (first == 0x4C || first == 0x5C || first == 0x9C) term += 3;
    if (first == 0x00 || first == 0xFF || first == 0xDB) term -= 6;
    return term;
}

// Reads the 64 bytes at pos into a CartHeader and sums plausibility terms into score. map_guess is
// set first, so even a rejected position yields it: positions below $9000 guess board 1 ("lorom"
// in the name table), later ones board 2.
CartHeader score_header(const uint8_t* data, size_t size, size_t pos) {
    CartHeader h{};
    h.map_guess = pos < 0x9000 ? 1 : 2;
    // pos is compared with size before the subtraction, so size - pos cannot wrap.
    if (data == nullptr || pos > size || size - pos < 64) {
        h.score = -50;
        return h;
    }
    const uint8_t* p = data + pos;
    for (int i = 0; i < 21; i++) h.name[i] = header_char(p[i]);
    h.map_hi = p[21] >> 4;
    h.map_lo = p[21] & 15;
    h.chips_hi = p[22] >> 4;
    h.chips_lo = p[22] & 15;
    h.rom_size = size_from_code(p[23]);
    h.ram_size = size_from_code(p[24]);
    h.region = p[25];
    h.maker = p[26];
    h.version = p[27];
    h.complement = read_le16(p + 28);
    h.checksum = read_le16(p + 30);
    h.pal = (h.region >= 2 && h.region <= 12) || h.region == 17;

    // The bytes below the header exist only from offset 16 on.
    const uint8_t* ext = pos >= 16 ? p - 16 : nullptr;
    // Kind 3 (maker byte $33) also reads the 16 extended bytes below the header, kind 2 only their
    // last; when pos is under 16 those fields stay zero.
    if (h.maker == 0x33) {
        h.kind = 3;
        if (ext) {
            for (int i = 0; i < 2; i++) h.maker_code[i] = header_char(ext[i]);
            for (int i = 0; i < 4; i++) h.game_code[i] = header_char(ext[2 + i]);
            h.flash_size = size_from_code(ext[12]);
            h.exp_ram_size = size_from_code(ext[13]);
            h.special_version = ext[14];
            h.sub_type = ext[15];
        }
    } else if (p[20] == 0) {
        h.kind = 2;
        if (ext) h.sub_type = ext[15];
    } else {
        h.kind = 1;
    }

    // Each check adds for a plausible value and subtracts otherwise; a header passing all six
    // gives 5+5+8+8+5+5 = 36 before the reset-code term.
    int score = 0;
    score += h.region <= 20 ? 5 : -2;
    score += (h.chips_lo == 7 || h.chips_lo == 8 || h.chips_lo >= 11) ? -2 : 5;
    // Both fields promote to int, so only a true complement pair sums to exactly $FFFF.
    score += h.checksum + h.complement == 0xFFFF ? 8 : -6;
    uint16_t reset_vector = read_le16(p + 60);
    score += reset_vector >= 0x8000 ? 8 : -20;
    score += (h.chips_hi >= 6 && h.chips_hi <= 13) ? -2 : 5;
    score += (h.map_lo <= 3 || h.map_lo == 5) ? 5 : -2;
    score += reset_code_term(data, size, pos, reset_vector, h.map_hi == 2 || h.map_hi == 3);
    h.score = int16_t(score);
    return h;
}

// The first LoROM position is the default; clamping its score at zero makes a later candidate win
// only with a positive score strictly above the best so far, so ties keep the earlier position.
size_t choose_header_position(const uint8_t* data, size_t size) {
    size_t best = kHeaderLoRom;
    int best_score = score_header(data, size, kHeaderLoRom).score;
    if (best_score < 0) best_score = 0;
    struct Later {
        size_t pos;
        size_t needs_above;
    };
    static const Later kLater[] = {
        {kHeaderLoRomCopier, 33279}, {kHeaderHiRom, 65535}, {kHeaderHiRomCopier, 66047}};
    for (const Later& candidate : kLater) {
        // A candidate is scored only when the file is longer than its threshold, e.g. a 40000-byte
        // file tries the first later position but neither HiROM one.
        if (size <= candidate.needs_above) continue;
        int score = score_header(data, size, candidate.pos).score;
        if (score > best_score) {
            best = candidate.pos;
            best_score = score;
        }
    }
    return best;
}

static bool name_starts_with(const CartHeader& header, const char* prefix) {
    return std::strncmp(header.name, prefix, std::strlen(prefix)) == 0;
}

// Starts from the position-based guess and lets the chip-type nibbles override it; prints a reason
// and returns -1 when the board cannot be modelled.
int detect_board_type(const CartHeader& h) {
    int type = h.map_guess;
    unsigned map = h.map_hi * 16u + h.map_lo;
    if (h.chips_hi == 1) {
        type = kBoardSuperFx;
    } else if (h.chips_hi == 3) {
        type = kBoardSa1;
    } else if (h.chips_hi == 15 && h.sub_type == 0x10) {
        type = kBoardCx4;
    } else if (h.chips_hi == 0 && (h.chips_lo == 3 || h.chips_lo == 5)) {
        // NEC DSP boards are accepted only as map $20 with chip nibble 3, or one exact title with
        // map $31 and nibble 5; any other combination fails the load.
        if (map == 0x20 && h.chips_lo == 3) {
            type = kBoardDsp1;
        } else if (std::strcmp(h.name, "SUPER MARIO KART     ") == 0 && map == 0x31 &&
                   h.chips_lo == 5) {
            type = kBoardDsp1HiRom;
        } else {
            std::printf("Failed to load rom: unsupported NEC DSP board (map=%x, cartridge type=%02x)\n",
                        map, h.chips_hi * 16u + h.chips_lo);
            return -1;
        }
    }
    // Rejects values 8 and above; S-DD1 is assigned after this check, so its value 8 (by the name
    // table) still gets through.
    if (type >= 8) {
        std::printf("Failed to load rom: unsupported type (%d)\n", type);
        return -1;
    }
    // Other custom sub-types only warn; the board keeps the position-based type.
    if (h.chips_hi == 15 && h.sub_type != 0x10) {
        std::printf("Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) \xE2\x80\x94 its register "
                    "window is unbacked; expect off-rails reads.\n",
                    h.sub_type);
    }
    // Chip nibbles 4 with 3 or 5 under maker $33, or any of three title prefixes, select S-DD1
    // over every earlier choice.
    if ((h.chips_hi == 4 && (h.chips_lo == 3 || h.chips_lo == 5) && h.maker == 0x33) ||
        name_starts_with(h, "STAR OCEAN") || name_starts_with(h, "STREET FIGHTER ALPHA2") ||
        name_starts_with(h, "STREET FIGHTER ZERO2")) {
        type = kBoardSdd1;
    }
    return type;
}

// Returns bytes of battery RAM, capped at kMaxSramSize; boards not listed get 0.
uint32_t battery_ram_size(int board_type, const CartHeader& h) {
    uint64_t size = 0;
    switch (board_type) {
    case kBoardSuperFx:
        // SuperFX prefers the extended header's expansion RAM size when it lies in 1025..262144,
        // otherwise the header RAM size above 1024, otherwise 64 KiB.
        if (h.kind == 3 && h.exp_ram_size >= 1025 && h.exp_ram_size <= 262144) {
            size = h.exp_ram_size;
        } else {
            size = h.ram_size > 1024 ? h.ram_size : 65536;
        }
        break;
    case kBoardDsp1:
    case kBoardDsp1HiRom:
    case kBoardSa1:
    case kBoardSdd1:
        size = h.ram_size > 1024 ? h.ram_size : 0;
        break;
    case kBoardLoRom:
    case kBoardHiRom:
        // Plain boards trust any nonzero chip nibble, so a RAM size code of $00 there yields 1024
        // bytes.
        size = h.chips_lo != 0 ? h.ram_size : 0;
        break;
    default:
        break;
    }
    return uint32_t(size < kMaxSramSize ? size : kMaxSramSize);
}
