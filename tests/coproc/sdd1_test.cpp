// S-DD1: streams worked out by hand from the published algorithm, round trips
// through a test-only compressor, the bank mapping on every path, the DMA and
// CPU read paths and the save-state block.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "coproc/sdd1/sdd1.h"
#include "coproc/sdd1_compressor.h"
#include "guest/guest_cpu.h"
#include "machine/bus.h"
#include "machine/cartridge.h"
#include "machine/machine.h"
#include "persist/state_stream.h"

namespace {

struct ChipDeleter {
    void operator()(Sdd1* chip) const { sdd1_destroy(chip); }
};
using ChipPtr = std::unique_ptr<Sdd1, ChipDeleter>;

// A chip over `rom`, with `stream` placed at ROM offset `at` (address $C0:at).
struct Rig {
    std::vector<uint8_t> rom;
    ChipPtr chip;
    explicit Rig(size_t size = 0x10000) : rom(size), chip(sdd1_create(nullptr, 0)) {
        chip->rom = rom.data();
        chip->rom_size = uint32_t(rom.size());
    }
    void place(uint32_t at, const std::vector<uint8_t>& stream) {
        std::copy(stream.begin(), stream.end(), rom.begin() + at);
    }
    std::vector<uint8_t> decompress(uint32_t address, uint32_t length) {
        std::vector<uint8_t> out(length);
        sdd1_decompress(*chip, address, out.data(), length);
        return out;
    }
};

TEST(Sdd1Decompressor, HandWorkedStreams) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> expected;
    } cases[] = {
        // Type 3, context bits 0. Bit 1: context 0's first codeword is "1" (an LPS
        // run of length 0 on code 0), so MPS flips to 1 and the output is 1. Bit 2,
        // context 16: "0", output 0. Bits 3, 4 repeat on contexts 0 and 16 with
        // "0" each (outputs MPS: 1, 0); both reach status 26 (code 1). Bit 5
        // reads "0" on code 1 (two MPS bits), bit 6 takes its second one and
        // moves context 16 to status 27 (code 2); bit 7 reads "0" on code 1 again,
        // bit 8 reads "0" on code 2. Outputs 1,0,1,0,1,0,1,0 least significant first.
        {"type 3 runs", {0xC8, 0x00, 0x00}, {0x55}},
        // As above until bit 5, which reads "10" on code 1: run-count entry 2
        // (%10) is 1, one MPS bit then an LPS. Bit 6 (context 16) takes the LPS:
        // output 1 and status 26 -> 2. Bit 7 reads "0" on code 1, bit 8 "0" on
        // code 0. Outputs 1,0,1,0,1,1,1,0.
        {"type 3 with an LPS run on code 1", {0xC8, 0x80, 0x00}, {0x75}},
        // Type 0: planes 0 and 1 alternate, pixel by pixel, first plane's bit
        // first. Plane 0 gets 1,0,1,0,1,0,1,0 (its contexts flip between 0 and 1
        // as its history does) and plane 1 only zeros: bytes $AA then $00.
        {"type 0 pairs", {0x08, 0x00, 0x00}, {0xAA, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.place(0x1230, c.stream);
        EXPECT_EQ(rig.decompress(0xC01230, uint32_t(c.expected.size())), c.expected);
    }
}

TEST(Sdd1Decompressor, RunCountTable) {
    EXPECT_EQ(sdd1_run_count(0), 0);
    EXPECT_EQ(sdd1_run_count(1), 0) << "prefix 1 on code 0";
    EXPECT_EQ(sdd1_run_count(4), 3);
    EXPECT_EQ(sdd1_run_count(5), 1);
    EXPECT_EQ(sdd1_run_count(6), 2);
    EXPECT_EQ(sdd1_run_count(8), 7) << "prefix $08 on code 3";
    EXPECT_EQ(sdd1_run_count(0xFF), 0);
    EXPECT_EQ(sdd1_run_count(0x80), 127);
}

std::vector<uint8_t> structured(size_t length, int pattern) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; i++) {
        switch (pattern) {
        case 0: data[i] = 0; break;
        case 1: data[i] = uint8_t((i / 32) & 1 ? 0xF0 : 0x0F); break;          // tile-like bands
        case 2: data[i] = uint8_t(i % 16 < 2 ? 0xFF : (i * 37) >> 5); break;    // sparse detail
        default: data[i] = uint8_t(i & 0x0F ? data[i - 1] : (i * 73) >> 3); break;  // long repeats
        }
    }
    return data;
}

TEST(Sdd1Decompressor, RoundTripsEveryTypeAndContextMode) {
    std::mt19937 random(1234);
    for (unsigned type = 0; type < 4; type++) {
        for (unsigned context_bits = 0; context_bits < 4; context_bits++) {
            std::vector<std::vector<uint8_t>> inputs;
            for (int pattern = 0; pattern < 4; pattern++) inputs.push_back(structured(1024, pattern));
            std::vector<uint8_t> noise(777);
            for (uint8_t& byte : noise) byte = uint8_t(random());
            inputs.push_back(noise);
            std::vector<uint8_t> skewed(2048);  // mostly zero with rare set bits
            for (uint8_t& byte : skewed) byte = uint8_t(random() % 23 == 0 ? 1u << (random() % 8) : 0);
            inputs.push_back(skewed);
            for (size_t k = 0; k < inputs.size(); k++) {
                SCOPED_TRACE(testing::Message() << "type " << type << " context bits " << context_bits
                                                << " input " << k);
                const std::vector<uint8_t>& input = inputs[k];
                const std::vector<uint8_t> stream = sdd1_test::compress(input, type, context_bits);
                Rig rig(0x20000);
                rig.place(0xFFF0, stream);  // crosses a bank edge
                EXPECT_EQ(rig.decompress(0xC0FFF0, uint32_t(input.size())), input);
            }
        }
    }
}

TEST(Sdd1Mapping, BankRegistersOnEveryPath) {
    Rig rig(0x400000);  // 4 MiB
    for (size_t i = 0; i < rig.rom.size(); i += 0x10000) rig.rom[i] = uint8_t(i >> 16);
    Sdd1& chip = *rig.chip;
    EXPECT_EQ(sdd1_linear_offset(chip, 0xC00000), 0u);
    EXPECT_EQ(sdd1_linear_offset(chip, 0xF00000), 0x300000u);
    EXPECT_EQ(sdd1_rom_read(chip, 0xF10000), 0x31);
    sdd1_write(chip, 0x4805, 0x08);
    EXPECT_EQ(sdd1_linear_offset(chip, 0xD00000), 0x800000u);
    EXPECT_EQ(sdd1_rom_read(chip, 0xD00000), 0) << "past a 4 MiB ROM";
    EXPECT_EQ(sdd1_rom_pointer(chip, 0xD0, 0x0000), nullptr);
    sdd1_write(chip, 0x4804, 0xFF);
    EXPECT_EQ(chip.banks[0], 0x8F);
    sdd1_write(chip, 0x480C, 0x01);  // bit 3 set: ignored
    EXPECT_EQ(chip.dma_enable, 0);
    // Bit 7 of $4805 folds banks $20-$3F onto $00-$1F.
    EXPECT_EQ(sdd1_rom_pointer(chip, 0x21, 0x8000), rig.rom.data() + (0x21 << 15));
    sdd1_write(chip, 0x4805, 0x80);
    EXPECT_EQ(sdd1_rom_pointer(chip, 0x21, 0x8000), rig.rom.data() + (0x01 << 15));
    EXPECT_EQ(sdd1_rom_pointer(chip, 0xA1, 0x8000), rig.rom.data() + (0x21 << 15)) << "$4807 bit 7 is clear";
}

TEST(Sdd1Dma, ArmStreamAndDisarm) {
    Rig rig;
    const std::vector<uint8_t> input = structured(300, 2);
    rig.place(0x2000, sdd1_test::compress(input, 2, 1));
    Sdd1& chip = *rig.chip;
    sdd1_arm(chip, 3, 0xC02000, 300);
    EXPECT_FALSE(sdd1_is_armed(chip, 3)) << "not enabled in $4800 and $4801";
    sdd1_write(chip, 0x4800, 0x08);
    sdd1_write(chip, 0x4801, 0x08);
    sdd1_arm(chip, 3, 0xC02000, 300);
    ASSERT_TRUE(sdd1_is_armed(chip, 3));
    std::vector<uint8_t> out;
    while (sdd1_is_armed(chip, 3)) out.push_back(sdd1_dma_byte(chip, 3));
    EXPECT_EQ(out, input);
    EXPECT_EQ(chip.decompress_enable, 0) << "the finished channel's $4801 bit clears";
    EXPECT_EQ(sdd1_dma_byte(chip, 3), 0);

    // Size 0 means 65536 bytes.
    sdd1_write(chip, 0x4801, 0x08);
    sdd1_arm(chip, 3, 0xC02000, 0);
    EXPECT_EQ(chip.channels[3].remaining, 0x10000u);
    for (size_t i = 0; i < input.size(); i++) ASSERT_EQ(sdd1_dma_byte(chip, 3), input[i]);
    EXPECT_EQ(chip.channels[3].length, 0x10000u);
    // Clearing $4801 mid-transfer disarms the channel and frees its buffer.
    sdd1_write(chip, 0x4801, 0x00);
    EXPECT_FALSE(sdd1_is_armed(chip, 3));
    EXPECT_EQ(chip.channels[3].buffer, nullptr);
    EXPECT_EQ(sdd1_dma_byte(chip, 3), 0);
}

TEST(Sdd1CpuRead, SnoopedSourceStreamsThenFallsBack) {
    Rig rig;
    const std::vector<uint8_t> input = structured(40, 3);
    rig.place(0x3000, sdd1_test::compress(input, 3, 0));
    Sdd1& chip = *rig.chip;
    sdd1_snoop(chip, 0x4312, 0x00);
    sdd1_snoop(chip, 0x4313, 0x30);
    sdd1_snoop(chip, 0x4314, 0xC0);
    sdd1_snoop(chip, 0x4315, 40);
    sdd1_snoop(chip, 0x4316, 0);
    EXPECT_EQ(chip.channels[1].snooped_source, 0xC03000u);
    EXPECT_EQ(chip.channels[1].snooped_size, 40);
    uint8_t value = 0;
    EXPECT_FALSE(sdd1_cpu_read(chip, 0xC03000, value)) << "channel not enabled";
    sdd1_write(chip, 0x4800, 0x02);
    sdd1_write(chip, 0x4801, 0x02);
    EXPECT_FALSE(sdd1_cpu_read(chip, 0xC03001, value)) << "another address";
    for (size_t i = 0; i < input.size(); i++) {
        ASSERT_TRUE(sdd1_cpu_read(chip, 0xC03000, value));
        EXPECT_EQ(value, input[i]) << i;
    }
    EXPECT_FALSE(sdd1_cpu_read(chip, 0xC03000, value)) << "spent: plain ROM reads again";
    EXPECT_EQ(chip.decompress_enable, 0);
}

TEST(Sdd1State, RoundTripAndMaskedRestore) {
    Rig rig;
    Sdd1& chip = *rig.chip;
    sdd1_write(chip, 0x4800, 0x81);
    sdd1_write(chip, 0x4801, 0x81);
    sdd1_write(chip, 0x4806, 0x05);
    sdd1_arm(chip, 7, 0xC01234, 10);
    std::vector<uint8_t> saved(kSdd1StateSize);
    StateStream out = StateStream::memory_writer(saved.data(), saved.size());
    sdd1_state(chip, out);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.position(), 118u);

    Rig other;
    StateStream in = StateStream::memory_reader(saved.data(), saved.size());
    sdd1_state(*other.chip, in);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(other.chip->dma_enable, 0x81);
    EXPECT_EQ(other.chip->banks[2], 0x05);
    EXPECT_TRUE(sdd1_is_armed(*other.chip, 7));
    EXPECT_EQ(other.chip->channels[7].current, 0xC01234u);
    EXPECT_EQ(other.chip->channels[7].remaining, 10u);

    std::vector<uint8_t> wild(kSdd1StateSize, 0xFF);
    StateStream bad = StateStream::memory_reader(wild.data(), wild.size());
    sdd1_state(*other.chip, bad);
    EXPECT_EQ(other.chip->banks[0], 0x8F);
    EXPECT_FALSE(sdd1_is_armed(*other.chip, 0)) << "a streamed buffer is not in the state";
    EXPECT_EQ(other.chip->channels[0].source, 0xFFFFFFu);
    EXPECT_EQ(sdd1_dma_byte(*other.chip, 0), 0);
}

// The cartridge side: CPU reads, DMA and the cached ROM pages use one mapping.
struct Sdd1Board : ::testing::Test {
    std::vector<uint8_t> wram = std::vector<uint8_t>(kWramSize);
    GuestCpu cpu{};
    Machine* machine = nullptr;
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x200000);

    void SetUp() override {
        for (size_t i = 0; i < rom.size(); i += 0x8000) rom[i] = uint8_t(0x40 + (i >> 15));
        const char title[] = "STAR OCEAN TEST      ";
        for (int i = 0; i < 21; i++) rom[0x7FC0 + i] = uint8_t(title[i]);
        rom[0x7FC0 + 21] = 0x20;
        rom[0x7FC0 + 23] = 0x0B;
        rom[0x7FC0 + 24] = 0x03;  // 8 KiB battery RAM
        rom[0x7FC0 + 25] = 0x01;
        rom[0x7FC0 + 30] = rom[0x7FC0 + 31] = 0xFF;
        rom[0x7FFC] = 0x00;
        rom[0x7FFD] = 0x80;
        rom[0x0000] = 0x78;
        machine = machine_create(wram.data(), &cpu);
        ASSERT_TRUE(load_cartridge(*machine, rom.data(), rom.size()));
        ASSERT_EQ(machine->cart->board_type, kBoardSdd1);
    }
    void TearDown() override { machine_destroy(machine); }
};

TEST_F(Sdd1Board, CpuReadsFollowTheBankRegisters) {
    EXPECT_EQ(read8(cpu, 0xC1, 0x0000), 0x42) << "$C1:0000 is ROM offset $10000";
    write8(cpu, 0x00, 0x4804, 0x01);
    EXPECT_EQ(read8(cpu, 0x00, 0x4804), 0x01);
    EXPECT_EQ(read8(cpu, 0xC1, 0x0000), rom[0x110000]);
    EXPECT_EQ(read16(cpu, 0xC1, 0x0000), rom[0x110000] | rom[0x110001] << 8);
    write8(cpu, 0x00, 0x4804, 0x05);
    EXPECT_EQ(read8(cpu, 0xC0, 0x0000), 0) << "past the 2 MiB ROM";
    // The LoROM fold of banks $20-$3F reaches the cached pages too.
    EXPECT_EQ(read8(cpu, 0x21, 0x8000), 0x61);
    write8(cpu, 0x00, 0x4805, 0x80);
    EXPECT_EQ(read8(cpu, 0x21, 0x8000), 0x41);
    EXPECT_EQ(bus_read(*machine, 0x218000), 0x41);
    // Battery RAM in banks $70-$7D.
    write8(cpu, 0x70, 0x0010, 0x5A);
    EXPECT_EQ(read8(cpu, 0x70, 0x0010), 0x5A);
    EXPECT_EQ(machine->cart->sram[0x10], 0x5A);
}

TEST_F(Sdd1Board, RestoredBankRegistersReachTheCachedPages) {
    write8(cpu, 0x00, 0x4805, 0x80);
    std::vector<uint8_t> saved(kSdd1StateSize);
    StateStream out = StateStream::memory_writer(saved.data(), saved.size());
    cart_sdd1_state(*machine->cart, out);
    ASSERT_EQ(out.position(), kSdd1StateSize);
    write8(cpu, 0x00, 0x4805, 0x01);
    EXPECT_EQ(read8(cpu, 0x21, 0x8000), 0x61);
    StateStream in = StateStream::memory_reader(saved.data(), saved.size());
    cart_sdd1_state(*machine->cart, in);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(read8(cpu, 0x21, 0x8000), 0x41);
    EXPECT_FALSE(cart_has_dsp1(*machine->cart));
}

}  // namespace
