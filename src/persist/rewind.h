#pragma once
// Rewind: a ring of recent states of the machine, one every few guest frames,
// each with the picture of its moment. The player opens it, scrubs back
// through the ring and either commits to one state, which is loaded and
// becomes the newest, or backs out.
#include <cstddef>
#include <cstdint>

constexpr int kRewindDefaultDepth = 60;
constexpr int kRewindDefaultInterval = 6;

// The configuration's values; depth and interval only when above 0. Applies
// from the next init_rewind.
void configure_rewind(bool enabled, int depth, int interval);
// Once until free_rewind: fixes depth and interval (CORVANE_REWIND_DEPTH and
// CORVANE_REWIND_INTERVAL over the configuration) and allocates the ring,
// unless rewind is off by configuration or CORVANE_REWIND starting with "0".
void init_rewind();
// Frees the ring and every snapshot; rewind may be set up again.
void free_rewind();

// After every guest frame, with the picture of that frame as current
// thumbnail: every `interval` frames the machine's state enters the ring.
void rewind_tick();

// Browsing: needs at least 2 snapshots; the cursor starts at the newest.
bool rewind_open();
// +1 one snapshot newer, -1 one older, held within the ring.
void rewind_step(int direction);
// Loads the snapshot under the cursor and drops the newer ones; a snapshot
// the machine refuses keeps the ring as it was. Ends browsing either way.
// True when the machine state was replaced.
bool rewind_commit();
void rewind_cancel();
bool rewind_is_browsing();

// What the filmstrip shows.
bool rewind_enabled();
int rewind_depth();
int rewind_interval();
int rewind_count();
int rewind_cursor();   // 0: the newest snapshot
// The 128 x 112 picture of the snapshot `steps_back` from the newest; null
// when that snapshot has none or does not exist.
const uint32_t* rewind_thumbnail(int steps_back);
// Bytes the ring holds now (snapshot buffers and their pictures).
size_t rewind_memory_bytes();
