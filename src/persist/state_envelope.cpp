/*
 * Seals and opens the integrity envelope around a state stream. Sealing writes the 8-byte magic,
 * the payload length as a little-endian u64 and a 32-byte zero-padded identity field (48 header
 * bytes), then places the CRC-32 of header plus payload right after the payload. Opening checks
 * each of these against the data and the expected identity before it hands back the payload.
 */
#include "persist/state_envelope.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr uint8_t kMagic[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 0x01};

void identity_field(const char* identity, uint8_t field[32]) {
    std::memset(field, 0, 32);
    // Callers check save_identity_valid first, so at most 31 bytes are copied and the field keeps
    // at least one zero byte.
    std::memcpy(field, identity, std::strlen(identity));
}

uint32_t crc_of(const uint8_t* data, size_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (length > 0) {
        // zlib's crc32 takes a uInt length, so a size_t length is fed in pieces of at most 2^30
        // bytes.
        const uInt piece = length > 0x40000000 ? 0x40000000 : uInt(length);
        crc = crc32(crc, data, piece);
        data += piece;
        length -= piece;
    }
    return uint32_t(crc);
}

void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

bool save_identity_valid(const char* identity) {
    return identity && std::strlen(identity) <= kMaxSaveIdentityLength;
}

bool has_envelope(const uint8_t* data, size_t length) {
    return data && length >= sizeof kMagic && std::memcmp(data, kMagic, sizeof kMagic) == 0;
}

void seal_envelope(uint8_t* buffer, size_t payload_length, const char* identity) {
    std::memcpy(buffer, kMagic, sizeof kMagic);
    for (int i = 0; i < 8; ++i) buffer[8 + i] = uint8_t(uint64_t(payload_length) >> (8 * i));
    identity_field(identity, buffer + 16);
    const size_t covered = kEnvelopeHeaderSize + payload_length;
    put_u32(buffer + covered, crc_of(buffer, covered));
}

bool open_envelope(const uint8_t* data, size_t length, const char* identity, const uint8_t** payload,
                   size_t* payload_length) {
    if (!has_envelope(data, length) || !save_identity_valid(identity) || length < kEnvelopeOverhead) return false;
    uint64_t declared = 0;
    for (int i = 0; i < 8; ++i) declared |= uint64_t(data[8 + i]) << (8 * i);
    // The declared length must fill the data exactly: 1052 bytes must declare 1000, so trailing or
    // missing bytes are refused.
    if (declared != length - kEnvelopeOverhead) return false;
    uint8_t field[32];
    identity_field(identity, field);
    if (std::memcmp(data + 16, field, sizeof field) != 0) return false;
    const size_t covered = kEnvelopeHeaderSize + size_t(declared);
    // The CRC covers the header as well, so a changed length or identity fails here too.
    if (crc_of(data, covered) != get_u32(data + covered)) return false;
    *payload = data + kEnvelopeHeaderSize;
    *payload_length = size_t(declared);
    return true;
}
