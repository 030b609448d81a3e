#pragma once
// In-memory snapshots (run-ahead): the snapshot stream, the title's extra
// in-memory state (E bytes), E as a 32-bit value, then the host record
// ("RBRS", version 7, 18,568 bytes in all) with what only this process needs.
#include <cstddef>
#include <cstdint>

constexpr size_t kHostRecordSize = 18568;
constexpr size_t kSnapshotTrailerSize = 4 + kHostRecordSize;

// Bytes one snapshot takes now (a counting pass); 0 without a machine.
size_t snapshot_size();
// Writes a snapshot; its length, or 0 when the buffer is too small, the
// title's extra state fails or its save identity is unusable.
size_t snapshot_to_memory(uint8_t* buffer, size_t capacity);
// Rolls the machine back to a snapshot: the sample ring, the resampler and
// the state generation stay as they are.
bool snapshot_from_memory(const uint8_t* buffer, size_t length);
