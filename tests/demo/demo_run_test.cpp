// The demo cartridge as a file and as a long run: a valid LoROM header, and
// the same state after the same frames and input every time.
#include <cstring>
#include <string>

#include "audio/apu.h"
#include "demo/demo_fixture.h"
#include "machine/cartridge.h"

namespace {

using DemoRun = DemoFixture;

TEST_F(DemoRun, HeaderIsAValidLoRomHeader) {
    const uint8_t* header = rom.data() + 0x7FC0;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 21), "CORVANE DEMO         ");
    EXPECT_EQ(header[0x15], 0x20);  // LoROM
    EXPECT_EQ(header[0x17], 0x05);  // 32 KiB
    const uint16_t complement = uint16_t(header[0x1C] | header[0x1D] << 8);
    const uint16_t checksum = uint16_t(header[0x1E] | header[0x1F] << 8);
    EXPECT_EQ(uint16_t(complement ^ checksum), 0xFFFF);
    uint16_t sum = 0;
    for (uint8_t byte : rom) sum = uint16_t(sum + byte);
    EXPECT_EQ(sum, checksum);
    EXPECT_EQ(main_machine->cart->board_type, 1);  // LoROM board
    const uint16_t reset = uint16_t(rom[0x7FFC] | rom[0x7FFD] << 8);
    EXPECT_GE(reset, 0x8000);
}

// A fingerprint of everything a run leaves behind: the memories, the APU and
// the last picture.
uint64_t fingerprint(const std::vector<uint32_t>& picture) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const void* data, size_t size) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    };
    const Machine& m = *main_machine;
    mix(main_wram, kWramSize);
    mix(m.ppu->vram, sizeof m.ppu->vram);
    mix(m.ppu->cgram, sizeof m.ppu->cgram);
    mix(m.ppu->oam, sizeof m.ppu->oam);
    mix(m.apu->ram, sizeof m.apu->ram);
    mix(picture.data(), picture.size() * 4);
    return hash;
}

TEST_F(DemoRun, SixHundredFramesRunTheSameEveryTime) {
    // Input that walks, jumps between directions and plays both sounds.
    auto pad = [](int frame) {
        uint32_t bits = (frame / 40) % 2 ? kPadRight : kPadLeft;
        if (frame % 90 == 10) bits |= kPadA;
        if (frame % 150 == 75) bits |= kPadB | kPadUp;
        return bits;
    };
    uint64_t first = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
        use_margins(0);
        for (int frame = 0; frame < 600; ++frame) run_guest_frame(pad(frame));
        render_frame(*main_machine);
        EXPECT_EQ(word(kDemoFrameCount), 600 - 3) << "frames lost to the start-up";
        EXPECT_EQ(word(kDemoSoundCount), 7 + 4);
        if (attempt == 0) first = fingerprint(picture);
        else EXPECT_EQ(fingerprint(picture), first);
    }
}

}  // namespace
