// The plain ROM pages the interpreter floor reads without a call, and the
// stretch of beam time whose catch-up may wait.
#include <gtest/gtest.h>

#include "machine_fixture.h"

namespace {

// Reuses MachineTest's machine, cpu and load() under its own test name.
struct BusPagesTest : MachineTest {};

// Every page either has no plain pointer or gives, at its edges and middle,
// exactly the byte the CPU bus reads there; ROM pages exist where ROM is.
TEST_F(BusPagesTest, PagesAgreeWithTheBusOnEveryBoard) {
    struct Case {
        bool hirom;
        // Passed to load() as it stands; the other cases share it.
        uint8_t ram_code;
        uint32_t rom_address;     // must have a page
        uint32_t no_page[4];      // work RAM, I/O, battery RAM, unmapped
    };
    // Each board gets a ROM address that must have a page and four addresses that must not.
    const Case cases[] = {
        {false, 0, 0x808123, {0x7E1234, 0x002140, 0x006000, 0x7F8000}},
        {false, 3, 0xC01234, {0x001FFF, 0x004212, 0x700010, 0xF00000}},
        {true, 3, 0x40F000, {0x7E0000, 0x002118, 0x206000, 0x807000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hirom ? "HiROM" : "LoROM");
        load(c.hirom, c.ram_code);
        const Cartridge& cart = *machine->cart;
        EXPECT_NE(bus_rom_byte(cart, c.rom_address), nullptr);
        for (uint32_t address : c.no_page) EXPECT_EQ(bus_rom_byte(cart, address), nullptr) << std::hex << address;
        // The 0x1000 pages of 4 KiB cover the 24-bit address space; page 0x808 with at 0x7FF
        // checks 0x8087FF.
        for (uint32_t page = 0; page < 0x1000; page++) {
            for (uint32_t at : {0u, 0x7FFu, 0xFFFu}) {
                const uint32_t address = page << 12 | at;
                const uint8_t* byte = bus_rom_byte(cart, address);
                if (!byte) continue;
                // Open bus is set to a marked value before each read, so a read that fell through
                // to open bus would most likely differ from the page's byte.
                cpu.open_bus = 0x5A;
                ASSERT_EQ(*byte, read8(cpu, uint8_t(address >> 16), uint16_t(address))) << std::hex << address;
            }
        }
    }
}

// A new empty Cartridge has no page, and after the machine's cartridge is destroyed and recreated
// the pages are gone too, so they belong to each cartridge.
TEST_F(BusPagesTest, PagesFollowTheirCartridge) {
    load(false, 0);
    Cartridge other{};
    EXPECT_EQ(bus_rom_byte(other, 0x008000), nullptr);
    EXPECT_NE(bus_rom_byte(*machine->cart, 0x008000), nullptr);
    cartridge_destroy(machine->cart);
    machine->cart = cartridge_create(machine);
    EXPECT_EQ(bus_rom_byte(*machine->cart, 0x008000), nullptr);
}

TEST_F(BusPagesTest, BeamEventDistance) {
    struct Case {
        const char* what;
        uint16_t v_pos, h_pos;
        uint8_t h_irq, v_irq;
        uint16_t h_time, v_time;
        uint8_t fired, render_suppressed;
        uint32_t expected;
    };
    // Traced with h_irq points at h_time * 4: at dot 100 the line end is 1364 - 100 = 1264 and the
    // live HDMA dot is 1024 - 100 = 924; h_time 50 puts the point at dot 200, 100 ahead; h_time
    // 400 is dot 1600, past the line, so the line end is used.
    const Case cases[] = {
        {"line end", 10, 100, 0, 0, 0, 0, 0, 1, 1264},
        {"live HDMA dot", 10, 100, 0, 0, 0, 0, 0, 0, 924},
        {"no HDMA in vertical blank", 230, 100, 0, 0, 0, 0, 0, 0, 1264},
        {"H-IRQ point ahead", 10, 100, 1, 0, 50, 0, 0, 1, 100},
        {"H-IRQ point at the beam", 10, 200, 1, 0, 50, 0, 0, 1, 0},
        {"H-IRQ point passed, fired this frame", 10, 300, 1, 0, 50, 0, 1, 1, 1064},
        {"H-IRQ point passed, never fired: late counting", 10, 300, 1, 0, 50, 0, 0, 1, 0},
        {"V-IRQ on another line", 10, 300, 0, 1, 0, 20, 0, 1, 1064},
        {"H+V-IRQ on its line", 20, 100, 1, 1, 50, 20, 0, 1, 100},
        {"H-IRQ beyond the line", 10, 100, 1, 0, 400, 0, 0, 1, 1264},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The beam and IRQ state are set directly, without running the machine, so each case is
        // independent.
        machine->v_pos = c.v_pos;
        machine->h_pos = c.h_pos;
        machine->h_irq_enable = c.h_irq;
        machine->v_irq_enable = c.v_irq;
        machine->h_time = c.h_time;
        machine->v_time = c.v_time;
        machine->irq_fired_this_frame = c.fired;
        machine->render_suppressed = c.render_suppressed;
        EXPECT_EQ(cycles_until_beam_event(*machine), c.expected);
    }
}

}  // namespace
