/*
 * Routes every saved field through transfer, which switches on the back end fixed at construction:
 * fwrite for the file writer, a bounded copy into the buffer for the memory writer (or, with no
 * buffer, only a position advance), and a bounded copy out for the reader. The typed helpers pack
 * integers into little-endian bytes, transfer them, and rebuild the value only when loading
 * succeeded, so one field routine serves both directions. The first failure clears ok_, after
 * which transfer and pad return at once.
 */
#include "persist/state_stream.h"

#include <bit>
#include <cstring>

namespace {

// One value for the whole process, shared by every stream and stored in none of them.
uint32_t g_format_version = kStateFormatVersion;

}  // namespace

StateStream StateStream::file_writer(FILE* file) {
    StateStream stream(Kind::file_writer);
    stream.file_ = file;
    // A null file starts the stream failed, so fwrite is never reached with it.
    if (!file) stream.ok_ = false;
    return stream;
}

StateStream StateStream::memory_writer(uint8_t* buffer, size_t capacity) {
    StateStream stream(Kind::memory_writer);
    stream.out_ = buffer;
    stream.length_ = capacity;
    return stream;
}

StateStream StateStream::memory_reader(const uint8_t* buffer, size_t length) {
    StateStream stream(Kind::memory_reader);
    stream.in_ = buffer;
    // A null buffer counts as empty: the first non-empty transfer then fails.
    stream.length_ = buffer ? length : 0;
    return stream;
}

void StateStream::transfer(void* bytes, size_t length) {
    if (!ok_ || length == 0) return;
    switch (kind_) {
    case Kind::file_writer:
        if (fwrite(bytes, 1, length, file_) != length) {
            ok_ = false;
            return;
        }
        break;
    case Kind::memory_writer:
        if (out_) {
            // Checked against the room left rather than as position_ + length, so a huge length
            // cannot wrap around and pass.
            if (length > length_ - position_) {
                ok_ = false;
                return;
            }
            std::memcpy(out_ + position_, bytes, length);
        }
        break;
    case Kind::memory_reader:
        if (length > length_ - position_) {
            ok_ = false;
            return;
        }
        std::memcpy(bytes, in_ + position_, length);
        break;
    }
    // The counting writer (no buffer) still advances here, so its final position is the byte
    // total.
    position_ += length;
}

bool StateStream::peek(size_t offset, void* bytes, size_t length) const {
    if (kind_ != Kind::memory_reader || !ok_) return false;
    size_t left = length_ - position_;
    // Example: length_ 10 and position_ 8 leave 2; offset 1 with length 2 fails since 2 > 1, while
    // offset 0 with length 2 succeeds.
    if (offset > left || length > left - offset) return false;
    std::memcpy(bytes, in_ + position_ + offset, length);
    return true;
}

void StateStream::pad(size_t length) {
    if (!ok_ || length == 0) return;
    if (kind_ == Kind::file_writer) {
        static const uint8_t zeros[256] = {};
        while (ok_ && length > 0) {
            // Padding 600 bytes writes pieces of 256, 256 and 88.
            const size_t piece = length < sizeof zeros ? length : sizeof zeros;
            transfer(const_cast<uint8_t*>(zeros), piece);
            length -= piece;
        }
        return;
    }
    // Memory streams skip (loading) or zero-fill (saving) in one step.
    if ((kind_ == Kind::memory_reader || out_) && length > length_ - position_) {
        ok_ = false;
        return;
    }
    if (out_) std::memset(out_ + position_, 0, length);
    position_ += length;
}

void StateStream::u16(uint16_t& value) {
    uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    transfer(bytes, 2);
    // Loading overwrites the packed bytes; the value is rebuilt only on success, so a failed load
    // leaves it as it was.
    if (loading() && ok_) value = uint16_t(bytes[0] | bytes[1] << 8);
}

void StateStream::u32(uint32_t& value) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(value >> (8 * i));
    transfer(bytes, 4);
    if (loading() && ok_) {
        value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t(bytes[i]) << (8 * i);
    }
}

void StateStream::u64(uint64_t& value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
    transfer(bytes, 8);
    if (loading() && ok_) {
        value = 0;
        for (int i = 0; i < 8; ++i) value |= uint64_t(bytes[i]) << (8 * i);
    }
}

void StateStream::i16(int16_t& value) {
    uint16_t raw = uint16_t(value);
    u16(raw);
    // Signed values travel as their unsigned bit pattern: -1 is written as 0xFFFF and read back as
    // -1.
    value = int16_t(raw);
}

void StateStream::i32(int32_t& value) {
    uint32_t raw = uint32_t(value);
    u32(raw);
    value = int32_t(raw);
}

void StateStream::i64(int64_t& value) {
    uint64_t raw = uint64_t(value);
    u64(raw);
    value = int64_t(raw);
}

void StateStream::flag(uint8_t& value) {
    uint8_t raw = value ? 1 : 0;
    transfer(&raw, 1);
    if (loading() && ok_) value = raw ? 1 : 0;
}

void StateStream::flag(bool& value) {
    uint8_t raw = value ? 1 : 0;
    flag(raw);
    value = raw != 0;
}

void StateStream::u16_array(uint16_t* values, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        // count * 2 bytes in one transfer, valid because the words' memory layout already matches
        // the stream's byte order.
        transfer(values, count * sizeof(uint16_t));
    } else {
        for (size_t i = 0; i < count && ok_; ++i) u16(values[i]);
    }
}

void StateStream::tag(const char (&expected)[5]) {
    char bytes[4];
    std::memcpy(bytes, expected, 4);
    transfer(bytes, 4);
    // On loading, a mismatch fails the stream even though the four bytes were read.
    if (loading() && std::memcmp(bytes, expected, 4) != 0) ok_ = false;
}

uint32_t state_format_version() { return g_format_version; }

void set_state_format_version(uint32_t version) { g_format_version = version; }
