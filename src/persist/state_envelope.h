#pragma once
// The integrity envelope a title with a save identity wraps its state files
// in: "RSGUARD" 0x01, the payload length (u64), the identity (32 bytes, zero
// padded), the snapshot stream, then the CRC-32 of everything before it.
#include <cstddef>
#include <cstdint>

constexpr size_t kEnvelopeHeaderSize = 48;
constexpr size_t kEnvelopeOverhead = kEnvelopeHeaderSize + 4;
constexpr size_t kMaxSaveIdentityLength = 31;

// A usable identity: present and at most 31 bytes.
bool save_identity_valid(const char* identity);
// The data starts with the envelope's magic.
bool has_envelope(const uint8_t* data, size_t length);
// Writes the header and the CRC around the `payload_length` bytes already at
// `buffer` + kEnvelopeHeaderSize (the buffer holds payload + kEnvelopeOverhead bytes).
void seal_envelope(uint8_t* buffer, size_t payload_length, const char* identity);
// Checks length, identity and CRC; on success `payload` and `payload_length`
// name the stream inside.
bool open_envelope(const uint8_t* data, size_t length, const char* identity, const uint8_t** payload,
                   size_t* payload_length);
