// The two controller ports with optional multitaps: seats, the strobe latch,
// serial reads and the automatic joypad read.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/cpu_registers.h"
#include "machine/machine.h"

namespace {

bool any_tap(const ControllerPorts& ports) { return ports.tap_present[0] || ports.tap_present[1]; }

// Port 0 always starts at seat 0; port 1 starts after port 0's seats, so at seat 4 when port 0 has
// a tap (seats 0-3) and at seat 1 otherwise.
int first_seat(const ControllerPorts& ports, int port) {
    if (port == 0) return 0;
    return ports.tap_present[0] ? 4 : 1;
}

// The seat that data line `line` (0 = D0, 1 = D1) of a port reads, or -1.
int seat_on_line(const ControllerPorts& ports, int port, int line) {
    // A high select line picks the port's first two seats and a low one the next two, with D1 one
    // seat past D0; for example, with taps on both ports and port 1's line low, D1 reads seat 4 +
    // 2 + 1 = 7. A plain port drives only D0.
    if (ports.tap_present[port]) return first_seat(ports, port) + (ports.io_line[port] ? 0 : 2) + line;
    return line == 0 ? first_seat(ports, port) : -1;
}

// Multitap ports count bits per select-line state; plain ports keep one count.
int serial_index(const ControllerPorts& ports, int port) {
    // Gives indices 0-3, two per port, so a tapped port keeps separate bit counts for each
    // select-line state.
    return port * 2 + (ports.tap_present[port] ? ports.io_line[port] : 0);
}

// JOY registers show the shift order reversed: B ends in bit 15.
uint16_t reverse16(uint16_t bits) {
    uint16_t result = 0;
    // Bit i moves to bit 15 - i, so 0x0001 becomes 0x8000.
    for (int i = 0; i < 16; i++) result = uint16_t(result | ((bits >> i & 1) << (15 - i)));
    return result;
}

void mark_seats_connected(ControllerPorts& ports) {
    // Two seats plus three per tap: 2 with no taps, 5 with one, 8 with both; every seat from the
    // count up is marked unconnected.
    const int count = 2 + 3 * ports.tap_present[0] + 3 * ports.tap_present[1];
    for (int seat = 0; seat < 8; seat++) ports.seat_connected[seat] = seat < count;
}

void latch_seats(Machine& machine) {
    ControllerPorts& ports = machine.ports;
    // Without taps the pads feed seats 0 and 1 directly, which are also the first seats of ports 0
    // and 1 in that case.
    if (!any_tap(ports)) {
        ports.seat_bits[0] = machine.pad_bits[0];
        ports.seat_bits[1] = machine.pad_bits[1];
    }
    std::memcpy(ports.seat_latched, ports.seat_bits, sizeof ports.seat_latched);
    machine.joy_latched[0] = ports.seat_bits[0];
    machine.joy_latched[1] = ports.seat_bits[1];
}

}  // namespace

void set_pad_bits(Machine& machine, int port, uint16_t bits) {
    if (port < 0 || port > 1) return;
    // Only the low 12 bits are kept, so serial bits 12-15 of a latched value read 0.
    machine.pad_bits[port] = bits & 0x0FFF;
}

void set_seat_bits(Machine& machine, int seat, uint16_t bits) {
    if (seat < 0 || seat > 7) return;
    machine.ports.seat_bits[seat] = bits & 0x0FFF;
}

void set_multitap(Machine& machine, int port, bool present) {
    if (port < 0 || port > 1) return;
    ControllerPorts& ports = machine.ports;
    // An unchanged setting returns early, leaving the connected flags as they are.
    if (bool(ports.tap_present[port]) == present) return;
    ports.tap_present[port] = present;
    mark_seats_connected(ports);
}

int seat_count(const Machine& machine) {
    return 2 + 3 * machine.ports.tap_present[0] + 3 * machine.ports.tap_present[1];
}

bool tap_present(const Machine& machine, int port) {
    return port >= 0 && port <= 1 && machine.ports.tap_present[port];
}

void reset_ports(Machine& machine) {
    ControllerPorts& ports = machine.ports;
    // Tap presence is a setting that survives reset; every other port field returns to its
    // default.
    const uint8_t taps[2] = {ports.tap_present[0], ports.tap_present[1]};
    ports = ControllerPorts{};
    ports.tap_present[0] = taps[0];
    ports.tap_present[1] = taps[1];
    mark_seats_connected(ports);
}

void auto_joypad_read(Machine& machine) {
    ControllerPorts& ports = machine.ports;
    latch_seats(machine);
    for (int port = 0; port < 2; port++) {
        const int d0 = seat_on_line(ports, port, 0);
        const int d1 = seat_on_line(ports, port, 1);
        ports.auto_result[port] = d0 >= 0 ? reverse16(ports.seat_latched[d0]) : 0;
        ports.auto_result[port + 2] = d1 >= 0 ? reverse16(ports.seat_latched[d1]) : 0;
        // Setting the current select state's count to 16 makes later manual reads behave as if all
        // sixteen bits had already been shifted out.
        ports.serial_count[serial_index(ports, port)] = 16;
    }
    machine.joy_read_count[0] = 16;
    machine.joy_read_count[1] = 16;
    ports.auto_valid = 1;
}

void joypad_strobe(Machine& machine, uint8_t value) {
    const uint8_t strobe = value & 1;
    // A write with bit 0 set latches every time, and a change from 1 to 0 latches once more;
    // writing 0 while already 0 leaves the latched bits and counts alone.
    if (strobe || strobe != machine.joy_strobe) {
        latch_seats(machine);
        std::memset(machine.ports.serial_count, 0, sizeof machine.ports.serial_count);
        machine.joy_read_count[0] = 0;
        machine.joy_read_count[1] = 0;
    }
    machine.joy_strobe = strobe;
}

uint8_t serial_read(Machine& machine, int port) {
    ControllerPorts& ports = machine.ports;
    const bool tap = ports.tap_present[port];
    const int index = serial_index(ports, port);
    const uint8_t count = ports.serial_count[index];
    uint8_t result = 0;
    for (int line = 0; line < 2; line++) {
        const int seat = seat_on_line(ports, port, line);
        if (seat < 0) continue;
        int bit;
        if (machine.joy_strobe) {
            if (tap) bit = line;  // a multitap shows 0 on D0 and 1 on D1 while strobed
            else bit = (any_tap(ports) ? ports.seat_bits[seat] : machine.pad_bits[port]) & 1;
        } else if (count < 16) {
            bit = ports.seat_latched[seat] >> count & 1;
        } else if (count == 16 && tap) {
            // The seventeenth read on a tapped port reports whether the seat is connected; after
            // that, and on plain ports past 16 reads, the line reads 1.
            bit = ports.seat_connected[seat] ? 1 : 0;
        } else {
            bit = 1;
        }
        result = uint8_t(result | bit << line);
    }
    if (!machine.joy_strobe) {
        // The count stops at 255 so it cannot wrap back into the data bits.
        if (count < 255) ports.serial_count[index] = uint8_t(count + 1);
        if (!tap && machine.joy_read_count[port] < 16) machine.joy_read_count[port]++;
    }
    return result;
}

uint8_t joypad_register(const Machine& machine, uint16_t offset) {
    // Offsets $4218-$421F give indices 0-3, two bytes each; for example, $421B is index 1, high
    // byte.
    const int index = (offset - 0x4218) >> 1;
    const ControllerPorts& ports = machine.ports;
    uint16_t value;
    // Without taps these registers reverse the live pad bits rather than a latched copy, and
    // indices 2 and 3 read 0.
    if (!any_tap(ports)) value = index < 2 ? reverse16(machine.pad_bits[index]) : 0;
    else value = ports.auto_valid ? ports.auto_result[index] : 0;
    return uint8_t(offset & 1 ? value >> 8 : value);
}

void apply_multitap_setting(Machine& machine, const char* value) {
    if (!value || !value[0]) return;
    auto is = [value](const char* a, const char* b) { return !std::strcmp(value, a) || !std::strcmp(value, b); };
    bool port1, port2;
    // "0" turns both taps off and "8" turns both on; an unknown value leaves the current taps
    // unchanged.
    if (is("off", "none") || !std::strcmp(value, "0")) {
        port1 = port2 = false;
    } else if (is("port1", "1")) {
        port1 = true;
        port2 = false;
    } else if (is("port2", "2")) {
        port1 = false;
        port2 = true;
    } else if (is("both", "8")) {
        port1 = port2 = true;
    } else {
        std::fprintf(stderr, "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) — ignoring\n",
                     value);
        return;
    }
    set_multitap(machine, 0, port1);
    set_multitap(machine, 1, port2);
    std::printf("corvane: multitap port1=%d port2=%d (%d seats)\n", port1, port2, seat_count(machine));
}

void apply_multitap_environment(Machine& machine) { apply_multitap_setting(machine, std::getenv("SNES_MULTITAP")); }
