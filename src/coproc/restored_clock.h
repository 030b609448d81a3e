#pragma once
// How a coprocessor's clock follows the machine after its state was replaced
// (a state load, a rewind, a run-ahead rollback).
//
// A chip follows the CPU within an instruction, so a clock restored together
// with the machine's lies within a frame of it, and keeping it keeps the chip's
// phase to the cycle: the run after a load repeats the run after the save. A
// clock further off belongs to another timeline (an older state, a damaged
// file): the chip starts over at the machine's clock and owes nothing, rather
// than catching up on hours or waiting for a time the machine never reaches.
#include <cstdint>

constexpr uint64_t kRestoredClockSlack = 357368;  // one frame of master cycles

inline bool restored_clock_in_step(uint64_t chip_clock, uint64_t master) {
    return chip_clock <= master + kRestoredClockSlack && chip_clock + kRestoredClockSlack >= master;
}
