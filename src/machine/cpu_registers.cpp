// The CPU chip's registers outside the 65816 core ($4016/$4017, $4200-$421F).
#include "machine/cpu_registers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "guest/guest_cpu.h"
#include "machine/bus.h"
#include "machine/machine.h"
#include "video/dma.h"
#include "video/ppu.h"

namespace {

// Cycles the beam moves when a compiled body polls $4212, so that its loop
// can reach the state it waits for.
constexpr uint32_t kStatusPollNudge = 64;

bool reg_trace_enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("CORVANE_REG_TRACE");
        return value && value[0] && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

uint16_t channel_size(Dma& dma, int channel) {
    const uint8_t base = uint8_t(channel << 4);
    return uint16_t(dma_read_register(dma, base | 5) | dma_read_register(dma, base | 6) << 8);
}

void trace_nmitimen(uint8_t value) {
    static int printed = 0;
    if (!reg_trace_enabled() || printed >= 20) return;
    printed++;
    std::fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", value, value >> 7 & 1,
                 value >> 4 & 1, value >> 5 & 1, value & 1);
}

void trace_dma_start(Dma& dma, uint8_t channels) {
    static int printed = 0;
    if (!reg_trace_enabled() || channels == 0 || printed >= 30) return;
    printed++;
    for (int channel = 0; channel < 8; channel++) {
        if (!(channels >> channel & 1)) continue;
        const uint8_t base = uint8_t(channel << 4);
        std::fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", channel,
                     dma_read_register(dma, base | 1), dma_read_register(dma, base | 4),
                     dma_read_register(dma, base | 2) | dma_read_register(dma, base | 3) << 8,
                     channel_size(dma, channel));
    }
}

void start_general_dma(Machine& machine, uint8_t channels) {
    Dma& dma = *machine.dma;
    trace_dma_start(dma, channels);
    channels = dma_cut_for_hdma(dma, channels);
    if (channels) {
        bus_general_dma_cycle = bus_cpu_cycle;
        ++bus_general_dma_starts;
    }
    const uint64_t cost = dma_general_cost(dma, channels);
    // Charging first lets timer IRQs that fall inside the transfer happen before the bytes move.
    if (machine.add_cycles) machine.add_cycles(machine, cost);
    else catch_up(machine, machine.master_clock + int64_t(cost));
    dma_start_general(machine, channels);
}

void write_nmitimen(Machine& machine, uint8_t value) {
    trace_nmitimen(value);
    machine.autojoy_enable = value & 1;
    if (!machine.autojoy_enable) machine.autojoy_timer = 0;
    machine.h_irq_enable = value >> 4 & 1;
    machine.v_irq_enable = value >> 5 & 1;
    machine.nmi_enable = value >> 7 & 1;
    if (!machine.h_irq_enable && !machine.v_irq_enable) machine.irq_flag = 0;
}

void write_wrio(Machine& machine, uint8_t value) {
    machine.ports.io_line[0] = value >> 6 & 1;
    machine.ports.io_line[1] = value >> 7 & 1;
    const uint8_t latch = value >> 7 & 1;
    if (machine.wrio_latch && !latch) ppu_latch_counters(*machine.ppu);
    machine.wrio_latch = latch;
}

enum AluKind : uint8_t { kAluIdle = 0, kAluMultiply = 1, kAluDivide = 2 };
constexpr uint64_t kMultiplySteps = 8;
constexpr uint64_t kDivideSteps = 16;

// The multiplier and divider take one step per CPU cycle, the first at the
// end of the cycle after the write. Only the interpreter floor counts cycles
// per access; an operation begun elsewhere is complete at once.
void alu_begin(Machine& machine, AluKind kind, uint8_t operand) {
    machine.alu_kind = bus_from_interpreter ? kind : kAluIdle;
    machine.alu_operand = operand;
    machine.alu_start = bus_cpu_cycle + 1;
}

// $4214-$4217 `steps` steps into the running operation. The multiplier adds
// the $4203 value, shifted one place further each step, for each bit of the
// $4202 value from bit 0, while those bits leave the quotient register,
// which ends holding the $4203 value. The divider subtracts the divisor from
// bit 15 down, shifting quotient bits in from the right.
void alu_partial(const Machine& m, uint64_t steps, uint16_t& quotient, uint16_t& product) {
    if (m.alu_kind == kAluMultiply) {
        uint16_t sum = 0;
        for (uint64_t i = 0; i < steps; i++)
            if (m.mul_a >> i & 1) sum = uint16_t(sum + (m.alu_operand << i));
        product = sum;
        quotient = uint16_t((m.alu_operand << 8 | m.mul_a) >> steps);
        return;
    }
    uint32_t shift = uint32_t(m.alu_operand) << 16;
    uint16_t remainder = m.dividend;
    uint16_t bits = m.dividend;
    for (uint64_t i = 0; i < steps; i++) {
        bits = uint16_t(bits << 1);
        shift >>= 1;
        if (remainder >= shift) {
            remainder = uint16_t(remainder - shift);
            bits |= 1;
        }
    }
    quotient = bits;
    product = remainder;
}

uint8_t read_alu(Machine& machine, uint16_t offset) {
    uint16_t quotient = machine.quotient;
    uint16_t product = machine.mul_result;
    if (machine.alu_kind != kAluIdle && bus_from_interpreter) {
        const uint64_t steps = bus_cpu_cycle > machine.alu_start ? bus_cpu_cycle - machine.alu_start : 0;
        if (steps >= (machine.alu_kind == kAluMultiply ? kMultiplySteps : kDivideSteps)) {
            machine.alu_kind = kAluIdle;
        } else {
            alu_partial(machine, steps, quotient, product);
        }
    }
    switch (offset) {
    case 0x4214: return uint8_t(quotient);
    case 0x4215: return uint8_t(quotient >> 8);
    case 0x4216: return uint8_t(product);
    default: return uint8_t(product >> 8);
    }
}

void write_multiplier(Machine& machine, uint8_t value) {
    alu_begin(machine, kAluMultiply, value);
    machine.mul_result = uint16_t(machine.mul_a * value);
    machine.quotient = value;
}

void write_divisor(Machine& machine, uint8_t divisor) {
    alu_begin(machine, kAluDivide, divisor);
    if (divisor) {
        machine.quotient = uint16_t(machine.dividend / divisor);
        machine.mul_result = uint16_t(machine.dividend % divisor);
    } else {
        machine.quotient = 0xFFFF;
        machine.mul_result = machine.dividend;
    }
}

void write_v_time_low(Machine& machine, uint8_t value) {
    machine.v_time = uint16_t((machine.v_time & 0x100) | value);
    if (machine.v_irq_enable && machine.v_pos <= kVblankStartLine - 1 && machine.v_time < machine.v_pos)
        machine.irq_stats.late_v_timer_writes++;
}

// The nudge stops at a timer IRQ point still to come, so that the next live
// catch-up fires it; stepping over it would lose the IRQ for good.
uint32_t status_poll_nudge(const Machine& machine) {
    if (machine.timer_irq_suppressed) return kStatusPollNudge;
    if (irq_point_at_beam(machine)) return 0;
    const uint32_t to_irq = cycles_until_irq(machine);
    return to_irq ? std::min(kStatusPollNudge, to_irq) : kStatusPollNudge;
}

uint8_t read_status(Machine& machine, bool from_interpreter) {
    if (!from_interpreter) {
        const uint32_t nudge = status_poll_nudge(machine);
        if (nudge) run_machine(machine, nudge, false);  // the clock stays where it is
    }
    uint8_t value = 0;
    if (machine.v_pos > kVblankStartLine - 1) value |= 0x80;
    if (machine.h_pos > 1023) value |= 0x40;
    if (machine.autojoy_timer) value |= 0x01;
    return value;
}

}  // namespace

uint8_t register_read(Machine& machine, uint16_t offset, bool from_interpreter, uint8_t open_bus) {
    // Bits a register does not drive keep what the data bus last carried
    // (the instruction's last operand byte, typically).
    switch (offset) {
    case 0x4016: return uint8_t((open_bus & 0xFC) | serial_read(machine, 0));
    case 0x4017: return uint8_t((open_bus & 0xE0) | 0x1C | serial_read(machine, 1));  // bits 2-4 read 1
    case 0x4210: {
        const uint8_t value = uint8_t((machine.nmi_flag || machine.nmi_forced ? 0x82 : 0x02) | (open_bus & 0x70));
        machine.nmi_flag = 0;
        machine.nmi_forced = 0;
        return value;
    }
    case 0x4211: {
        const uint8_t value = uint8_t((machine.irq_flag ? 0x80 : 0x00) | (open_bus & 0x7F));
        machine.irq_flag = 0;
        return value;
    }
    case 0x4212: return uint8_t(read_status(machine, from_interpreter) | (open_bus & 0x3E));
    case 0x4213: return uint8_t(machine.ports.io_line[0] << 6 | machine.ports.io_line[1] << 7);
    case 0x4214:
    case 0x4215:
    case 0x4216:
    case 0x4217: return read_alu(machine, offset);
    default:
        if (offset >= 0x4218 && offset <= 0x421F) return joypad_register(machine, offset);
        return open_bus;  // write-only and unused registers
    }
}

void register_write(Machine& machine, uint16_t offset, uint8_t value) {
    switch (offset) {
    case 0x4016: joypad_strobe(machine, value); break;
    case 0x4200: write_nmitimen(machine, value); break;
    case 0x4201: write_wrio(machine, value); break;
    case 0x4202: machine.mul_a = value; break;
    case 0x4203: write_multiplier(machine, value); break;
    case 0x4204: machine.dividend = uint16_t((machine.dividend & 0xFF00) | value); break;
    case 0x4205: machine.dividend = uint16_t((machine.dividend & 0x00FF) | value << 8); break;
    case 0x4206: write_divisor(machine, value); break;
    case 0x4207: machine.h_time = uint16_t((machine.h_time & 0x100) | value); break;
    case 0x4208: machine.h_time = uint16_t((machine.h_time & 0xFF) | (value & 1) << 8); break;
    case 0x4209: write_v_time_low(machine, value); break;
    case 0x420A: machine.v_time = uint16_t((machine.v_time & 0xFF) | (value & 1) << 8); break;
    case 0x420B: start_general_dma(machine, value); break;
    case 0x420C:
        if (machine.cpu) machine.cpu->hdma_enable_last = value;
        ppu_log_hdmaen(*machine.ppu, machine.v_pos, value);
        hdma_set_enable(*machine.dma, value);
        break;
    case 0x420D: bus_fastrom = value & 1; break;
    default: break;
    }
}

void reset_cpu_registers(Machine& machine) {
    machine.h_time = 0x1FF;
    machine.v_time = 0x1FF;
    machine.nmi_enable = 0;
    machine.h_irq_enable = 0;
    machine.v_irq_enable = 0;
    machine.autojoy_enable = 0;
    machine.nmi_flag = 0;
    machine.nmi_forced = 0;
    machine.irq_flag = 0;
    machine.wrio_latch = 0;
    machine.mul_a = 0xFF;
    machine.mul_result = 0xFE01;
    machine.dividend = 0xFFFF;
    machine.quotient = 0x0101;
    machine.alu_kind = kAluIdle;
    machine.autojoy_timer = 0;
    machine.joy_strobe = 0;
    machine.joy_read_count[0] = machine.joy_read_count[1] = 0;
    machine.joy_latched[0] = machine.joy_latched[1] = 0;
    reset_ports(machine);
}
