// ROM images as the player supplies them: the verifier (hashes, known dumps,
// archive magic, the header sentence in both forms) and the cartridge loader
// (header scoring, board detection, padding, battery RAM sizing), followed by
// reads and writes across the whole map of the board it chose.
#include <cstdint>
#include <string>
#include <vector>

#include "guest/guest_cpu.h"
#include "machine/cartridge.h"
#include "machine/machine.h"
#include "report/rom_identity.h"
#include "report/rom_verify.h"

namespace {

// A digest no input is likely to have, and a known-dump table whose entries
// list one, two or all three hashes.
const char* const kExpected = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const RomIdentity kKnown[] = {
    {"Right dump", kExpected, nullptr, nullptr, nullptr},
    {"Other region", nullptr, "a9993e364706816aba3e25717850c26c9cd0d89d", "352441C2", "A note."},
    {"", "", "", "00000000", nullptr},
};

struct FuzzMachine {
    std::vector<uint8_t> wram = std::vector<uint8_t>(kWramSize);
    GuestCpu cpu{};
    Machine* machine = machine_create(wram.data(), &cpu);
};

const uint16_t kOffsets[] = {0x0000, 0x2000, 0x3000, 0x3100, 0x4800, 0x4807, 0x6000,
                             0x7000, 0x7FFF, 0x8000, 0xC000, 0xFFC0, 0xFFFF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string message;
    for (const char* game : {"Aldmere", ""}) {
        verify_rom_bytes(data, size, kKnown, 3, kExpected, game, kDefaultRomHelpText, &message);
        verify_rom_bytes(data, size, nullptr, 0, "", game, nullptr, &message);
    }
    rom_header_summary(data, size, true);
    rom_header_summary(data, size, false);

    static FuzzMachine fuzz;
    Machine& machine = *fuzz.machine;
    if (!load_cartridge(machine, data, size)) return 0;
    Cartridge& cart = *machine.cart;
    for (int bank = 0; bank < 256; bank++) {
        for (uint16_t offset : kOffsets) {
            const uint8_t value = cart_read(cart, uint8_t(bank), offset);
            cart_write(cart, uint8_t(bank), offset, uint8_t(value ^ bank));
            rom_byte_pointer(cart, uint8_t(bank), offset);
        }
    }
    return 0;
}
