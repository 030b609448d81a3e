// CPU bus map, costs, open bus, WRAM port, battery RAM windows, the machine
// bus, and the beam model behind them.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "machine/cpu_registers.h"
#include "machine_fixture.h"
#include "video/dma.h"
#include "video/ppu.h"

namespace {

using BusTest = MachineTest;

// Banks 7E and 7F cover the full 128 KiB of work RAM; the low 8 KiB of banks 00-3F and 80-BF
// mirror its first 0x2000 bytes.
TEST_F(BusTest, WorkRamMapAndMirrors) {
    struct Case {
        uint8_t bank;
        uint16_t offset;
        uint32_t wram_index;
    };
    const Case cases[] = {
        {0x7E, 0x0000, 0x00000}, {0x7E, 0x1234, 0x01234}, {0x7E, 0xFFFF, 0x0FFFF}, {0x7F, 0x0000, 0x10000},
        {0x7F, 0xABCD, 0x1ABCD}, {0x00, 0x0100, 0x00100}, {0x3F, 0x1FFF, 0x01FFF}, {0x80, 0x0042, 0x00042},
        {0xBF, 0x1000, 0x01000},
    };
    // Raised before each write, so each case stores a value different from the last.
    uint8_t value = 0x10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bank) << ":" << c.offset);
        write8(cpu, c.bank, c.offset, ++value);
        EXPECT_EQ(wram[c.wram_index], value);
        EXPECT_EQ(read8(cpu, c.bank, c.offset), value);
        // After a read, open bus holds the byte just read.
        EXPECT_EQ(cpu.open_bus, value);
        EXPECT_EQ(bus_read(*machine, uint32_t(c.bank) << 16 | c.offset), value);
        // The machine bus records the last full CPU address in the cartridge.
        EXPECT_EQ(machine->cart->last_cpu_address, uint32_t(c.bank) << 16 | c.offset);
    }
}

TEST_F(BusTest, WordAccessesWrapAndSplit) {
    // $7E:FFFF wraps within the bank for reads and writes.
    wram[0xFFFF] = 0x11;
    wram[0x0000] = 0x22;
    wram[0x10000] = 0x99;
    // The high byte comes from $7E:0000 (0x22), not $7F:0000 (0x99): the address wraps within the
    // bank.
    EXPECT_EQ(read16(cpu, 0x7E, 0xFFFF), 0x2211);
    EXPECT_EQ(cpu.open_bus, 0x22);
    // The high byte lands at $7F:0000, wram index 0x10000, again wrapped within bank 7F.
    write16(cpu, 0x7F, 0xFFFF, 0xAABB);
    EXPECT_EQ(wram[0x1FFFF], 0xBB);
    EXPECT_EQ(wram[0x10000], 0xAA);

    // $00:1FFF takes its high byte from $2000 (nothing answers there: open bus),
    // which is the low byte just read, not work RAM.
    wram[0x1FFF] = 0x34;
    wram[0x2000] = 0x77;
    // Low byte 0x34 from $1FFF; nothing answers at $2000, so the high byte is open bus, now 0x34,
    // and wram[0x2000] = 0x77 is never seen.
    EXPECT_EQ(read16(cpu, 0x00, 0x1FFF), 0x3434);
    EXPECT_EQ(read16(cpu, 0x00, 0x1FFE), 0x3400 | wram[0x1FFE]);

    write16(cpu, 0x80, 0x0200, 0xBEEF);
    EXPECT_EQ(wram[0x200], 0xEF);
    EXPECT_EQ(wram[0x201], 0xBE);
    // The high byte is written last, so it is what open bus holds afterwards.
    EXPECT_EQ(cpu.open_bus, 0xBE);
}

TEST_F(BusTest, AccessCostTable) {
    struct Case {
        uint32_t address;
        int slow, fast;
    };
    // By these cases: 8 for $0000-$1FFF, 6 for $2000-$3FFF, 12 for $4000-$41FF, 6 for $4200-$5FFF,
    // 8 otherwise; only $8000+ in banks 80-BF and all of C0-FF drop to 6 with fast ROM.
    const Case cases[] = {
        {0x000000, 8, 8}, {0x001FFF, 8, 8}, {0x002000, 6, 6}, {0x003FFF, 6, 6}, {0x004000, 12, 12},
        {0x004016, 12, 12}, {0x0041FF, 12, 12}, {0x004200, 6, 6}, {0x005FFF, 6, 6}, {0x006000, 8, 8},
        {0x007FFF, 8, 8}, {0x008000, 8, 8}, {0x3FFFFF, 8, 8}, {0x808000, 8, 6}, {0xBFFFFF, 8, 6},
        {0x804000, 12, 12}, {0x800000, 8, 8}, {0x400000, 8, 8}, {0x7E0000, 8, 8}, {0x7FFFFF, 8, 8},
        {0xC00000, 8, 6}, {0xFFFFFF, 8, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        // The global is set directly here; the next test reaches it through register $420D.
        bus_fastrom = 0;
        EXPECT_EQ(access_cost(c.address), c.slow);
        bus_fastrom = 1;
        EXPECT_EQ(access_cost(c.address), c.fast);
    }
}

TEST_F(BusTest, FastRomFollowsRegister420D) {
    write8(cpu, 0x00, 0x420D, 0x01);
    EXPECT_EQ(access_cost(0x808000), 6);
    EXPECT_EQ(access_cost(0x008000), 8);
    // 0xFE has bit 0 clear, and fast ROM turns off, so only bit 0 of $420D counts.
    write8(cpu, 0x80, 0x420D, 0xFE);
    EXPECT_EQ(access_cost(0x808000), 8);
}

TEST_F(BusTest, OpenBusOnUnmappedAddresses) {
    load(false, 0);
    wram[0x10] = 0x5A;
    // The read leaves 0x5A on open bus, and that is the value the unmapped reads must return.
    ASSERT_EQ(read8(cpu, 0x00, 0x0010), 0x5A);
    EXPECT_EQ(read8(cpu, 0x00, 0x6000), 0x5A);  // LoROM: nothing at $00:6000
    EXPECT_EQ(cpu.open_bus, 0x5A);
    // Both bytes of a word read from unmapped space come from open bus.
    EXPECT_EQ(read16(cpu, 0x80, 0x7000), 0x5A5A);
    EXPECT_EQ(cpu.open_bus, 0x5A);
    for (uint16_t offset : {0x2000, 0x2181, 0x21FF, 0x2200, 0x4000, 0x4100, 0x4220, 0x4380, 0x4800, 0x5FFF}) {
        SCOPED_TRACE(testing::Message() << std::hex << offset);
        // Each offset gets its own open bus value, truncated to a byte, e.g. 0x2181 * 3 = 0x6483
        // gives 0x83.
        cpu.open_bus = uint8_t(offset * 3);
        EXPECT_EQ(read8(cpu, 0x00, offset), uint8_t(offset * 3));
    }
    // The machine bus has no open bus: unmapped reads give 0.
    EXPECT_EQ(bbus_read(*machine, 0x81), 0);
}

TEST_F(BusTest, RomReadsThroughTheMapper) {
    load(false, 0);
    const uint8_t* rom = machine->cart->rom;
    // In LoROM, $00:8000 is ROM offset 0 and $80:9234 is offset 0x1234.
    EXPECT_EQ(read8(cpu, 0x00, 0x8000), rom[0]);
    EXPECT_EQ(read8(cpu, 0x80, 0x9234), rom[0x1234]);
    EXPECT_EQ(read16(cpu, 0x00, 0x8010), rom[0x10] | rom[0x11] << 8);
    // A word at the end of the 32 KiB bank continues in the next bank's mapping.
    EXPECT_EQ(read16(cpu, 0x00, 0xFFFF), rom[0x7FFF] | read8(cpu, 0x00, 0x0000) << 8);
    EXPECT_EQ(rom_pointer(cpu, 0x008005), rom + 5);
    // Writes to ROM are dropped.
    const uint8_t before = rom[0x100];
    // Storing before + 1 guarantees the value would differ if the write went through.
    write8(cpu, 0x00, 0x8100, uint8_t(before + 1));
    EXPECT_EQ(rom[0x100], before);
    // Work-RAM banks are never ROM: whatever the mapper says is used, never a fault.
    const uint8_t* mapped = rom_byte_pointer(*machine->cart, 0x7E, 0x1234);
    EXPECT_EQ(rom_pointer(cpu, 0x7E1234), mapped ? mapped : rom);
}

TEST_F(BusTest, LoRomBatteryRamWindow) {
    load(false, 3);  // 8 KiB
    Cartridge& cart = *machine->cart;
    ASSERT_EQ(cart.sram_size, 8192u);
    struct Case {
        uint8_t bank;
        uint16_t offset;
        uint32_t index;
    };
    const Case cases[] = {
        {0x70, 0x0000, 0x0000}, {0x70, 0x1FFF, 0x1FFF}, {0x70, 0x2000, 0x0000},  // mirrored by size
        {0x71, 0x0005, 0x0005}, {0xF0, 0x0123, 0x0123}, {0xFD, 0x7FFF, 0x1FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bank) << ":" << c.offset);
        // Index ^ 0x5A gives each case a distinct value, and the expected index shows the
        // mirroring: $70:2000 lands on 0 because the size masks the offset.
        write8(cpu, c.bank, c.offset, uint8_t(c.index ^ 0x5A));
        EXPECT_EQ(cart.sram[c.index], uint8_t(c.index ^ 0x5A));
        EXPECT_EQ(read8(cpu, c.bank, c.offset), uint8_t(c.index ^ 0x5A));
    }
    write16(cpu, 0x70, 0x0100, 0x1234);
    EXPECT_EQ(cart.sram[0x100], 0x34);
    EXPECT_EQ(cart.sram[0x101], 0x12);
    EXPECT_EQ(read16(cpu, 0x70, 0x0100), 0x1234);
    // Outside the window: $70:8000 is ROM, $6F:0000 is ROM, $00:6000 is unmapped.
    cart.sram[0] = 0xEE;
    EXPECT_EQ(read8(cpu, 0x70, 0x8000), *rom_byte_pointer(cart, 0x70, 0x8000));
    write8(cpu, 0x00, 0x6000, 0x11);
    EXPECT_EQ(cart.sram[0], 0xEE);
    // Behind the battery RAM there is no ROM byte: the first byte of the image stands in.
    EXPECT_EQ(rom_pointer(cpu, 0x700000), cart.rom);
    // A word at $70:7FFF takes its high byte from ROM.
    EXPECT_EQ(read16(cpu, 0x70, 0x7FFF), cart.sram[0x1FFF] | *rom_byte_pointer(cart, 0x70, 0x8000) << 8);
}

TEST_F(BusTest, HiRomBatteryRamWindow) {
    load(true, 3);  // 8 KiB
    Cartridge& cart = *machine->cart;
    ASSERT_EQ(cart.sram_size, 8192u);
    struct Case {
        uint8_t bank;
        uint16_t offset;
        uint32_t index;
    };
    const Case cases[] = {
        {0x00, 0x6000, 0x0000}, {0x00, 0x7FFF, 0x1FFF}, {0x20, 0x6001, 0x0001},  // bank bits past 8 KiB drop out
        {0x80, 0x6123, 0x0123}, {0xBF, 0x7000, 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bank) << ":" << c.offset);
        write8(cpu, c.bank, c.offset, uint8_t(c.index + 9));
        EXPECT_EQ(cart.sram[c.index], uint8_t(c.index + 9));
        EXPECT_EQ(read8(cpu, c.bank, c.offset), uint8_t(c.index + 9));
    }
    // Banks with bit 6 set hold ROM at $6000.
    cart.sram[0] = 0xC3;
    EXPECT_EQ(read8(cpu, 0x40, 0x6000), *rom_byte_pointer(cart, 0x40, 0x6000));
    write8(cpu, 0x40, 0x6000, 0x00);
    EXPECT_EQ(cart.sram[0], 0xC3);
}

TEST_F(BusTest, WramPortAddressesAndWraps) {
    write8(cpu, 0x00, 0x2183, 0x21);  // only bit 0 counts
    write8(cpu, 0x00, 0x2181, 0x00);
    write8(cpu, 0x00, 0x2182, 0x00);
    // $2181-$2183 set a 17-bit address; 0x21 in $2183 adds only its bit 0, giving 0x10000.
    EXPECT_EQ(machine->wram_port, 0x10000u);
    write8(cpu, 0x00, 0x2180, 0xAB);
    // The port answers through bank 80 as well, and each access advances the address by one.
    write8(cpu, 0x80, 0x2180, 0xCD);
    EXPECT_EQ(wram[0x10000], 0xAB);
    EXPECT_EQ(wram[0x10001], 0xCD);
    EXPECT_EQ(machine->wram_port, 0x10002u);

    write8(cpu, 0x00, 0x2181, 0xFF);
    write8(cpu, 0x00, 0x2182, 0xFF);
    write8(cpu, 0x00, 0x2183, 0x01);
    write8(cpu, 0x00, 0x2180, 0x42);
    EXPECT_EQ(wram[0x1FFFF], 0x42);
    // After $1FFFF the address wraps to 0.
    EXPECT_EQ(machine->wram_port, 0u);

    wram[0] = 0x66;
    wram[1] = 0x77;
    EXPECT_EQ(read8(cpu, 0x00, 0x2180), 0x66);
    // CPU reads and machine-bus reads share the port address: 0 then 1, leaving it at 2.
    EXPECT_EQ(bbus_read(*machine, 0x80), 0x77);
    EXPECT_EQ(machine->wram_port, 2u);
    bbus_write(*machine, 0x80, 0x55);
    EXPECT_EQ(wram[2], 0x55);
}

TEST_F(BusTest, WriteLogSeesCpuAndMachineBusStores) {
    // Static, because the hook is a lambda with no captures and can only reach storage outside
    // itself.
    static std::vector<std::tuple<int, int, int, int, std::string>> seen;
    seen.clear();
    bus_write_hook = [](uint8_t bank, uint16_t offset, uint16_t value, int width, const char* tag) {
        seen.emplace_back(bank, offset, value, width, tag ? tag : "");
    };
    write8(cpu, 0x7E, 0x0010, 0x01);
    write16(cpu, 0x00, 0x0020, 0x0302);
    bus_write(*machine, 0x7F0030, 0x04);
    bus_write(*machine, 0x000040, 0x05);
    machine->wram_port = 0x10050;
    bbus_write(*machine, 0x80, 0x06);
    // CPU writes have no tag and a word write is logged once with width 2; the $00:0040 mirror is
    // logged as $7E:0040, and a port write as the work-RAM address it hit (0x10050 as $7F:0050).
    const std::vector<std::tuple<int, int, int, int, std::string>> expected = {
        {0x7E, 0x0010, 0x01, 1, ""},           {0x00, 0x0020, 0x0302, 2, ""},
        {0x7F, 0x0030, 0x04, 1, "snes_write"}, {0x7E, 0x0040, 0x05, 1, "snes_write_mirror"},
        {0x7F, 0x0050, 0x06, 1, "wmdata"},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(BusTest, ApuPortFiltersSeeWordWritesHighByteFirst) {
    static std::vector<std::pair<int, int>> writes;
    writes.clear();
    const ApuPortFilter swallow = [](uint16_t offset, uint8_t value) {
        writes.emplace_back(offset, value);
        // Returning true claims the write, and every APU-port write is recorded here.
        return true;
    };
    ASSERT_TRUE(add_apu_port_filter(swallow));
    write16(cpu, 0x00, 0x2140, 0x1234);
    write16(cpu, 0x00, 0x2142, 0x5678);
    write8(cpu, 0x00, 0x2177, 0x9A);
    remove_apu_port_filter(swallow);
    const std::vector<std::pair<int, int>> expected = {
        {0x2141, 0x12}, {0x2140, 0x34}, {0x2143, 0x56}, {0x2142, 0x78}, {0x2177, 0x9A}};
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(cpu.open_bus, 0x9A);
}

TEST_F(BusTest, WordWriteAt217FStoresTheWramPortFirst) {
    static Machine* m;
    static std::vector<std::pair<int, uint32_t>> seen;  // APU-port writes and the WRAM port at that moment
    m = machine;
    seen.clear();
    const ApuPortFilter watch = [](uint16_t offset, uint8_t value) {
        seen.emplace_back(offset << 8 | value, m->wram_port);
        return true;
    };
    ASSERT_TRUE(add_apu_port_filter(watch));
    machine->wram_port = 0x300;
    write16(cpu, 0x00, 0x217F, 0xABCD);
    remove_apu_port_filter(watch);
    // The WRAM port already reads 0x301 when the $217F low byte arrives, so the high byte's store
    // through $2180 came first.
    const std::vector<std::pair<int, uint32_t>> expected = {{0x217F << 8 | 0xCD, 0x301}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(wram[0x300], 0xAB);
    EXPECT_EQ(cpu.open_bus, 0xAB);
}

template <int N>
bool never_claims(uint16_t offset, uint8_t) {
    // Each N gives its own function, so the filters are distinct pointers.
    return offset == N;  // distinct bodies keep the functions distinct
}

template <int... N>
std::vector<ApuPortFilter> distinct_filters(std::integer_sequence<int, N...>) {
    return {&never_claims<N>...};
}

TEST_F(BusTest, FilterTableRefusesWhenFull) {
    // One more filter than the table has slots, to overflow it by one.
    const std::vector<ApuPortFilter> filters =
        distinct_filters(std::make_integer_sequence<int, kApuPortFilterSlots + 1>{});
    testing::internal::CaptureStderr();
    for (int i = 0; i < kApuPortFilterSlots; i++) EXPECT_TRUE(add_apu_port_filter(filters[i]));
    // The refused add returns false and writes a message to stderr.
    EXPECT_FALSE(add_apu_port_filter(filters[kApuPortFilterSlots]));
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    // Remove is also called for the filter that was never added; after that the table accepts a
    // filter again.
    for (ApuPortFilter filter : filters) remove_apu_port_filter(filter);
    EXPECT_TRUE(add_apu_port_filter(filters[0]));
    remove_apu_port_filter(filters[0]);
}

TEST_F(BusTest, ApuPortReadHooksChain) {
    const ApuPortReadHook add_one = [](uint16_t, uint8_t value) { return uint8_t(value + 1); };
    const ApuPortReadHook mark_port = [](uint16_t offset, uint8_t value) { return uint8_t(value | (offset & 3) << 6); };
    const uint8_t plain = read8(cpu, 0x00, 0x2141);
    ASSERT_TRUE(add_apu_port_read_hook(add_one));
    ASSERT_TRUE(add_apu_port_read_hook(mark_port));
    // Hooks run in the order added: port 1 gives (plain + 1) | 0x40.
    EXPECT_EQ(read8(cpu, 0x00, 0x2141), uint8_t((plain + 1) | 0x40));
    const uint16_t word = read16(cpu, 0x00, 0x2142);
    // The low byte comes from port 2 (0x80 in bits 6-7), the high byte from port 3 (0xC0).
    EXPECT_EQ(word & 0xC0, 0x80);
    EXPECT_EQ(word >> 8 & 0xC0, 0xC0);
    remove_apu_port_read_hook(add_one);
    remove_apu_port_read_hook(mark_port);
    EXPECT_EQ(read8(cpu, 0x00, 0x2141), plain);
}

TEST_F(BusTest, IoAccessCounters) {
    const uint64_t io = bus_io_access_count, apu = bus_apu_port_access_count;
    read8(cpu, 0x00, 0x4214);
    write8(cpu, 0x00, 0x2140, 0);
    read16(cpu, 0x00, 0x2140);
    read8(cpu, 0x7E, 0x0000);
    // Four I/O accesses (the word read counts twice) and three APU-port ones, each adding 256; the
    // work-RAM read adds nothing.
    EXPECT_EQ(bus_io_access_count - io, 4u * 256);
    EXPECT_EQ(bus_apu_port_access_count - apu, 3u * 256);
}

TEST_F(BusTest, VramWordWriteStoresWholeWord) {
    Ppu& ppu = *machine->ppu;
    write8(cpu, 0x00, 0x2115, 0x80);  // step 1 after the high byte
    write16(cpu, 0x00, 0x2116, 0x1234);
    write16(cpu, 0x00, 0x2118, 0xBEEF);
    EXPECT_EQ(ppu.vram[0x1234], 0xBEEF);
    // The word write stores all of 0xBEEF and steps the address by one.
    EXPECT_EQ(ppu.vmadd, 0x1235);
    EXPECT_EQ(cpu.open_bus, 0xBE);
}

TEST_F(BusTest, IoWriteCatchesTheMachineUp) {
    cpu.master = 5 * kMasterCyclesPerLine + 300;
    write8(cpu, 0x00, 0x4200, 0x00);
    EXPECT_EQ(machine->master_clock, int64_t(cpu.master));
    EXPECT_EQ(machine->v_pos, 5);
    EXPECT_EQ(machine->h_pos, 300);
    // RAM writes do not move the machine.
    cpu.master += 1000;
    // The cpu clock moves on 1000 cycles, but the RAM write leaves the beam where it was.
    write8(cpu, 0x7E, 0x0000, 1);
    EXPECT_EQ(machine->h_pos, 300);
}

TEST_F(BusTest, JoypadStrobeThroughCpuBus) {
    // Only bit 1 is set, so after the strobe the first serial read gives 0 and the second gives 1.
    set_pad_bits(*machine, 0, 0x0002);  // Y
    write8(cpu, 0x00, 0x4016, 1);
    write8(cpu, 0x00, 0x4016, 0);
    EXPECT_EQ(read8(cpu, 0x00, 0x4016) & 1, 0);
    EXPECT_EQ(read8(cpu, 0x00, 0x4016) & 1, 1);
}

TEST_F(BusTest, MachineBusRoutes) {
    Machine& m = *machine;
    bus_write(m, 0x7E1000, 0x12);
    EXPECT_EQ(wram[0x1000], 0x12);
    EXPECT_EQ(bus_read(m, 0x7E1000), 0x12);
    bus_write(m, 0x801001, 0x34);
    EXPECT_EQ(wram[0x1001], 0x34);
    bus_write(m, 0x004202, 12);
    bus_write(m, 0x804203, 11);
    // Writing 12 to $4202 and 11 to $4203 leaves the product 132 readable at $4216.
    EXPECT_EQ(bus_read(m, 0x004216), 132);
    bus_write(m, 0x004305, 0x44);
    EXPECT_EQ(bus_read(m, 0x004305), 0x44);
    // $4305 is the low byte of DMA channel 0's size.
    EXPECT_EQ(m.dma->channels[0].size & 0xFF, 0x44);
    bus_write(m, 0x002181, 0x20);
    bus_write(m, 0x002180, 0x56);
    EXPECT_EQ(wram[0x20], 0x56);
    bus_write(m, 0x004016, 1);
    EXPECT_EQ(m.joy_strobe, 1);
}

TEST_F(BusTest, MachineBusReachesCartridge) {
    load(false, 3);
    bus_write(*machine, 0x700010, 0x9C);
    EXPECT_EQ(machine->cart->sram[0x10], 0x9C);
    EXPECT_EQ(bus_read(*machine, 0x700010), 0x9C);
    EXPECT_EQ(bus_read(*machine, 0x008000), machine->cart->rom[0]);
}

// Beam model.

TEST_F(BusTest, NmiFlagAtVblankAndClearedAtWrap) {
    run_to(224, 1363);
    EXPECT_EQ(machine->nmi_flag, 0);
    EXPECT_EQ(machine->in_vblank, 0);
    run_to(225, 0);
    EXPECT_EQ(machine->nmi_flag, 1);
    EXPECT_EQ(machine->in_vblank, 1);
    EXPECT_EQ(machine->v_pos, 225);
    run_to(261, 1363);
    EXPECT_EQ(machine->nmi_flag, 1);
    run_to(262, 0);
    EXPECT_EQ(machine->nmi_flag, 0);
    EXPECT_EQ(machine->v_pos, 0);
    EXPECT_EQ(machine->in_vblank, 0);
}

TEST_F(BusTest, CatchUpBackwardsOnlyMovesTheClock) {
    run_to(10, 0);
    catch_up(*machine, 100);
    EXPECT_EQ(machine->master_clock, 100);
    EXPECT_EQ(machine->v_pos, 10);
}

TEST_F(BusTest, TimerIrqPoints) {
    struct Case {
        const char* name;
        uint8_t nmitimen;
        uint16_t h_time, v_time;
        int line, dot;  // where the beam stops: one cycle past the point
    };
    const Case cases[] = {
        {"H only", 0x10, 100, 0, 0, 401},
        {"V only", 0x20, 0, 5, 5, 1},
        {"HV", 0x30, 50, 3, 3, 201},
        {"HV at line 0", 0x30, 0, 0, 0, 1},
        {"V in vblank", 0x20, 0, 240, 240, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a hard reset at clock 0, so results do not carry over.
        machine_hard_reset(*machine);
        machine->master_clock = 0;
        machine->h_time = c.h_time;
        machine->v_time = c.v_time;
        // In these cases 0x10 enables the H point, 0x20 the V point and 0x30 both.
        register_write(*machine, 0x4200, c.nmitimen);
        const uint32_t expected = uint32_t(c.line * kMasterCyclesPerLine + c.dot);
        // Before running, the distance is to the point itself, one less than the cycles run.
        EXPECT_EQ(cycles_until_irq(*machine), expected - 1);
        // With the flag true the run stops when the IRQ fires and returns the cycles it ran.
        EXPECT_EQ(run_machine(*machine, kMasterCyclesPerFrame, true), expected);
        EXPECT_EQ(machine->irq_flag, 1);
        EXPECT_EQ(machine->v_pos, c.line);
        EXPECT_EQ(machine->h_pos, c.dot);
        EXPECT_EQ(cycles_until_irq(*machine), 0u);  // pending until acknowledged
    }
}

TEST_F(BusTest, TimerIrqNeverFiresOffTheLineOrWhenSuppressed) {
    machine->h_time = 341;  // dot 1364: never
    register_write(*machine, 0x4200, 0x10);
    EXPECT_EQ(run_machine(*machine, kMasterCyclesPerFrame, true), uint32_t(kMasterCyclesPerFrame));
    EXPECT_EQ(machine->irq_flag, 0);
    // A point that is never reached also gives 0, the same value as a pending IRQ.
    EXPECT_EQ(cycles_until_irq(*machine), 0u);

    machine->h_time = 10;
    machine->timer_irq_suppressed = 1;
    // Suppression holds with the flag true or false.
    EXPECT_EQ(run_machine(*machine, 5000, true), 5000u);
    EXPECT_EQ(run_machine(*machine, 5000, false), 5000u);
    EXPECT_EQ(machine->irq_flag, 0);
}

TEST_F(BusTest, LateIrqStatistics) {
    run_to(10, 600);
    machine->h_time = 100;  // dot 400, already behind the beam
    machine->v_time = 10;
    register_write(*machine, 0x4200, 0x30);
    EXPECT_EQ(run_machine(*machine, 100, true), 100u);
    EXPECT_EQ(machine->irq_flag, 0);
    EXPECT_EQ(machine->irq_stats.late, 1u);
    EXPECT_EQ(machine->irq_stats.late_line, 10);
    EXPECT_EQ(machine->irq_stats.late_distance, 200u);
    // The frame ends without the IRQ having fired.
    run_machine(*machine, uint32_t(cycles_until_line(*machine, 0)), true);
    EXPECT_EQ(machine->irq_stats.frames_enabled_never_fired, 1u);
    // Next frame it fires and the frame is not counted.
    EXPECT_EQ(run_machine(*machine, kMasterCyclesPerFrame, true), uint32_t(10 * kMasterCyclesPerLine + 401));
    EXPECT_EQ(machine->irq_stats.fired, 1u);
    run_machine(*machine, uint32_t(cycles_until_line(*machine, 0)), true);
    EXPECT_EQ(machine->irq_stats.frames_enabled_never_fired, 1u);
}

TEST_F(BusTest, CyclesUntilLine) {
    struct Case {
        int v_pos, h_pos, line;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, 0, 225, 225 * 1364},
        {0, 1, 0, 262 * 1364 - 1},
        {225, 0, 225, 0},
        {225, 10, 225, 262 * 1364 - 10},
        {230, 100, 225, 257 * 1364 - 100},
        {261, 1363, 0, 1},
        {5, 5, 262, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v_pos << "." << c.h_pos << " -> " << c.line);
        machine->v_pos = uint16_t(c.v_pos);
        machine->h_pos = uint16_t(c.h_pos);
        EXPECT_EQ(cycles_until_line(*machine, c.line), c.expected);
    }
}

TEST_F(BusTest, CyclesUntilIrq) {
    struct Case {
        uint8_t h_enable, v_enable;
        uint16_t h_time, v_time;
        int v_pos, h_pos;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0, 10, 10, 0, 0, 0},                          // nothing enabled
        {1, 0, 100, 0, 7, 100, 300},                      // later in this line
        {1, 0, 100, 0, 7, 500, 1364 - 500 + 400},         // next line
        {1, 0, 341, 0, 7, 0, 0},                          // beyond the line
        {0, 1, 0, 20, 10, 0, 10 * 1364},                  // V only
        {0, 1, 0, 20, 20, 5, 262 * 1364 - 5},             // passed this frame
        {1, 1, 10, 20, 20, 5, 35},                        // this line, dot ahead
        {1, 1, 10, 20, 20, 50, 262 * 1364 + 40 - 50},     // this line, dot behind
        {1, 1, 10, 5, 250, 0, 17 * 1364 + 40},            // across the wrap
        {0, 1, 0, 262, 0, 0, 0},                          // line never reached
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.h_enable) << int(c.v_enable) << " " << c.h_time << "/" << c.v_time
                                        << " at " << c.v_pos << "." << c.h_pos);
        machine->h_irq_enable = c.h_enable;
        machine->v_irq_enable = c.v_enable;
        machine->h_time = c.h_time;
        machine->v_time = c.v_time;
        machine->v_pos = uint16_t(c.v_pos);
        machine->h_pos = uint16_t(c.h_pos);
        // A pending IRQ would make the result 0, so the flag is cleared for each case.
        machine->irq_flag = 0;
        EXPECT_EQ(cycles_until_irq(*machine), c.expected);
    }
}

// HDMA channel 0 moves one byte per line into the WRAM port, so the port
// address counts line steps.
void arm_hdma_into_wram_port(Machine& m) {
    m.wram[0x1000] = 0xFF;  // 127 lines, a transfer on each
    for (int i = 1; i < 128; i++) m.wram[0x1000 + i] = uint8_t(i);
    // Register 1 = 0x80 aims channel 0 at $2180; registers 2-4 point at the table at $7E:1000.
    for (auto [reg, value] : {std::pair{0x00, 0x00}, {0x01, 0x80}, {0x02, 0x00}, {0x03, 0x10}, {0x04, 0x7E}})
        dma_write_register(*m.dma, uint8_t(reg), uint8_t(value));
    // The port starts at 0x18000, away from the table at 0x1000.
    m.wram_port = 0x18000;
    // Bit 0 of $420C enables HDMA channel 0.
    register_write(m, 0x420C, 0x01);
}

TEST_F(BusTest, HdmaLineStepAtDot1024WhenLive) {
    machine->render_suppressed = 0;
    arm_hdma_into_wram_port(*machine);
    EXPECT_EQ(cpu.hdma_enable_last, 0x01);
    // Up to dot 1023 the port has not moved.
    run_to(0, 1023);
    EXPECT_EQ(machine->wram_port, 0x18000u);
    run_to(0, 1024);  // first step loads the table
    run_to(3, 1024);  // three transfers
    EXPECT_EQ(machine->wram_port, 0x18003u);
    // The first data byte of the table, 1, lands at the port's starting address.
    EXPECT_EQ(wram[0x18000], 1);
    EXPECT_EQ(wram[0x18002], 3);
    // Not live: no steps.
    run_machine(*machine, 5 * kMasterCyclesPerLine, false);
    machine->master_clock += 5 * kMasterCyclesPerLine;
    EXPECT_EQ(machine->wram_port, 0x18003u);
}

TEST_F(BusTest, NoHdmaWhileRenderingIsSuppressed) {
    machine->render_suppressed = 1;
    arm_hdma_into_wram_port(*machine);
    run_to(20, 0);
    EXPECT_EQ(machine->wram_port, 0x18000u);
}

TEST_F(BusTest, GeneralDmaChargesCostThenMoves) {
    Machine& m = *machine;
    for (int i = 0; i < 16; i++) wram[0x300 + i] = uint8_t(0xA0 + i);
    // Channel 1: 16 bytes from $00:0300 to the WRAM port ($2180).
    for (auto [reg, value] : {std::pair{0x10, 0x00}, {0x11, 0x80}, {0x12, 0x00}, {0x13, 0x03}, {0x14, 0x00},
                              {0x15, 0x10}, {0x16, 0x00}})
        write8(cpu, 0x00, uint16_t(0x4300 + reg), uint8_t(value));
    // A word write to $2181-$2182 sets the port address to 0x4000.
    write16(cpu, 0x00, 0x2181, 0x4000);
    write8(cpu, 0x00, 0x420B, 0x02);
    // 12 + 8 + 8 * 16 = 148 cycles go onto the master clock.
    EXPECT_EQ(m.master_clock, 12 + 8 + 8 * 16);
    EXPECT_EQ(wram[0x4000], 0xA0);
    EXPECT_EQ(wram[0x400F], 0xAF);

    // With the scheduler's add-cycles installed the cost goes there; a size of 0 is 65536 bytes.
    static uint64_t charged;
    charged = 0;
    m.add_cycles = [](Machine&, uint64_t cycles) { charged += cycles; };
    write8(cpu, 0x00, 0x4315, 0x00);
    write8(cpu, 0x00, 0x4312, 0x00);
    write8(cpu, 0x00, 0x4313, 0x03);
    write8(cpu, 0x00, 0x4310, 0x08);  // fixed source
    write8(cpu, 0x00, 0x420B, 0x02);
    // 12 + 8 + 8 * 65536 = 524308 cycles are charged through add_cycles.
    EXPECT_EQ(charged, 12u + 8 + 8 * 65536u);
}

TEST_F(BusTest, HardResetPowerOnState) {
    wram[5] = 1;
    machine->wram_port = 77;
    machine->cpu_regs[3] = 9;
    machine->mul_a = 1;
    machine_hard_reset(*machine);
    EXPECT_EQ(wram[5], 0);
    EXPECT_EQ(machine->wram_port, 0u);
    EXPECT_EQ(machine->cpu_regs[3], 0);
    // S is stored low byte first, so these two bytes must read 0x01FF.
    EXPECT_EQ(machine->cpu_regs[kCpuRegsS] | machine->cpu_regs[kCpuRegsS + 1] << 8, 0x01FF);
    EXPECT_EQ(machine->cpu_regs[kCpuRegsE], 1);
    EXPECT_EQ(machine->mul_a, 0xFF);
    EXPECT_EQ(machine->h_time, 0x1FF);
    EXPECT_EQ(machine->v_time, 0x1FF);
    EXPECT_EQ(machine->quotient, 0x0101);
    EXPECT_EQ(machine->mul_result, 0xFE01);
    EXPECT_EQ(machine->dividend, 0xFFFF);
    EXPECT_EQ(cpu.machine, machine);
}

}  // namespace
