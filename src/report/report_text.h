#pragma once
// Text built in a caller's fixed buffer with async-signal-safe steps only (no
// allocation, no locale, no stdio), so that fault handlers can format the
// post-mortem. Text that does not fit is dropped and `overflowed` is set.
#include <cstddef>
#include <cstdint>

struct ReportText {
    char* data;
    size_t capacity;
    size_t length = 0;
    bool overflowed = false;

    ReportText(char* buffer, size_t size) : data(buffer), capacity(size) {
        if (capacity) data[0] = 0;
    }
    ReportText& text(const char* s);
    ReportText& text(const char* s, size_t n);
    ReportText& character(char c);
    ReportText& u64(uint64_t value);
    ReportText& i64(int64_t value);
    // Lower- or upper-case hexadecimal, at least `digits` digits.
    ReportText& hex(uint64_t value, int digits, bool upper = false);
    // A number with exactly four decimals, rounded (values from 0 to about 1e12).
    ReportText& fixed4(double value);
    // A JSON string with its quotes. The source is cut to `max_chars` first,
    // so that escaping can never produce a broken escape sequence.
    ReportText& json_string(const char* s, size_t max_chars);
};
