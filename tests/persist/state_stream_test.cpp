/*
 * Checks that StateStream serialises fields as fixed-width little-endian bytes. One field function
 * sizes, writes and reads the same layout, depending on whether the stream is a null counting
 * writer, a memory writer or a memory reader. Any overrun, short file write or tag mismatch fails
 * the stream for good, moves nothing and leaves the target untouched. Also covered: peeking ahead,
 * padding, word arrays, tags and the format-version scope that sets and restores the global
 * version.
 */
#include "persist/state_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>


namespace {

// The defaults are the values written; the reader fills a zeroed copy.
struct Sample {
    uint8_t a = 0x12;
    uint16_t b = 0x3456;
    uint32_t c = 0x789ABCDE;
    uint64_t d = 0x0123456789ABCDEFull;
    int16_t e = -2;
    uint8_t f = 7;  // a flag: any non-zero value stores as 1
    uint8_t raw[3] = {9, 8, 7};
};

// The order of calls is the byte layout, and the same function is used to count, write and read.
void sample_fields(StateStream& s, Sample& v) {
    s.u8(v.a);
    s.u16(v.b);
    s.u32(v.c);
    s.u64(v.d);
    s.i16(v.e);
    s.flag(v.f);
    s.pad(5);
    s.transfer(v.raw, sizeof v.raw);
}

// That is 26 bytes: a at 0, b at 1, c at 3, d at 7, e at 15, the flag at 17, padding at 18 to 22
// and raw at 23 to 25.
constexpr size_t kSampleSize = 1 + 2 + 4 + 8 + 2 + 1 + 5 + 3;

}  // namespace

TEST(StateStream, OneFieldListWritesLittleEndianAndReadsBack) {
    Sample original;
    // A writer with no buffer stores nothing but advances its position, which measures the layout.
    StateStream counter = StateStream::memory_writer(nullptr, 0);
    sample_fields(counter, original);
    ASSERT_TRUE(counter.ok());
    ASSERT_EQ(counter.position(), kSampleSize);

    std::vector<uint8_t> buffer(kSampleSize);
    StateStream writer = StateStream::memory_writer(buffer.data(), buffer.size());
    sample_fields(writer, original);
    ASSERT_TRUE(writer.ok());
    const uint8_t expected_head[] = {0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78};
    EXPECT_EQ(std::memcmp(buffer.data(), expected_head, sizeof expected_head), 0);
    // -2 as 16 bits is 0xFFFE, so its low byte comes first.
    EXPECT_EQ(buffer[15], 0xFE);
    EXPECT_EQ(buffer[17], 1);
    for (int i = 18; i < 23; ++i) EXPECT_EQ(buffer[i], 0) << i;

    Sample loaded{0, 0, 0, 0, 0, 0, {0, 0, 0}};
    StateStream reader = StateStream::memory_reader(buffer.data(), buffer.size());
    sample_fields(reader, loaded);
    ASSERT_TRUE(reader.ok());
    // The reader consumed exactly the 26 written bytes.
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_EQ(loaded.b, original.b);
    EXPECT_EQ(loaded.c, original.c);
    EXPECT_EQ(loaded.d, original.d);
    EXPECT_EQ(loaded.e, -2);
    EXPECT_EQ(loaded.f, 1);
    EXPECT_EQ(std::memcmp(loaded.raw, original.raw, 3), 0);
}

TEST(StateStream, ErrorsAreStickyAndLeaveTheTargetUnchanged) {
    uint8_t buffer[4] = {1, 2, 3, 4};
    StateStream reader = StateStream::memory_reader(buffer, sizeof buffer);
    uint32_t word = 0;
    reader.u32(word);
    // The four bytes read back little-endian; the next read is past the end.
    EXPECT_EQ(word, 0x04030201u);
    uint8_t past = 0xAA;
    reader.u8(past);
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(past, 0xAA);
    uint8_t peeked = 0;
    EXPECT_FALSE(reader.peek(0, &peeked, 1));

    uint8_t small[3];
    StateStream writer = StateStream::memory_writer(small, sizeof small);
    // Four bytes cannot fit in three, so nothing is written and the position stays 0.
    writer.u32(word);
    EXPECT_FALSE(writer.ok());
    uint8_t one = 1;
    writer.u8(one);  // would fit, but the stream has already failed
    EXPECT_EQ(writer.position(), 0u);
}

TEST(StateStream, PeekReadsAheadWithoutConsuming) {
    const uint8_t buffer[] = {10, 11, 12, 13, 14};
    StateStream reader = StateStream::memory_reader(buffer, sizeof buffer);
    uint8_t first = 0;
    reader.u8(first);
    uint8_t ahead[2] = {};
    // Peek offsets count from the current position 1, so offset 2 reads bytes 3 and 4.
    ASSERT_TRUE(reader.peek(2, ahead, 2));
    EXPECT_EQ(ahead[0], 13);
    EXPECT_EQ(ahead[1], 14);
    EXPECT_FALSE(reader.peek(3, ahead, 2));
    // A huge offset must fail rather than wrap around to a byte in range.
    EXPECT_FALSE(reader.peek(SIZE_MAX, ahead, 1));
    EXPECT_EQ(reader.position(), 1u);
    EXPECT_TRUE(StateStream::memory_writer(nullptr, 0).peek(0, ahead, 0) == false);
}

TEST(StateStream, FileWriterReportsAShortWrite) {
    FILE* full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Unbuffered, so writing to /dev/full fails inside the u64 call and not at fclose.
    setvbuf(full, nullptr, _IONBF, 0);
    StateStream writer = StateStream::file_writer(full);
    uint64_t value = 1;
    writer.u64(value);
    EXPECT_FALSE(writer.ok());
    fclose(full);
    EXPECT_FALSE(StateStream::file_writer(nullptr).ok());
}

TEST(StateStream, FormatVersionScopeRestores) {
    EXPECT_EQ(state_format_version(), kStateFormatVersion);
    {
        // The scope sets the global version to 6 and puts kStateFormatVersion back when it ends.
        StateFormatVersionScope scope(6);
        EXPECT_EQ(state_format_version(), 6u);
    }
    EXPECT_EQ(state_format_version(), kStateFormatVersion);
}

TEST(StateStream, WordArraysAndTags) {
    uint16_t words[3] = {0x0102, 0xA0B0, 0xFFFF};
    uint8_t buffer[10] = {};
    StateStream writer = StateStream::memory_writer(buffer, sizeof buffer);
    writer.tag("PPU0");
    writer.u16_array(words, 3);
    ASSERT_TRUE(writer.ok());
    // The tag is four raw bytes and each word follows low byte first, filling all ten bytes.
    const uint8_t expected[] = {'P', 'P', 'U', '0', 0x02, 0x01, 0xB0, 0xA0, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);

    uint16_t back[3] = {};
    StateStream reader = StateStream::memory_reader(buffer, sizeof buffer);
    reader.tag("PPU0");
    reader.u16_array(back, 3);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(std::memcmp(back, words, sizeof words), 0);

    StateStream wrong = StateStream::memory_reader(buffer, sizeof buffer);
    wrong.tag("PPU1");
    EXPECT_FALSE(wrong.ok());

    // Padding skips or zero-fills in place, within the buffer only.
    StateStream skipping = StateStream::memory_reader(buffer, sizeof buffer);
    skipping.pad(9);
    EXPECT_TRUE(skipping.ok());
    // After skipping 9 of 10 bytes, two more would pass the end.
    skipping.pad(2);
    EXPECT_FALSE(skipping.ok());
    StateStream filling = StateStream::memory_writer(buffer, sizeof buffer);
    filling.pad(sizeof buffer);
    EXPECT_TRUE(filling.ok());
    // Byte 4 held 0x02 from the words, so zero here shows the writer's padding overwrote it.
    EXPECT_EQ(buffer[4], 0);
    filling.pad(1);
    EXPECT_FALSE(filling.ok());
}
