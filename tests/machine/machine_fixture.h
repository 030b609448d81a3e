#pragma once
// A machine over its own work RAM with a small synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "guest/guest_cpu.h"
#include "machine/bus.h"
#include "machine/cartridge.h"
#include "machine/machine.h"

// A LoROM (32 KiB, header at $7FC0) or HiROM (64 KiB, header at $FFC0) image
// whose header scores clearly; `ram_code` sizes battery RAM (1024 << code, 0: none).
inline std::vector<uint8_t> synthetic_rom(bool hirom, uint8_t ram_code) {
    std::vector<uint8_t> rom(hirom ? 0x10000 : 0x8000);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i * 7 + (i >> 8));
    const size_t header = hirom ? 0xFFC0 : 0x7FC0;
    const char title[] = "CORVANE BUS TEST     ";
    for (int i = 0; i < 21; i++) rom[header + i] = uint8_t(title[i]);
    rom[header + 21] = hirom ? 0x21 : 0x20;
    rom[header + 22] = ram_code ? 0x02 : 0x00;
    rom[header + 23] = hirom ? 0x06 : 0x05;
    rom[header + 24] = ram_code;
    rom[header + 25] = 0x01;
    rom[header + 26] = 0x00;
    rom[header + 27] = 0x00;
    rom[header + 28] = 0x00;
    rom[header + 29] = 0x00;
    rom[header + 30] = 0xFF;
    rom[header + 31] = 0xFF;
    rom[header + 60] = 0x00;  // reset vector $8000
    rom[header + 61] = 0x80;
    rom[hirom ? 0x8000 : 0x0000] = 0x78;  // the reset routine starts with SEI
    return rom;
}

struct MachineTest : ::testing::Test {
    std::vector<uint8_t> wram = std::vector<uint8_t>(kWramSize);
    GuestCpu cpu{};
    Machine* machine = nullptr;

    void SetUp() override {
        bus_fastrom = 0;
        bus_from_interpreter = false;
        bus_write_hook = nullptr;
        machine = machine_create(wram.data(), &cpu);
        machine->timer_irq_suppressed = 0;
        machine->render_suppressed = 1;
    }
    void TearDown() override {
        machine_destroy(machine);
        bus_fastrom = 0;
        bus_write_hook = nullptr;
    }

    void load(bool hirom, uint8_t ram_code) {
        const std::vector<uint8_t> rom = synthetic_rom(hirom, ram_code);
        ASSERT_TRUE(load_cartridge(*machine, rom.data(), rom.size()));
        ASSERT_EQ(machine->cart->board_type, hirom ? kBoardHiRom : kBoardLoRom);
    }

    // Runs the machine to a beam position of the current frame (live).
    void run_to(int line, int dot) {
        catch_up(*machine, int64_t(line) * kMasterCyclesPerLine + dot);
    }
};
