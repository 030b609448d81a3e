#include "persist/state_replaced.h"

#include "guest/guest_cpu.h"
#include "machine/cartridge.h"
#include "machine/machine.h"
#include "video/ppu.h"

// After a wholesale state replacement the PPU rebuilds what it derives, and the coprocessor
// resyncs to the CPU's master clock (or the machine's when there is no CPU); a non-exact state
// first sets the machine's cycle mark from the CPU and restarts the write log.
void machine_state_replaced(Machine& machine, bool exact) {
    if (!exact) {
        if (machine.cpu) machine.master_clock = int64_t(machine.cpu->master);
        log_restart(*machine.ppu);
    }
    ppu_state_loaded(*machine.ppu);
    const uint64_t guest_clock = machine.cpu ? machine.cpu->master : uint64_t(machine.master_clock);
    if (machine.cart) resync_coprocessor_clock(*machine.cart, guest_clock);
}
