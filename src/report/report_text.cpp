/*
 * Formats text into the caller's fixed buffer. Every writer ends in text(s, n), which copies byte
 * by byte, keeps one byte for the terminating zero, and stops with overflowed set at the first
 * byte that does not fit, so later calls on a full buffer add nothing. Number writers build their
 * digits in small stack arrays and emit them in one call, and json_string escapes and checks bytes
 * before passing them on.
 */
#include "report/report_text.h"

ReportText& ReportText::text(const char* s, size_t n) {
    if (!s) return *this;
    for (size_t i = 0; i < n; i++) {
        // This keeps room for the zero written after the loop; with capacity 0 the test is always
        // true and nothing is stored.
        if (length + 1 >= capacity) {
            overflowed = true;
            break;
        }
        data[length++] = s[i];
    }
    if (capacity) data[length] = 0;
    return *this;
}

ReportText& ReportText::text(const char* s) {
    if (!s) return *this;
    size_t n = 0;
    while (s[n]) n++;
    return text(s, n);
}

ReportText& ReportText::character(char c) { return text(&c, 1); }

ReportText& ReportText::u64(uint64_t value) {
    char digits[24];
    int n = 0;
    // Digits come out least significant first and are reversed below, so 305 is collected as
    // "503"; the do loop still yields "0" for zero.
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    char out[24];
    for (int i = 0; i < n; i++) out[i] = digits[n - 1 - i];
    return text(out, size_t(n));
}

ReportText& ReportText::i64(int64_t value) {
    if (value < 0) {
        character('-');
        // Negating in unsigned arithmetic keeps INT64_MIN representable, where negating the signed
        // value would overflow.
        return u64(uint64_t(0) - uint64_t(value));
    }
    return u64(uint64_t(value));
}

ReportText& ReportText::hex(uint64_t value, int digits, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char out[16];
    int n = 0;
    do {
        out[n++] = set[value & 15];
        value >>= 4;
    } while (value && n < 16);
    while (n < digits && n < 16) out[n++] = '0';
    char ordered[16];
    for (int i = 0; i < n; i++) ordered[i] = out[n - 1 - i];
    return text(ordered, size_t(n));
}

ReportText& ReportText::fixed4(double value) {
    if (!(value >= 0)) value = 0;  // also NaN
    if (value > 1e12) value = 1e12;
    // Adding 0.5 rounds to the nearest ten-thousandth: 2.71828 scales to 27183 and prints as
    // "2.7183".
    const uint64_t scaled = uint64_t(value * 10000.0 + 0.5);
    u64(scaled / 10000);
    character('.');
    const uint64_t fraction = scaled % 10000;
    char out[4];
    // Filling from the right pads the fraction to four digits, so 500 prints as "0500".
    for (int i = 3, f = int(fraction); i >= 0; i--, f /= 10) out[i] = char('0' + f % 10);
    return text(out, 4);
}

namespace {

// Length of the valid UTF-8 sequence at `s` (at most `room` bytes), or 0.
size_t utf8_sequence(const unsigned char* s, size_t room) {
    const unsigned char c = s[0];
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Lead bytes above 0xF4 land in the three-byte branch above and are refused here; 0x80 to 0xC1
    // give n = 0.
    if (n == 0 || n > room || c > 0xF4) return 0;
    for (size_t i = 1; i < n; i++)
        if ((s[i] & 0xC0) != 0x80) return 0;
    if (n == 3 && ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0))) return 0;
    if (n == 4 && ((c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] >= 0x90))) return 0;
    return n;
}

}  // namespace

ReportText& ReportText::json_string(const char* s, size_t max_chars) {
    character('"');
    if (s) {
        size_t n = 0;
        while (n < max_chars && s[n]) n++;
        const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
        for (size_t i = 0; i < n;) {
            const unsigned char c = u[i];
            if (c >= 0x80) {
                // Bytes that do not form UTF-8 (or a character cut by the
                // limit) become '?', so the document stays valid JSON.
                const size_t len = utf8_sequence(u + i, n - i);
                if (len == 0) {
                    character('?');
                    i++;
                } else {
                    text(s + i, len);
                    i += len;
                }
                continue;
            }
            switch (c) {
            case '"': text("\\\""); break;
            case '\\': text("\\\\"); break;
            case '\n': text("\\n"); break;
            case '\r': text("\\r"); break;
            case '\t': text("\\t"); break;
            default:
                if (c < 0x20) {
                    text("\\u00");
                    hex(c, 2);
                } else {
                    character(char(c));
                }
            }
            i++;
        }
    }
    return character('"');
}
