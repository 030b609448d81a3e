#pragma once
// Save states of the main machine: the snapshot stream (inside the integrity
// envelope when the title has a save identity) written to files or held in
// memory, and the generation counter that tells the frame loop the state was
// replaced from outside.
#include <cstddef>
#include <cstdint>
#include <vector>

class StateStream;

constexpr size_t kMaxStateFileSize = size_t(16) << 20;

enum class StateLoadKind {
    normal,    // files: the resampler primes again and the generation rises
    rewind,    // a rewind snapshot: the sample ring and the resampler stay, the generation rises
    rollback,  // run-ahead's own snapshot: the sample ring, the resampler and the generation stay
};

// Magic, version and every block of the main machine (no envelope). The
// caller holds the audio lock. False when the stream failed or there is no machine.
bool stream_main_machine(StateStream& stream);

// The state as a file holds it. False when the title forbids saving now or
// its save identity is unusable.
bool save_state_bytes(std::vector<uint8_t>& out);

// The state as a file holds it, written into `buffer` without allocating:
// its length, or 0 when it does not fit or the save identity is unusable.
size_t state_to_memory(uint8_t* buffer, size_t capacity);
// Bytes state_to_memory needs now (a counting pass); 0 without a machine.
size_t state_size();

// Replaces the main machine's state with the stream in `data`. A refused or
// damaged state leaves the machine exactly as it was: nothing is kept of a
// load that fails part-way, and bytes after the last block are refused.
bool load_state_bytes(const uint8_t* data, size_t length, StateLoadKind kind = StateLoadKind::normal);

// Writes the state through a temporary file and a rename: a failed or
// short write reports and leaves the previous file whole.
bool save_state_file(const char* path);
// Reads a file of 1 byte to 16 MiB (anything else is refused unread) and loads it.
bool load_state_file(const char* path);

// Raised by every successful normal load and by console reset.
uint32_t state_generation();
void raise_state_generation();
