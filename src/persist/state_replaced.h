#pragma once
// The one place where components learn that the machine state was replaced
// wholesale: after a save-state load, a rewind commit or a run-ahead
// rollback, once every block of the snapshot is back in place.
//
// What the blocks restored is consistent in itself, but whatever keeps a
// clock or a cache of its own must now follow the machine: the machine's
// cycle mark, the PPU's derived tables and frame write log, and the board's
// coprocessor, which takes the guest's master clock as its own time
// (resync_coprocessor_clock in machine/cartridge.cpp: a chip adds its line
// there). Anything else with its own clock adds its resynchronisation to
// machine_state_replaced.
struct Machine;

// `exact`: the state carried exact resumption (CPU state, clocks, the frame
// write log); a state without it leaves the machine's cycle mark at the CPU's
// master clock and restarts the frame write log from the loaded registers.
void machine_state_replaced(Machine& machine, bool exact);
