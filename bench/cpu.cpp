// Raw interpreter speed: a mixed native-mode loop (loads, stores, ALU, RMW,
// branches, JSR/RTS, 8- and 16-bit accumulator) over flat memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "guest/cpu65816.h"

namespace {

uint8_t flat_read(void* context, uint32_t address) { return static_cast<uint8_t*>(context)[address]; }
void flat_write(void* context, uint32_t address, uint8_t value) { static_cast<uint8_t*>(context)[address] = value; }

const uint8_t mixed_program[] = {
    0x18,              // $8000 CLC
    0xFB,              // $8001 XCE
    0xC2, 0x30,        // $8002 REP #$30
    0xA9, 0x34, 0x12,  // $8004 loop: LDA #$1234
    0x85, 0x10,        // $8007 STA $10
    0xA2, 0x08, 0x00,  // $8009 LDX #$0008
    0xBD, 0x00, 0x02,  // $800C inner: LDA $0200,X
    0x65, 0x10,        // $800F ADC $10
    0x9D, 0x00, 0x03,  // $8011 STA $0300,X
    0xE6, 0x20,        // $8014 INC $20
    0xCA,              // $8016 DEX
    0xD0, 0xF3,        // $8017 BNE inner
    0xE2, 0x20,        // $8019 SEP #$20
    0xA5, 0x30,        // $801B LDA $30
    0x49, 0x5A,        // $801D EOR #$5A
    0x85, 0x31,        // $801F STA $31
    0x0A,              // $8021 ASL A
    0x66, 0x32,        // $8022 ROR $32
    0x20, 0x30, 0x80,  // $8024 JSR sub
    0xC2, 0x20,        // $8027 REP #$20
    0xC9, 0x00, 0x00,  // $8029 CMP #$0000
    0x80, 0xD6,        // $802C BRA loop
    0xEA, 0xEA,        // $802E
    0x31, 0x40,        // $8030 sub: AND ($40),Y
    0xA8,              // $8032 TAY
    0xA0, 0x00, 0x00,  // $8033 LDY #$0000
    0x60,              // $8036 RTS
};

void BM_cpu_mixed_stream(benchmark::State& state)
{
    std::vector<uint8_t> memory(1 << 24);
    std::memcpy(&memory[0x8000], mixed_program, sizeof mixed_program);
    memory[0xFFFC] = 0x00;
    memory[0xFFFD] = 0x80;
    Cpu65816 cpu;
    cpu_create(cpu, memory.data(), flat_read, flat_write);
    cpu_reset(cpu);
    constexpr int steps_per_iteration = 4096;
    for (auto _ : state) {
        for (int i = 0; i < steps_per_iteration; i++) cpu_step(cpu);
        benchmark::DoNotOptimize(cpu.a);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * steps_per_iteration);
}
BENCHMARK(BM_cpu_mixed_stream);

}  // namespace

BENCHMARK_MAIN();
