// The machine record's save-state blocks: the CPU register block, the
// CPU-side I/O registers with the beam, work RAM and its port, the bus
// latches and the controller ports.
#include <cstring>

#include "audio/apu_sync.h"
#include "machine/cpu_registers.h"
#include "machine/machine.h"
#include "persist/state_stream.h"

void cpu_regs_state(StateStream& s, Machine& machine) { s.transfer(machine.cpu_regs, sizeof machine.cpu_regs); }

void io_register_state(StateStream& s, Machine& m) {
    const size_t start = s.position();
    s.u8(m.nmi_enable);
    s.u8(m.h_irq_enable);
    s.u8(m.v_irq_enable);
    s.u8(m.autojoy_enable);
    s.u16(m.h_time);
    s.u16(m.v_time);
    s.u8(m.nmi_flag);
    s.u8(m.irq_flag);
    s.u8(m.nmi_forced);
    s.u8(m.in_vblank);
    s.u16(m.h_pos);
    s.u16(m.v_pos);
    s.u16(m.autojoy_timer);
    s.u16(m.quotient);
    s.u16_array(m.pad_bits, 2);
    s.transfer(m.joy_read_count, 2);
    s.u16_array(m.joy_latched, 2);
    s.u8(m.irq_fired_this_frame);
    s.u8(m.irq_enabled_this_frame);
    uint64_t owed_bits;
    std::memcpy(&owed_bits, &m.apu_owed, sizeof owed_bits);
    s.u64(owed_bits);
    std::memcpy(&m.apu_owed, &owed_bits, sizeof owed_bits);
    // The first kIoLegacyStateSize bytes end here: older files stop at this point.
    s.u8(m.timer_irq_suppressed);
    s.u8(m.render_suppressed);
    s.u16(m.irq_stats.late_line);
    s.u32(m.irq_stats.fired);
    s.u32(m.irq_stats.frames_enabled_never_fired);
    s.u32(m.irq_stats.late);
    s.u32(m.irq_stats.late_distance);
    s.u32(m.irq_stats.late_v_timer_writes);
    s.u32(m.apu_owed_units);
    s.pad(kIoStateSize - (s.position() - start));
    if (s.loading()) {
        // A damaged block must not put the beam outside the frame.
        m.h_pos = uint16_t(m.h_pos % kMasterCyclesPerLine);
        m.v_pos = uint16_t(m.v_pos % kLinesPerFrame);
        m.h_time &= 0x1FF;
        m.v_time &= 0x1FF;
        if (!(m.apu_owed >= 0 && m.apu_owed <= 1e9)) m.apu_owed = 0;
        if (m.apu_owed_units >= kMasterCyclesPerApuFrame) m.apu_owed_units = 0;
    }
}

void wram_state(StateStream& s, Machine& machine) { s.transfer(machine.wram, kWramSize); }

void wram_port_state(StateStream& s, Machine& machine) {
    s.u32(machine.wram_port);
    if (s.loading()) machine.wram_port &= kWramSize - 1;
}

void bus_latch_state(StateStream& s, Machine& machine) {
    s.u8(machine.wrio_latch);
    s.u8(machine.mul_a);
    s.u8(machine.joy_strobe);
    s.u16(machine.mul_result);
    s.u16(machine.dividend);
    // The results above are final, and the loaded CPU clock may lie before the
    // start of an operation left running: it counts as finished.
    if (s.loading()) machine.alu_kind = 0;
}

void controller_port_state(StateStream& s, Machine& machine) {
    ControllerPorts& p = machine.ports;
    const size_t start = s.position();
    s.u16_array(p.seat_bits, 8);
    s.transfer(p.seat_connected, sizeof p.seat_connected);
    s.transfer(p.tap_present, sizeof p.tap_present);
    s.transfer(p.io_line, sizeof p.io_line);
    s.u16_array(p.seat_latched, 8);
    s.transfer(p.serial_count, sizeof p.serial_count);
    s.u16_array(p.auto_result, 4);
    s.u8(p.auto_valid);
    s.pad(kControllerPortsStateSize - (s.position() - start));
}
