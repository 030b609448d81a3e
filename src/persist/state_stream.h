#pragma once
// The one serializer every component saves and loads its state through. A
// component lists its fields once, in one routine, and the same routine
// writes when the stream saves and reads when it loads.
//
// Three back ends: a file writer, a memory writer (with no buffer it only
// counts, which measures a snapshot) and a memory reader. Errors are sticky:
// after the first failure every later transfer does nothing, so a routine can
// list all its fields and the caller checks `ok()` once at the end.
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t kStateFormatVersion = 10;

class StateStream {
public:
    static StateStream file_writer(FILE* file);
    // A null buffer only counts the bytes that would be written.
    static StateStream memory_writer(uint8_t* buffer, size_t capacity);
    static StateStream memory_reader(const uint8_t* buffer, size_t length);

    bool loading() const { return kind_ == Kind::memory_reader; }
    bool saving() const { return !loading(); }
    bool ok() const { return ok_; }
    // Bytes written so far, or the read position.
    size_t position() const { return position_; }
    // Bytes left to read (0 for the writers).
    size_t remaining() const { return loading() ? length_ - position_ : 0; }
    void fail() { ok_ = false; }

    // Saving copies `length` bytes from `bytes` into the stream; loading copies
    // them from the stream into `bytes`. On a failed load `bytes` is unchanged.
    void transfer(void* bytes, size_t length);
    // Loading from memory only: reads ahead at `offset` from the position
    // without consuming; false when the bytes are not there.
    bool peek(size_t offset, void* bytes, size_t length) const;
    // Saving writes `length` zero bytes; loading skips them.
    void pad(size_t length);

    // Little-endian integers, whatever the host's byte order.
    void u8(uint8_t& value) { transfer(&value, 1); }
    void u16(uint16_t& value);
    void u32(uint32_t& value);
    void u64(uint64_t& value);
    void i8(int8_t& value) { transfer(&value, 1); }
    void i16(int16_t& value);
    void i32(int32_t& value);
    void i64(int64_t& value);
    // A byte that loads as 0 or 1.
    void flag(uint8_t& value);
    void flag(bool& value);
    // `count` little-endian 16-bit words (VRAM, CGRAM, OAM): one copy on a
    // little-endian host.
    void u16_array(uint16_t* values, size_t count);
    // A 4-byte tag: saving writes it; loading fails the stream unless it matches.
    void tag(const char (&expected)[5]);

private:
    enum class Kind { file_writer, memory_writer, memory_reader };
    StateStream(Kind kind) : kind_(kind) {}

    Kind kind_;
    bool ok_ = true;
    FILE* file_ = nullptr;
    uint8_t* out_ = nullptr;
    const uint8_t* in_ = nullptr;
    size_t length_ = 0;  // capacity of the memory writer, length of the reader
    size_t position_ = 0;
};

// The version of the stream being read or written: kStateFormatVersion while
// saving; a load sets it to the file's version and restores it afterwards, so
// blocks that older versions lack can read as zero.
uint32_t state_format_version();
void set_state_format_version(uint32_t version);

// Restores the previous format version when it leaves scope.
class StateFormatVersionScope {
public:
    explicit StateFormatVersionScope(uint32_t version) : saved_(state_format_version()) {
        set_state_format_version(version);
    }
    ~StateFormatVersionScope() { set_state_format_version(saved_); }
    StateFormatVersionScope(const StateFormatVersionScope&) = delete;
    StateFormatVersionScope& operator=(const StateFormatVersionScope&) = delete;

private:
    uint32_t saved_;
};
