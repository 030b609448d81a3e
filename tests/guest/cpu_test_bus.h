/*
 * Gives CPU interpreter tests a flat 16 MiB address space whose read and write callbacks log every
 * address in the order the interpreter touches them. CpuFixture creates the interpreter over that
 * bus in SetUp and starts it with 8-bit registers. A case then sets register widths, places data
 * and code, and steps one instruction with fresh access logs.
 */
#pragma once
// Flat 16 MiB memory behind an interpreter context, with logs of the byte
// accesses in bus order.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "guest/cpu65816.h"

struct FlatBus {
    std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 24);
    std::vector<uint32_t> reads;
    std::vector<uint32_t> writes;

    // Context is the FlatBus handed to cpu_create in SetUp. An address at or above 1 << 24 fails
    // the test but is still masked to 24 bits, so the access stays inside the vector.
    static uint8_t read(void* context, uint32_t address)
    {
        auto* bus = static_cast<FlatBus*>(context);
        EXPECT_LT(address, 1u << 24);
        bus->reads.push_back(address);
        return bus->memory[address & 0xFFFFFF];
    }
    static void write(void* context, uint32_t address, uint8_t value)
    {
        auto* bus = static_cast<FlatBus*>(context);
        EXPECT_LT(address, 1u << 24);
        bus->writes.push_back(address);
        bus->memory[address & 0xFFFFFF] = value;
    }
};

// Register widths a case runs with.
enum class Width { m8x8, m16x16, m8x16, m16x8, emulation };

class CpuFixture : public ::testing::Test {
protected:
    FlatBus bus;
    Cpu65816 cpu{};

    void SetUp() override
    {
        cpu_create(cpu, &bus, FlatBus::read, FlatBus::write);
        cpu.brk_report = 0;
        set_width(Width::m8x8);
    }

    void set_width(Width width)
    {
        cpu.e = width == Width::emulation;
        bool m8 = width == Width::m8x8 || width == Width::m8x16 || width == Width::emulation;
        bool x8 = width == Width::m8x8 || width == Width::m16x8 || width == Width::emulation;
        // Clears the m (0x20) and x (0x10) status bits, then sets each one the chosen width makes
        // 8-bit. Emulation counts as 8-bit for both.
        uint8_t p = uint8_t(cpu_status_byte(cpu) & ~0x30);
        cpu_set_status(cpu, uint8_t(p | (m8 ? 0x20 : 0) | (x8 ? 0x10 : 0)));
        // Emulation keeps the stack in page one, so an sp of $1FF0 becomes $01F0.
        if (cpu.e) cpu.sp = uint16_t(0x0100 | (cpu.sp & 0xFF));
    }

    uint8_t& at(uint32_t address) { return bus.memory[address & 0xFFFFFF]; }

    void poke16(uint32_t address, uint16_t value)
    {
        at(address) = uint8_t(value);
        at(address + 1) = uint8_t(value >> 8);
    }

    // Places code at bank:address and points the program counter at it.
    void code(uint32_t address, std::initializer_list<uint8_t> bytes)
    {
        uint32_t offset = 0;
        // Only the low 16 bits advance while the bank stays fixed, so bytes placed from $00FFFF
        // onward continue at $000000, not at $010000.
        for (uint8_t byte : bytes) at((address & 0xFF0000) | uint16_t(address + offset++)) = byte;
        cpu.k = uint8_t(address >> 16);
        cpu.pc = uint16_t(address);
    }

    int step()
    {
        // Both logs are emptied first, so after the call they hold only this instruction's
        // accesses.
        bus.reads.clear();
        bus.writes.clear();
        return cpu_step(cpu);
    }
};
