/*
 * Exercises cartridge loading from raw bytes through board mapping. It covers header scoring and
 * the choice of header position, copier-header stripping, board detection and its log lines, size
 * limits, reload, padding, battery-RAM sizing, bus mapping per board, malformed input, and loading
 * through a Machine. The helpers build synthetic images: make_rom fills an image with 0xEA and
 * put_header writes one header into it. load_capturing loads an image and captures stdout so log
 * lines can be compared. expect_mapping checks the bus by comparing rom_byte_pointer results
 * against offsets into the loaded ROM. Any test that fills an image with a pattern calls
 * put_header afterwards, because the fill would overwrite the header bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "guest/guest_cpu.h"
#include "machine/cartridge.h"
#include "machine/machine.h"
#include "video/ppu.h"

namespace {

// Lets std::unique_ptr release a Cartridge through cartridge_destroy, so every test frees its cart
// even when an ASSERT returns early.
struct CartDeleter {
    void operator()(Cartridge* cart) const { cartridge_destroy(cart); }
};
using CartPtr = std::unique_ptr<Cartridge, CartDeleter>;

// Creates a standalone cartridge by passing a null argument to cartridge_create; CartridgeMachine
// instead obtains its cart from machine_create.
CartPtr new_cart() { return CartPtr(cartridge_create(nullptr)); }

// Header fields for put_header, laid out from pos: title at 0..20, then map at 21, chips at 22,
// ROM code at 23, RAM code at 24, region at 25 and maker at 26. The defaults form the "base" case
// of ScoreTerms, which scores 47.
struct HeaderSpec {
    const char* title = "TEST CART";
    uint8_t map = 0x20;
    uint8_t chips = 0x00;
    uint8_t rom_code = 0x08;
    uint8_t ram_code = 0x00;
    uint8_t region = 0x01;
    uint8_t maker = 0x00;
    uint8_t sub_type = 0x00;  // written at pos - 1
    // Written at pos - 3, the byte that FieldsAndCharacterRule reads back as exp_ram_size.
    uint8_t exp_ram_code = 0x00;
    // When false the complement is written as 0, so checksum plus complement no longer sums to
    // 0xFFFF.
    bool valid_checksum = true;
    // Stored at pos + 60 and pos + 61; only its low 15 bits place the first opcode.
    uint16_t reset_vector = 0x8000;
    uint8_t first_opcode = 0x78;  // SEI
};

// Writes a header at file offset `pos` and the reset routine's first byte where
// the scoring looks for it.
void put_header(std::vector<uint8_t>& rom, size_t pos, const HeaderSpec& fields) {
    // pos must be at least 3 because p[-3] and p[-1] are written. pos + 61 must be inside the
    // vector, since nothing here checks bounds.
    uint8_t* p = rom.data() + pos;
    // Blank-pads the 21-byte title first, so a short title ends in spaces rather than in the 0xEA
    // filler.
    std::memset(p, ' ', 21);
    std::memcpy(p, fields.title, std::min<size_t>(21, std::strlen(fields.title)));
    p[21] = fields.map;
    p[22] = fields.chips;
    p[23] = fields.rom_code;
    p[24] = fields.ram_code;
    p[25] = fields.region;
    p[26] = fields.maker;
    p[27] = 0;
    // The valid pair is 0x1234 and 0xEDCB, which sum to 0xFFFF. Both values are stored
    // little-endian, complement first.
    uint16_t checksum = 0x1234, complement = fields.valid_checksum ? 0xFFFF - 0x1234 : 0;
    p[28] = complement & 0xFF;
    p[29] = complement >> 8;
    p[30] = checksum & 0xFF;
    p[31] = checksum >> 8;
    p[60] = fields.reset_vector & 0xFF;
    p[61] = fields.reset_vector >> 8;
    // The extended-header bytes sit just below the header; FieldsAndCharacterRule fills the rest
    // of those 16 bytes by hand.
    p[-3] = fields.exp_ram_code;
    p[-1] = fields.sub_type;
    // Maps the vector to a file offset relative to a header 0x7FC0 bytes into its bank. For
    // example, pos 0x100 with vector 0x8000 gives 0x100 + 0 - 0x7FC0, which wraps around as size_t
    // to a huge value.
    size_t code = pos + (fields.reset_vector & 0x7FFF) - 0x7FC0;
    // The bounds check also catches that wrapped value, so no opcode is written and the scorer
    // sees the reset code as lying outside the file.
    if (code < rom.size()) rom[code] = fields.first_opcode;
}

std::vector<uint8_t> make_rom(size_t size, size_t pos, const HeaderSpec& fields) {
    // 0xEA fills every byte outside the header, including the place where the scorer looks for the
    // first opcode unless put_header overwrites it.
    std::vector<uint8_t> rom(size, 0xEA);
    put_header(rom, pos, fields);
    return rom;
}

// Returns everything load_cartridge printed, and reports success through ok. Capture must end
// before another CaptureStdout starts, which GetCapturedStdout ensures.
std::string load_capturing(Cartridge& cart, const std::vector<uint8_t>& bytes, bool& ok) {
    testing::internal::CaptureStdout();
    ok = load_cartridge(cart, bytes.data(), bytes.size());
    return testing::internal::GetCapturedStdout();
}

// Returns an empty vector if the file cannot be opened; the caller's size assertion then fails
// instead of loading nothing.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the ROM size the loader is expected to round up to, with 32 KiB as the floor. For example,
// 3 MiB goes 32 KiB, 64 KiB, … 4 MiB, and 36 KiB becomes 64 KiB.
uint32_t next_power_of_two(size_t size) {
    uint32_t n = 32768;
    while (n < size) n <<= 1;
    return n;
}

// Every board answers the whole address space without faulting.
void sweep_bus(Cartridge& cart) {
    // The offsets hit both ends of each half-bank, along with $3000, $4800 and $6000, which the
    // mapping tests use as register or RAM windows.
    static const uint16_t kOffsets[] = {0x0000, 0x1FFF, 0x3000, 0x4800, 0x6000, 0x7FFF, 0x8000, 0xFFFF};
    for (int bank = 0; bank < 256; bank++) {
        for (uint16_t offset : kOffsets) {
            // Writes come before reads so that a board wiring writes into ROM or RAM is also
            // exercised. The value read is not checked.
            cart_write(cart, uint8_t(bank), offset, 0x5A);
            (void)cart_read(cart, uint8_t(bank), offset);
            // A non-null pointer must fall inside rom .. rom + rom_size. For an empty cart this
            // means no pointer at all, because the range is then empty.
            const uint8_t* p = rom_byte_pointer(cart, uint8_t(bank), offset);
            if (p) {
                ASSERT_GE(p, cart.rom);
                ASSERT_LT(p, cart.rom + cart.rom_size);
            }
        }
    }
}

}  // namespace

TEST(CartridgeTestData, EveryRomIsDetectedWithTitleMapAndChips) {
    // CORVANE_SHARED_DIR comes from the build; the manifest and ROM files are read from its
    // testdata/roms directory.
    const std::string root = std::string(CORVANE_SHARED_DIR) + "/testdata/roms/";
    std::ifstream manifest(root + "MANIFEST.tsv");
    ASSERT_TRUE(manifest) << "missing " << root << "MANIFEST.tsv";
    std::string line;
    // Discards the first line, the column header, before reading data rows.
    std::getline(manifest, line);  // column names
    int checked = 0;
    while (std::getline(manifest, line)) {
        std::vector<std::string> cols;
        std::stringstream fields(line);
        for (std::string col; std::getline(fields, col, '\t');) cols.push_back(col);
        // Column use: 0 file name, 1 byte size, 6 title, 7 "HiROM" or "LoROM", 8 chip byte in hex.
        // Rows with fewer than nine columns are skipped.
        if (cols.size() < 9) continue;
        const std::string& file = cols[0];
        if (!file.ends_with(".sfc") && !file.ends_with(".smc")) continue;
        SCOPED_TRACE(file);
        std::vector<uint8_t> bytes = read_file(root + file);
        ASSERT_EQ(bytes.size(), std::stoul(cols[1]));

        auto cart = new_cart();
        bool ok = false;
        load_capturing(*cart, bytes, ok);
        ASSERT_TRUE(ok);
        // name is compared as a C string; an unprintable title appears as dots, so an empty
        // manifest title must match a title made only of dots.
        std::string title = cart->header.name;
        if (cols[6].empty()) {
            EXPECT_EQ(title.find_first_not_of('.'), std::string::npos) << title;
        } else {
            // The manifest drops trailing padding, which is spaces or (from zero bytes) dots.
            title.erase(title.find_last_not_of(". ") + 1);
            EXPECT_EQ(title, cols[6]);
        }
        // map_guess is 2 for HiROM and 1 for LoROM, matching the values
        // ResetCodeOutsideFileAndShortFiles checks by position.
        EXPECT_EQ(cart->header.map_guess == 2 ? "HiROM" : "LoROM", cols[7]);
        // Rebuilds the chip byte from its two nibbles, so 0x35 is checked as 3 * 16 + 5.
        unsigned chips = cart->header.chips_hi * 16u + cart->header.chips_lo;
        EXPECT_EQ(chips, std::stoul(cols[8], nullptr, 16));
        // The map column decides the board unless the chip byte names one of the three
        // coprocessors checked below, which override it.
        int expected_board = cols[7] == "HiROM" ? kBoardHiRom : kBoardLoRom;
        if (chips == 0x14) expected_board = kBoardSuperFx;
        if (chips == 0x35) expected_board = kBoardSa1;
        if (chips == 0xF3) expected_board = kBoardCx4;
        EXPECT_EQ(cart->board_type, expected_board);
        EXPECT_FALSE(cart->copier_header_stripped);
        EXPECT_EQ(cart->file_rom_size, bytes.size());
        // file_rom_size keeps the file's length while rom_size is rounded up, and copying starts
        // at file offset 0 because none of these files is expected to carry a copier header.
        EXPECT_EQ(cart->rom_size, next_power_of_two(bytes.size()));
        EXPECT_EQ(std::memcmp(cart->rom, bytes.data(), 0x7FC0), 0);
        checked++;
    }
    // The count guards against rows being silently skipped, whether by a malformed manifest or by
    // changed extensions.
    EXPECT_EQ(checked, 40);
}

TEST(CartridgeHeader, ScoreTerms) {
    struct Case {
        const char* what;
        HeaderSpec fields;
        int score;
    };
    // Builds a HeaderSpec from the defaults with one change applied, so each case differs from the
    // base in only the field it names.
    auto with = [](auto change) {
        HeaderSpec s;
        change(s);
        return s;
    };
    // Base: region +5, chips_lo +5, checksum +8, vector +8, chips_hi +5, map_lo +5, SEI on map $2x +11.
    const Case cases[] = {
        {"base", HeaderSpec{}, 47},
        {"region above 20", with([](HeaderSpec& s) { s.region = 21; }), 40},
        {"chips_lo 7", with([](HeaderSpec& s) { s.chips = 0x07; }), 40},
        {"chips_lo 11", with([](HeaderSpec& s) { s.chips = 0x0B; }), 40},
        {"bad checksum", with([](HeaderSpec& s) { s.valid_checksum = false; }), 33},
        {"chips_hi 6", with([](HeaderSpec& s) { s.chips = 0x60; }), 40},
        {"map_lo 4", with([](HeaderSpec& s) { s.map = 0x24; }), 40},
        {"map_lo 5", with([](HeaderSpec& s) { s.map = 0x25; }), 47},
        {"map_hi 0 with SEI", with([](HeaderSpec& s) { s.map = 0x00; }), 38},
        {"CLC", with([](HeaderSpec& s) { s.first_opcode = 0x18; }), 47},
        {"JMP", with([](HeaderSpec& s) { s.first_opcode = 0x4C; }), 44},
        {"JML on map $1x", with([](HeaderSpec& s) { s.map = 0x10; s.first_opcode = 0x5C; }), 35},
        {"BRK", with([](HeaderSpec& s) { s.first_opcode = 0x00; }), 35},
        {"STP on map $0x", with([](HeaderSpec& s) { s.map = 0x00; s.first_opcode = 0xDB; }), 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> rom = make_rom(0x8000, kHeaderLoRom, c.fields);
        // Each expected score follows from the base of 47. For example, region 21, chips 7 and map
        // 4 each cost 7 points, a bad checksum costs 14, and BRK as the first opcode costs 12.
        EXPECT_EQ(score_header(rom.data(), rom.size(), kHeaderLoRom).score, c.score);
    }
}

TEST(CartridgeHeader, ResetCodeOutsideFileAndShortFiles) {
    // From a header at $100 the reset routine would lie before the file's start.
    HeaderSpec fields;
    // Map $21 is used first, then $01, to show that the penalty for reset code outside the file
    // depends on the map byte.
    fields.map = 0x21;
    std::vector<uint8_t> rom = make_rom(0x10000, 0x100, fields);
    // The base terms other than the opcode add up to 36. Losing the opcode to a wrapped offset
    // costs 15 here, for a total of 21.
    EXPECT_EQ(score_header(rom.data(), rom.size(), 0x100).score, 5 + 5 + 8 + 8 + 5 + 5 - 15);
    fields.map = 0x01;
    put_header(rom, 0x100, fields);
    // With map $01 the same missing code costs 24, for a total of 12.
    EXPECT_EQ(score_header(rom.data(), rom.size(), 0x100).score, 5 + 5 + 8 + 8 + 5 + 5 - 24);

    // A file ending one byte short of 64 bytes past kHeaderLoRom cannot hold the header and
    // vectors, so it scores the floor of -50. The same holds for a 100-byte file and for a null
    // pointer.
    EXPECT_EQ(score_header(rom.data(), 0x7FC0 + 63, kHeaderLoRom).score, -50);
    EXPECT_EQ(score_header(rom.data(), 100, kHeaderHiRomCopier).score, -50);
    EXPECT_EQ(score_header(nullptr, 0, kHeaderLoRom).score, -50);
    // map_guess follows only the position asked about: 1 at offset 0 and 2 at kHeaderHiRom.
    EXPECT_EQ(score_header(rom.data(), rom.size(), 0).map_guess, 1);
    EXPECT_EQ(score_header(rom.data(), rom.size(), kHeaderHiRom).map_guess, 2);
}

TEST(CartridgeHeader, FieldsAndCharacterRule) {
    std::vector<uint8_t> rom = make_rom(0x8000, kHeaderLoRom, HeaderSpec{});
    uint8_t* p = rom.data() + kHeaderLoRom;
    // The title bytes 0x1F and 0x7F both show up as '.' in name, while the rest of the 21
    // characters are kept, trailing spaces included.
    p[0] = 0x1F;
    p[1] = 0x7F;
    // Codes are powers of two in KiB: RAM code 5 gives 1024 << 5 = 32768, and the default ROM code
    // 8 gives 262144.
    p[24] = 0x05;
    p[25] = 0x02;
    p[26] = 0x33;
    // Fills the 16 bytes below the header: two-character maker code, four-character game code, six
    // zero bytes, then flash code 3, expansion RAM code 5, special version 7 and sub-type 0x10.
    // memcpy copies the embedded zeros as ordinary bytes.
    std::memcpy(p - 16, "01ABCD\0\0\0\0\0\0\x03\x05\x07\x10", 16);
    CartHeader h = score_header(rom.data(), rom.size(), kHeaderLoRom);
    EXPECT_STREQ(h.name, "..ST CART            ");
    EXPECT_EQ(h.kind, 3);
    EXPECT_STREQ(h.maker_code, "01");
    EXPECT_STREQ(h.game_code, "ABCD");
    // Flash code 3 becomes 1024 << 3 = 8192, and expansion code 5 becomes 32768.
    EXPECT_EQ(h.flash_size, 8192u);
    EXPECT_EQ(h.exp_ram_size, 32768u);
    EXPECT_EQ(h.special_version, 7);
    EXPECT_EQ(h.sub_type, 0x10);
    EXPECT_EQ(h.rom_size, 262144u);
    EXPECT_EQ(h.ram_size, 32768u);
    EXPECT_EQ(h.pal, 1);
    EXPECT_EQ(h.checksum + h.complement, 0xFFFF);

    // With the maker byte cleared, kind drops to 2 while sub_type is still read. The maker code
    // then stays empty, because maker byte 0x33 is what made kind 3.
    p[26] = 0x00;
    p[20] = 0x00;
    h = score_header(rom.data(), rom.size(), kHeaderLoRom);
    EXPECT_EQ(h.kind, 2);
    EXPECT_EQ(h.sub_type, 0x10);
    EXPECT_EQ(h.maker_code[0], 0);
    // A printable character at title position 20 gives kind 1, and then no extended bytes are
    // used, so sub_type reads as 0.
    p[20] = 'X';
    h = score_header(rom.data(), rom.size(), kHeaderLoRom);
    EXPECT_EQ(h.kind, 1);
    EXPECT_EQ(h.sub_type, 0);

    // These region codes must give pal 0, and the codes in the next loop pal 1; other codes are
    // not covered.
    for (int region : {0, 1, 13, 16, 18}) {
        p[25] = uint8_t(region);
        EXPECT_EQ(score_header(rom.data(), rom.size(), kHeaderLoRom).pal, 0) << region;
    }
    for (int region : {2, 7, 12, 17}) {
        p[25] = uint8_t(region);
        EXPECT_EQ(score_header(rom.data(), rom.size(), kHeaderLoRom).pal, 1) << region;
    }
}

TEST(CartridgeHeader, ChoiceKeepsLoRomOnTiesAndNegativeLoRomCountsAsZero) {
    // Two headers with equal scores, one at each position, check that the tie goes to LoROM.
    std::vector<uint8_t> rom = make_rom(0x10000, kHeaderLoRom, HeaderSpec{});
    HeaderSpec hi;
    hi.title = "SAME SCORE";
    put_header(rom, kHeaderHiRom, hi);
    ASSERT_EQ(score_header(rom.data(), rom.size(), kHeaderLoRom).score,
              score_header(rom.data(), rom.size(), kHeaderHiRom).score);
    EXPECT_EQ(choose_header_position(rom.data(), rom.size()), kHeaderLoRom);

    // LoROM -16, HiROM -2: the HiROM candidate must beat 0, not -16.
    std::vector<uint8_t> zeros(0x10000, 0);
    // A zero checksum with complement 0xFFFF still sums to 0xFFFF, so the HiROM candidate gains
    // the checksum term. That accounts for the 14-point gap between -16 and -2.
    zeros[kHeaderHiRom + 28] = 0xFF;
    zeros[kHeaderHiRom + 29] = 0xFF;
    ASSERT_EQ(score_header(zeros.data(), zeros.size(), kHeaderLoRom).score, -16);
    ASSERT_EQ(score_header(zeros.data(), zeros.size(), kHeaderHiRom).score, -2);
    // -2 does not beat a LoROM score clamped to 0, so LoROM is chosen even though -16 < -2.
    EXPECT_EQ(choose_header_position(zeros.data(), zeros.size()), kHeaderLoRom);

    HeaderSpec better;
    better.map = 0x21;
    // A full header with map $21 at the HiROM position scores above 0 and therefore wins.
    put_header(zeros, kHeaderHiRom, better);
    EXPECT_EQ(choose_header_position(zeros.data(), zeros.size()), kHeaderHiRom);
}

TEST(CartridgeLoad, CopierHeaderIsStrippedAndContentMatches) {
    struct Case {
        size_t image_size;
        size_t header_pos;
        uint8_t map;
        int board;
    };
    // Two 128 KiB images: one with a LoROM header, one with a HiROM header.
    const Case cases[] = {{0x20000, kHeaderLoRom, 0x20, kBoardLoRom}, {0x20000, kHeaderHiRom, 0x21, kBoardHiRom}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header_pos);
        HeaderSpec fields;
        fields.map = c.map;
        std::vector<uint8_t> image = make_rom(c.image_size, c.header_pos, fields);
        // The stride-97 pattern makes the image content differ from byte to byte, so a copy
        // shifted by the copier header would fail the memcmp.
        for (size_t i = 0; i < image.size(); i += 97) image[i] = uint8_t(i >> 7);
        // Rewritten because the pattern may have landed on header bytes.
        put_header(image, c.header_pos, fields);
        // The kCopierHeaderSize prefix is filled with 0xAA, so its bytes would show up if
        // stripping left them in the ROM.
        std::vector<uint8_t> headered(kCopierHeaderSize + image.size(), 0xAA);
        std::copy(image.begin(), image.end(), headered.begin() + kCopierHeaderSize);

        auto plain = new_cart();
        auto copier = new_cart();
        bool ok1 = false, ok2 = false;
        load_capturing(*plain, image, ok1);
        load_capturing(*copier, headered, ok2);
        ASSERT_TRUE(ok1 && ok2);
        EXPECT_FALSE(plain->copier_header_stripped);
        EXPECT_TRUE(copier->copier_header_stripped);
        EXPECT_EQ(copier->board_type, c.board);
        EXPECT_EQ(copier->file_rom_size, c.image_size);
        // After stripping, both loads must round to the same size and hold identical bytes. The
        // second memcmp ties both to the original image.
        ASSERT_EQ(copier->rom_size, plain->rom_size);
        EXPECT_EQ(std::memcmp(copier->rom, plain->rom, plain->rom_size), 0);
        EXPECT_EQ(std::memcmp(copier->rom, image.data(), image.size()), 0);
    }
}

TEST(CartridgeLoad, BoardTypesAndMessages) {
    struct Case {
        const char* what;
        HeaderSpec fields;
        bool hirom;
        int board;  // -1: refused
        const char* message;
    };
    auto with = [](auto change) {
        HeaderSpec s;
        change(s);
        return s;
    };
    // message is the expected stdout. Entries starting with '[' or 'W' must be the start of the
    // output, and the others only need to appear somewhere in it.
    const Case cases[] = {
        {"plain lorom", HeaderSpec{}, false, kBoardLoRom,
         "[snes_load] name=TEST CART             coproc=0 chips=0 maker=00 -> cartType=1\n"},
        {"plain hirom", with([](HeaderSpec& s) { s.map = 0x31; s.chips = 0x02; s.maker = 0x01; }), true, kBoardHiRom,
         "[snes_load] name=TEST CART             coproc=0 chips=2 maker=01 -> cartType=2\n"},
        {"superfx", with([](HeaderSpec& s) { s.chips = 0x15; }), false, kBoardSuperFx,
         "[snes_load] name=TEST CART             coproc=1 chips=5 maker=00 -> cartType=3\n"},
        {"cx4", with([](HeaderSpec& s) { s.chips = 0xF3; s.maker = 0x33; s.sub_type = 0x10; }), false, kBoardCx4,
         "[snes_load] name=TEST CART             coproc=15 chips=3 maker=33 -> cartType=4\n"},
        {"dsp1 lorom", with([](HeaderSpec& s) { s.chips = 0x03; }), false, kBoardDsp1, "cartType=5\n"},
        {"dsp1 hirom", with([](HeaderSpec& s) { s.title = "SUPER MARIO KART"; s.map = 0x31; s.chips = 0x05; }),
         true, kBoardDsp1HiRom, "[snes_load] name=SUPER MARIO KART      coproc=0 chips=5 maker=00 -> cartType=6\n"},
        {"sa1", with([](HeaderSpec& s) { s.map = 0x23; s.chips = 0x35; }), false, kBoardSa1, "cartType=7\n"},
        {"sdd1 by chips", with([](HeaderSpec& s) { s.map = 0x22; s.chips = 0x45; s.maker = 0x33; }), false,
         kBoardSdd1, "coproc=4 chips=5 maker=33 -> cartType=8\n"},
        {"s-dd1 chips without extended header", with([](HeaderSpec& s) { s.chips = 0x45; }), false, kBoardLoRom,
         "cartType=1\n"},
        {"star ocean", with([](HeaderSpec& s) { s.title = "STAR OCEAN"; s.map = 0x31; }), true, kBoardSdd1,
         "cartType=8\n"},
        {"street fighter alpha 2", with([](HeaderSpec& s) { s.title = "STREET FIGHTER ALPHA2"; s.chips = 0x02; }),
         false, kBoardSdd1, "cartType=8\n"},
        {"street fighter zero 2", with([](HeaderSpec& s) { s.title = "STREET FIGHTER ZERO2"; }), false, kBoardSdd1,
         "cartType=8\n"},
        {"custom chip", with([](HeaderSpec& s) { s.chips = 0xF5; s.maker = 0x33; s.sub_type = 0x02; }), false,
         kBoardLoRom,
         "Warning! Unmodelled custom coprocessor ($FFBF sub-type 02) \xE2\x80\x94 its register window is unbacked; "
         "expect off-rails reads.\n[snes_load] name=TEST CART             coproc=15 chips=5 maker=33 -> cartType=1\n"},
        {"nec dsp on map 30", with([](HeaderSpec& s) { s.map = 0x30; s.chips = 0x05; }), false, -1,
         "Failed to load rom: unsupported NEC DSP board (map=30, cartridge type=05)\n"},
        {"nec dsp hirom other title", with([](HeaderSpec& s) { s.map = 0x31; s.chips = 0x05; }), true, -1,
         "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=05)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The header goes where the case says the board's map expects it; map_guess is checked
        // against that choice.
        size_t pos = c.hirom ? kHeaderHiRom : kHeaderLoRom;
        std::vector<uint8_t> rom = make_rom(0x20000, pos, c.fields);
        auto cart = new_cart();
        bool ok = false;
        std::string out = load_capturing(*cart, rom, ok);
        // A refused load must leave the cart empty: unknown board and no ROM, with its message as
        // the whole output.
        if (c.board < 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(out, c.message);
            EXPECT_EQ(cart->board_type, kBoardUnknown);
            EXPECT_EQ(cart->rom, nullptr);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(cart->board_type, c.board);
        EXPECT_EQ(cart->header.map_guess, c.hirom ? 2 : 1);
        // A prefix match lets the warning line come before the [snes_load] line while any later
        // output is ignored.
        if (c.message[0] == '[' || c.message[0] == 'W') {
            EXPECT_EQ(out.compare(0, std::strlen(c.message), c.message), 0) << out;
        } else {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
    }
}

TEST(CartridgeLoad, RefusesTooSmallAndTooLargeFiles) {
    auto cart = new_cart();
    // Sizes below 32768 are refused before any header is read, including size 0.
    for (size_t size : {size_t(0), size_t(1), size_t(32767)}) {
        std::vector<uint8_t> bytes(size, 0);
        bool ok = true;
        std::string out = load_capturing(*cart, bytes, ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "Failed to load rom: rom to small (" + std::to_string(size) + " bytes)\n");
    }
    // Left uninitialised: the size alone must refuse it.
    auto huge = std::make_unique_for_overwrite<uint8_t[]>(kMaxRomFileSize + 1);
    testing::internal::CaptureStdout();
    bool ok = load_cartridge(*cart, huge.get(), kMaxRomFileSize + 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    // The printed size is kMaxRomFileSize + 1, so the limit itself is 64 MiB.
    EXPECT_EQ(out, "Failed to load rom: rom too large (67108865 bytes)\n");
}

TEST(CartridgeLoad, ReloadReplacesAndRefusalEmpties) {
    auto cart = new_cart();
    HeaderSpec fields;
    // RAM code 3 with chip byte 2 gives 1024 << 3 = 8192 bytes of battery RAM on a LoROM board.
    fields.ram_code = 0x03;
    fields.chips = 0x02;
    bool ok = false;
    load_capturing(*cart, make_rom(0x40000, kHeaderLoRom, fields), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(cart->sram_size, 8192u);
    // Writes into the old battery RAM so the next load can be checked for clearing it.
    cart_write(*cart, 0x70, 0x0000, 0x42);

    fields.map = 0x31;
    fields.ram_code = 0x01;
    // The second load changes the board, the size, RAM code 1 (2048 bytes) and the region, all of
    // which must take effect.
    fields.region = 0x02;
    load_capturing(*cart, make_rom(0x10000, kHeaderHiRom, fields), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(cart->board_type, kBoardHiRom);
    EXPECT_EQ(cart->rom_size, 0x10000u);
    EXPECT_EQ(cart->sram_size, 2048u);
    EXPECT_EQ(cart->pal, 1);
    // HiROM battery RAM sits at $20:$6000; the byte written before the reload must not survive.
    EXPECT_EQ(cart_read(*cart, 0x20, 0x6000), 0) << "battery RAM is zeroed on load";

    std::vector<uint8_t> tiny(100, 0);
    // A 100-byte image is refused, and the refusal also frees the ROM and RAM from the earlier
    // load.
    load_capturing(*cart, tiny, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(cart->rom, nullptr);
    EXPECT_EQ(cart->sram, nullptr);
    EXPECT_EQ(cart->sram_size, 0u);
    EXPECT_EQ(rom_byte_pointer(*cart, 0x00, 0x8000), nullptr);
    // With no ROM, the pointer lookup returns null and reads return 0.
    EXPECT_EQ(cart_read(*cart, 0x00, 0x8000), 0);
}

TEST(CartridgeLoad, PaddingRepeatsTrailingBlocks) {
    HeaderSpec fields;
    fields.map = 0x21;
    // A 3 MiB HiROM image is padded to 4 MiB.
    std::vector<uint8_t> image = make_rom(3 << 20, kHeaderHiRom, fields);
    // Puts 0x10 + mib at offset 1 of every 4 KiB block, so each MiB carries its own marker.
    for (size_t mib = 0; mib < 3; mib++)
        for (size_t i = 0; i < (1u << 20); i += 4096) image[(mib << 20) + i + 1] = uint8_t(0x10 + mib);
    auto cart = new_cart();
    bool ok = false;
    load_capturing(*cart, image, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(cart->board_type, kBoardHiRom);
    EXPECT_EQ(cart->rom_size, 4u << 20);
    EXPECT_EQ(cart->file_rom_size, 3u << 20);
    // The fourth MiB repeats the third, which spans 0x200000 to 0x2FFFFF.
    EXPECT_EQ(std::memcmp(cart->rom + 0x300000, cart->rom + 0x200000, 1 << 20), 0);
    // In HiROM, bank $F0 maps to 0x300000, inside the repeated MiB, so offset 1 reads the third
    // MiB's marker 0x12.
    EXPECT_EQ(cart_read(*cart, 0xF0, 0x0001), 0x12);
    // Bank $E0 starts at 0x200000 and $F0 at 0x300000, so the two pointers are exactly 1 MiB
    // apart.
    EXPECT_EQ(rom_byte_pointer(*cart, 0xF0, 0x0001), rom_byte_pointer(*cart, 0xE0, 0x0001) + 0x100000);

    // 36 KiB: everything above 32 KiB repeats the last 4 KiB block.
    std::vector<uint8_t> small = make_rom(0x9000, kHeaderLoRom, HeaderSpec{});
    // Only bytes from 0x8000 on are changed, so the header below stays intact. Each byte gets i *
    // 7, which makes every offset within the 4 KiB block distinct.
    for (size_t i = 0x8000; i < 0x9000; i++) small[i] = uint8_t(i * 7);
    load_capturing(*cart, small, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(cart->rom_size, 0x10000u);
    // Every byte from 32 KiB to 64 KiB must equal the 4 KiB tail at the same offset within its
    // block.
    for (size_t i = 0x8000; i < 0x10000; i++) ASSERT_EQ(cart->rom[i], small[0x8000 + (i & 0xFFF)]) << i;
}

TEST(CartridgeLoad, BatteryRamSizePerBoard) {
    struct Case {
        int board;
        uint8_t maker, chips_lo, ram_code, exp_code;
        uint32_t size;
    };
    const Case cases[] = {
        {kBoardSuperFx, 0x33, 5, 0x06, 0x05, 32768},   // extended header's expansion RAM
        {kBoardSuperFx, 0x33, 5, 0x07, 0x00, 131072},  // expansion code 0 is 1 KiB: too small
        {kBoardSuperFx, 0x00, 5, 0x00, 0x05, 65536},
        {kBoardSuperFx, 0x33, 5, 0x00, 0x09, 65536},  // 512 KiB expansion is out of range
        {kBoardDsp1, 0x00, 5, 0x00, 0x00, 0},
        {kBoardDsp1HiRom, 0x00, 5, 0x01, 0x00, 2048},
        {kBoardSa1, 0x00, 5, 0x05, 0x00, 32768},
        {kBoardSdd1, 0x00, 5, 0x03, 0x00, 8192},
        {kBoardCx4, 0x00, 5, 0x03, 0x00, 0},
        {kBoardLoRom, 0x00, 0, 0x03, 0x00, 0},
        {kBoardLoRom, 0x00, 2, 0x00, 0x00, 1024},
        {kBoardHiRom, 0x00, 2, 0x03, 0x00, 8192},
        {kBoardHiRom, 0x00, 2, 0x1F, 0x00, kMaxSramSize},
        {kBoardUnknown, 0x00, 2, 0x03, 0x00, 0},
    };
    for (const Case& c : cases) {
        // Each case builds a fresh LoROM header and then overwrites only the bytes
        // battery_ram_size reads.
        std::vector<uint8_t> rom = make_rom(0x8000, kHeaderLoRom, HeaderSpec{});
        uint8_t* p = rom.data() + kHeaderLoRom;
        // The chip byte's high nibble is left 0, so only chips_lo varies.
        p[22] = c.chips_lo;
        p[24] = c.ram_code;
        p[26] = c.maker;
        p[-3] = c.exp_code;
        CartHeader h = score_header(rom.data(), rom.size(), kHeaderLoRom);
        // board is passed in directly, so it need not match what the header would select.
        EXPECT_EQ(battery_ram_size(c.board, h), c.size)
            << board_type_name(c.board) << " ram " << int(c.ram_code) << " exp " << int(c.exp_code);
    }
}

TEST(CartridgeBoard, Names) {
    // Index order follows the kBoard constants, from 0 for unknown to 8.
    const char* expected[] = {"unknown", "lorom", "hirom", "superfx", "cx4", "dsp1", "dsp1_hirom", "sa1", "sdd1"};
    for (int i = 0; i <= 8; i++) EXPECT_STREQ(board_type_name(i), expected[i]);
    // Indices above 8 or below 0 fall back to "unknown".
    EXPECT_STREQ(board_type_name(9), "unknown");
    EXPECT_STREQ(board_type_name(-1), "unknown");
}

namespace {

// A 4 MiB image whose every byte names its own file offset (low bits), loaded as `fields` says.
CartPtr load_mapped(const HeaderSpec& fields, bool hirom, size_t size = 4u << 20) {
    // Defaults to 4 MiB, which fills every LoROM and HiROM bank without mirroring.
    std::vector<uint8_t> rom(size);
    // XOR-folds the offset's bytes, so the byte values vary with the offset's upper bits too, not
    // only its low byte.
    for (size_t i = 0; i < size; i++) rom[i] = uint8_t((i >> 16) ^ (i >> 8) ^ i);
    // Written after the fill so the header fields survive.
    put_header(rom, hirom ? kHeaderHiRom : kHeaderLoRom, fields);
    auto cart = new_cart();
    bool ok = false;
    load_capturing(*cart, rom, ok);
    EXPECT_TRUE(ok);
    return cart;
}

struct MapCase {
    uint8_t bank;
    uint16_t offset;
    // A file offset into cart.rom, or -1 where rom_byte_pointer must return null.
    long file_offset;  // -1: no ROM there
};

void expect_mapping(const Cartridge& cart, const std::vector<MapCase>& cases) {
    for (const MapCase& c : cases) {
        // Compares pointers rather than bytes, so the test pins down the exact mapping and not
        // merely equal contents.
        const uint8_t* p = rom_byte_pointer(cart, c.bank, c.offset);
        if (c.file_offset < 0) {
            EXPECT_EQ(p, nullptr) << std::hex << int(c.bank) << ":" << c.offset;
        } else {
            EXPECT_EQ(p, cart.rom + c.file_offset) << std::hex << int(c.bank) << ":" << c.offset;
        }
    }
}

}  // namespace

TEST(CartridgeMapping, LoRom) {
    // A default header gives a LoROM board with no battery RAM.
    auto cart = load_mapped(HeaderSpec{}, false);
    ASSERT_EQ(cart->sram_size, 0u);
    // Each LoROM bank maps 32 KiB. For example, $3F:$FFFF gives 0x3F * 0x8000 + 0x7FFF = 0x1FFFFF.
    // Banks $40 and up map both halves to the same 32 KiB, so $C0:$1234 becomes 0x40 * 0x8000 +
    // 0x1234 = 0x201234. Banks $7E and $7F have no ROM.
    expect_mapping(*cart, {{0x00, 0x8000, 0x000000}, {0x00, 0xFFFF, 0x007FFF}, {0x01, 0x8000, 0x008000},
                           {0x80, 0x8000, 0x000000}, {0x3F, 0xFFFF, 0x1FFFFF}, {0x00, 0x7FFF, -1},
                           {0x00, 0x0000, -1},       {0x40, 0x0000, 0x200000}, {0x40, 0x8000, 0x200000},
                           {0x70, 0x0000, 0x380000}, {0x7D, 0x7FFF, 0x3EFFFF}, {0xF0, 0x0000, 0x380000},
                           {0xFF, 0x7FFF, 0x3FFFFF}, {0x7E, 0x8000, -1},       {0x7F, 0x0000, -1},
                           {0xC0, 0x1234, 0x201234}});
    // Without battery RAM, banks $70 to $7D still serve ROM below $8000.
    EXPECT_EQ(cart_read(*cart, 0x70, 0x0010), cart->rom[0x380010]) << "no battery RAM: ROM in $70-$7D";
    uint8_t before = cart->rom[0];
    cart_write(*cart, 0x00, 0x8000, uint8_t(before + 1));
    EXPECT_EQ(cart->rom[0], before) << "ROM ignores writes";

    // Chip byte 2 and RAM code 5 give 32 KiB of battery RAM. That RAM takes the lower halves of
    // banks $70 to $7D and $F0 to $FF away from ROM.
    HeaderSpec battery;
    battery.chips = 0x02;
    battery.ram_code = 0x05;
    cart = load_mapped(battery, false);
    ASSERT_EQ(cart->sram_size, 32768u);
    // The upper halves stay ROM, and bank $6F, below the RAM range, is untouched.
    expect_mapping(*cart, {{0x70, 0x0000, -1}, {0x7D, 0x7FFF, -1}, {0xF0, 0x0000, -1}, {0xFF, 0x7FFF, -1},
                           {0x70, 0x8000, 0x380000}, {0x6F, 0x0000, 0x378000}});
    cart_write(*cart, 0x70, 0x1234, 0xA5);
    EXPECT_EQ(cart->sram[0x1234], 0xA5);
    EXPECT_EQ(cart_read(*cart, 0xF0, 0x1234), 0xA5) << "$F0 mirrors $70";
    // 32 KiB fills one bank's $0000 to $7FFF window, so bank $71 wraps to the same RAM.
    EXPECT_EQ(cart_read(*cart, 0x71, 0x1234), 0xA5) << "bank bits above the RAM size wrap";
    EXPECT_EQ(cart_read(*cart, 0x00, 0x6000), 0) << "nothing below $8000 in the system banks";
}

TEST(CartridgeMapping, HiRom) {
    HeaderSpec fields;
    fields.map = 0x21;
    fields.chips = 0x02;
    fields.ram_code = 0x03;
    auto cart = load_mapped(fields, true);
    ASSERT_EQ(cart->board_type, kBoardHiRom);
    // HiROM banks map 64 KiB each and wrap modulo $40. For example, $7D:$1234 gives 0x3D1234, and
    // $FF:$FFFF gives 0x3FFFFF. The $6000 range in system banks belongs to RAM.
    expect_mapping(*cart, {{0x00, 0x8000, 0x008000}, {0x00, 0x0000, -1},       {0x00, 0x6000, -1},
                           {0x3F, 0xFFFF, 0x3FFFFF}, {0x40, 0x0000, 0x000000}, {0x7D, 0x1234, 0x3D1234},
                           {0x7E, 0x1234, -1},       {0xC0, 0x0000, 0x000000}, {0xFF, 0xFFFF, 0x3FFFFF},
                           {0x80, 0x8000, 0x008000}});
    // The RAM window is $6000 to $7FFF, so $6001 is index 1. The 8 KiB window covers the whole
    // RAM, so every bank sees the same bytes.
    cart_write(*cart, 0x20, 0x6001, 0x3C);
    EXPECT_EQ(cart->sram[1], 0x3C) << "bank $20 wraps to index 0 of 8 KiB";
    EXPECT_EQ(cart_read(*cart, 0xA0, 0x7FFF), cart->sram[0x1FFF]);
    EXPECT_EQ(cart_read(*cart, 0xC0, 0x0005), cart->rom[5]);
    // Banks $40 and up have no RAM window, so $6001 reads ROM.
    EXPECT_EQ(cart_read(*cart, 0x40, 0x6001), cart->rom[0x6001]) << "no battery RAM in banks $40+";
}

TEST(CartridgeMapping, CoprocessorBoards) {
    HeaderSpec sa1;
    sa1.map = 0x23;
    sa1.chips = 0x35;
    auto cart = load_mapped(sa1, false);
    ASSERT_EQ(cart->board_type, kBoardSa1);
    // SA-1 maps LoROM-style in banks $00 to $3F, where $20:$8000 gives 0x100000. It maps
    // HiROM-style in $C0 to $FF, where $D0:$1234 gives 0x101234. Banks $40 to $6F have no ROM
    // pointer.
    expect_mapping(*cart, {{0x00, 0x8000, 0x000000}, {0x20, 0x8000, 0x100000}, {0x00, 0x6000, -1},
                           {0x40, 0x0000, -1},       {0x60, 0x8000, -1},       {0xC0, 0x0000, 0x000000},
                           {0xD0, 0x1234, 0x101234}, {0xEF, 0xFFFF, 0x2FFFFF}, {0xF0, 0x0000, 0x300000}});
    // The register window reads 0 because nothing backs it.
    EXPECT_EQ(cart_read(*cart, 0x00, 0x2200), 0) << "SA-1 registers are unbacked";
    EXPECT_EQ(cart_read(*cart, 0xD0, 0x0001), cart->rom[0x100001]);

    HeaderSpec sdd1;
    sdd1.title = "STAR OCEAN";
    sdd1.chips = 0x02;
    sdd1.ram_code = 0x03;
    cart = load_mapped(sdd1, false);
    ASSERT_EQ(cart->board_type, kBoardSdd1);
    ASSERT_EQ(cart->sram_size, 8192u);
    // The controller's $4800 window has no ROM. Banks $C0 to $FF map HiROM-style and also reach
    // 0x300000 from $F0, and bank $70 is battery RAM.
    expect_mapping(*cart, {{0x00, 0x8000, 0x000000}, {0x00, 0x4800, -1},       {0xC0, 0x0000, 0x000000},
                           {0xF0, 0x0000, 0x300000}, {0x40, 0x0000, 0x200000}, {0x70, 0x0000, -1}});
    cart_write(*cart, 0x70, 0x0002, 0x77);
    EXPECT_EQ(cart_read(*cart, 0x70, 0x0002), 0x77);
    EXPECT_EQ(cart_read(*cart, 0x00, 0x4800), 0);
    // Bank $F0 serves ROM, so a write there must not reach the RAM written through $70.
    EXPECT_EQ(cart_read(*cart, 0xF0, 0x0003), cart->rom[0x300003]) << "memory controller, not battery RAM";
    cart_write(*cart, 0xF0, 0x0002, 0x78);
    EXPECT_EQ(cart->sram[2], 0x77);

    HeaderSpec dsp1;
    dsp1.ram_code = 0x03;
    dsp1.map = 0x20;
    dsp1.chips = 0x03;
    cart = load_mapped(dsp1, false);
    ASSERT_EQ(cart->board_type, kBoardDsp1);
    EXPECT_EQ(cart->sram_size, 8192u);
    // Writes to the $6000 window are dropped, and reads return 0.
    cart_write(*cart, 0x00, 0x6000, 0x11);
    EXPECT_EQ(cart_read(*cart, 0x00, 0x6000), 0) << "DSP-1 window is unbacked";
    EXPECT_EQ(cart_read(*cart, 0x00, 0xFFFC), cart->rom[0x7FFC]) << "the reset vector stays ROM";
    cart_write(*cart, 0x30, 0x6003, 0x22);
    EXPECT_EQ(cart->sram[3], 0x22);
    // RAM is 8 KiB behind $6000 to $7FFF, so $7003 is index 0x1003. Bank $B0 mirrors bank $30.
    EXPECT_EQ(cart_read(*cart, 0xB0, 0x7003), cart->sram[0x1003]);

    HeaderSpec cx4;
    cx4.chips = 0xF3;
    cx4.maker = 0x33;
    cx4.sub_type = 0x10;
    cart = load_mapped(cx4, false);
    ASSERT_EQ(cart->board_type, kBoardCx4);
    EXPECT_EQ(cart->sram_size, 0u);
    EXPECT_EQ(cart_read(*cart, 0x00, 0x6000), 0);
    EXPECT_EQ(cart_read(*cart, 0x00, 0x8001), cart->rom[1]);
    // With no battery RAM, $70:$0000 maps ROM as on plain LoROM.
    expect_mapping(*cart, {{0x00, 0x8000, 0}, {0x70, 0x0000, 0x380000}});

    HeaderSpec gsu;
    gsu.chips = 0x15;
    // 2 MiB is enough for the reads below, which stay within 0x20000.
    cart = load_mapped(gsu, false, 2u << 20);
    ASSERT_EQ(cart->board_type, kBoardSuperFx);
    ASSERT_EQ(cart->sram_size, 65536u);
    // rom_byte_pointer gives null in these banks even though cart_read below still returns ROM
    // bytes.
    expect_mapping(*cart, {{0x00, 0x8000, -1}, {0x40, 0x0000, -1}});
    // Low banks read LoROM-style and banks $40 and up HiROM-style: $01:$8002 gives 0x8002,
    // $41:$0002 gives 0x10002, and $C1:$8002 gives 0x18002.
    EXPECT_EQ(cart_read(*cart, 0x01, 0x8002), cart->rom[0x8002]);
    EXPECT_EQ(cart_read(*cart, 0x41, 0x0002), cart->rom[0x10002]);
    EXPECT_EQ(cart_read(*cart, 0xC1, 0x8002), cart->rom[0x18002]);
    EXPECT_EQ(cart_read(*cart, 0x00, 0x3000), 0);
    cart_write(*cart, 0x70, 0x0004, 0x44);
    // The $6000 window in bank $00 shows the start of battery RAM, the same bytes as $70:$0000.
    EXPECT_EQ(cart_read(*cart, 0x00, 0x6004), 0x44);
    EXPECT_EQ(cart_read(*cart, 0x71, 0x0004), 0x44) << "64 KiB of RAM: bank $71 mirrors $70";
    // Bank $80 reaches the same window, and $7FFF is the window's last index, 0x1FFF.
    cart_write(*cart, 0x80, 0x7FFF, 0x66);
    EXPECT_EQ(cart->sram[0x1FFF], 0x66);
    EXPECT_EQ(cart_read(*cart, 0x00, 0x5000), 0);
}

TEST(CartridgeRobustness, BadInputsNeverFault) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"one byte", {0x78}});
    cases.push_back({"32767 bytes", std::vector<uint8_t>(32767, 0xFF)});
    cases.push_back({"32768 zeros", std::vector<uint8_t>(32768, 0)});
    cases.push_back({"32768 $FF", std::vector<uint8_t>(32768, 0xFF)});
    // Sizes where a later candidate's header or vectors just end at the file's end.
    for (size_t size : {size_t(33279), size_t(33280), size_t(65535), size_t(65536), size_t(66047), size_t(66048)}) {
        HeaderSpec fields;
        fields.map = 0x21;
        std::vector<uint8_t> bytes(size, 0xFF);
        // Chooses the last candidate position whose header the size can hold, so that candidate's
        // header or vectors end at or just before the file's end.
        size_t pos = size >= 66048   ? kHeaderHiRomCopier
                     : size >= 65536 ? kHeaderHiRom
                     : size >= 33280 ? kHeaderLoRomCopier
                                     : kHeaderLoRom;
        put_header(bytes, pos, fields);
        cases.push_back({"truncated", bytes});
    }
    // Every size code is 0xFF, to test that oversized declarations are clamped rather than used
    // for allocation.
    HeaderSpec huge;
    huge.chips = 0x15;
    huge.maker = 0x33;
    huge.rom_code = 0xFF;
    huge.ram_code = 0xFF;
    huge.exp_ram_code = 0xFF;
    cases.push_back({"huge declared sizes superfx", make_rom(0x8000, kHeaderLoRom, huge)});
    huge.chips = 0x02;
    cases.push_back({"huge declared sizes lorom", make_rom(0x8000, kHeaderLoRom, huge)});
    huge.chips = 0x35;
    cases.push_back({"huge declared sizes sa1", make_rom(0x8000, kHeaderLoRom, huge)});
    // The fixed seed makes the random cases repeat from run to run.
    std::mt19937 rng(1234);
    for (int i = 0; i < 24; i++) {
        // Sizes range from 32768 to 132767, all above the minimum, so any refusal must come from
        // the content.
        std::vector<uint8_t> bytes(32768 + rng() % 100000);
        for (uint8_t& b : bytes) b = uint8_t(rng());
        // Half of them carry a plausible header with random chip bytes.
        if (i % 2) {
            HeaderSpec fields;
            fields.map = uint8_t(0x20 | (rng() & 0x1F));
            fields.chips = uint8_t(rng());
            fields.maker = (rng() & 1) ? 0x33 : 0x00;
            fields.sub_type = (rng() & 1) ? 0x10 : uint8_t(rng());
            fields.ram_code = uint8_t(rng());
            fields.exp_ram_code = uint8_t(rng());
            put_header(bytes, kHeaderLoRom, fields);
        }
        cases.push_back({"random", bytes});
    }

    auto cart = new_cart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + std::string(" ") + std::to_string(c.bytes.size()));
        testing::internal::CaptureStdout();
        // Passes nullptr for the empty case, so load_cartridge sees a null pointer with size 0.
        bool ok = load_cartridge(*cart, c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size());
        testing::internal::GetCapturedStdout();
        // Anything shorter than 32768 must be refused whatever it contains.
        if (c.bytes.size() < 32768) {
            EXPECT_FALSE(ok);
        }
        if (ok) {
            EXPECT_GE(cart->rom_size, 32768u);
            // rom_size must be a power of two and at least 32 KiB. sram_size must be 0 or a power
            // of two no larger than kMaxSramSize, and the bit test accepts 0 because 0 & (0 - 1)
            // is 0.
            EXPECT_EQ(cart->rom_size & (cart->rom_size - 1), 0u);
            EXPECT_LE(cart->sram_size, kMaxSramSize);
            EXPECT_EQ(cart->sram_size & (cart->sram_size - 1), 0u);
        }
        // Runs even after a refused load, so bus access, reset and coprocessor stepping must all
        // work on an empty cart.
        sweep_bus(*cart);
        reset_cartridge(*cart);
        run_coprocessor_to(*cart, 1000);
    }
}

TEST(CartridgeMachine, LoadGoesThroughTheMachineAndSetsThePpuTiming) {
    std::vector<uint8_t> wram(kWramSize);
    GuestCpu cpu{};
    // machine_create gets the WRAM buffer and the CPU, and creates its own cart, which points back
    // to the machine.
    Machine* machine = machine_create(wram.data(), &cpu);
    ASSERT_NE(machine->cart, nullptr);
    EXPECT_EQ(machine->cart->machine, machine);

    HeaderSpec fields;
    fields.region = 0x02;
    std::vector<uint8_t> rom = make_rom(0x8000, kHeaderLoRom, fields);
    testing::internal::CaptureStdout();
    // The Machine overload loads into machine->cart and sets the PPU's PAL flag from region: 2
    // gives PAL and 1 does not.
    EXPECT_TRUE(load_cartridge(*machine, rom.data(), rom.size()));
    EXPECT_TRUE(machine->ppu->pal);
    fields.region = 0x01;
    put_header(rom, kHeaderLoRom, fields);
    EXPECT_TRUE(load_cartridge(*machine, rom.data(), rom.size()));
    EXPECT_FALSE(machine->ppu->pal);
    testing::internal::GetCapturedStdout();

    Cartridge* cart = machine->cart;
    machine->cart = nullptr;
    // With no cart attached the Machine overload returns false.
    EXPECT_FALSE(load_cartridge(*machine, rom.data(), rom.size()));
    // Reattached so machine_destroy can release the cart it created.
    machine->cart = cart;
    machine_destroy(machine);
}
