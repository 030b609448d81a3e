/*
 * Implements the shared text rules of the mods subsystem with no state between calls. The
 * validators check a length bound and an allowed byte set; parse_quoted and quote_text form an
 * escape pair over the same five escapes; the two number parsers reject any input that would
 * overflow; version_less orders version texts by numeric and byte runs.
 */
#include "mods/mod_text.h"

#include <algorithm>

namespace {

// Length is checked before the scan; uppercase hex digits are rejected.
bool is_lower_hex(std::string_view text, size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_mod_id(std::string_view text) {
    // Dots are barred only at the ends, so "a.b" and "a..b" pass while ".a" and "a." fail.
    if (text.empty() || text.size() > kModIdMax || text.front() == '.' || text.back() == '.') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_';
    });
}

bool is_sha256_hex(std::string_view text) { return is_lower_hex(text, 64); }
bool is_sha1_hex(std::string_view text) { return is_lower_hex(text, 40); }

bool is_safe_version(std::string_view text) {
    if (text.empty() || text.size() > kModIdMax || text == "." || text == "..") return false;
    // The view is built with length 4 so it contains the NUL byte; a plain literal would stop
    // before it. Only exactly "." and ".." are refused, so "..." passes.
    return text.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string_view trim_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    // Length is last non-space index minus first plus one: for "  ab " first is 2, last is 3,
    // giving "ab".
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool parse_quoted(std::string_view value, std::string& out) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
    const std::string_view body = value.substr(1, value.size() - 2);
    out.clear();
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); i++) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        // A backslash as the last body byte means the closing quote itself was escaped, so the
        // value is unterminated.
        if (++i == body.size()) return false;
        switch (body[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;
        }
    }
    return true;
}

// Only the five bytes parse_quoted understands are escaped; every other byte goes out raw, so
// parse_quoted reads the result back unchanged.
std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

bool parse_int64(std::string_view text, int64_t& out) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
    // An empty text or a lone sign has no digits and fails.
    if (i == text.size()) return false;
    // Accumulate the magnitude unsigned so that the most negative value fits.
    uint64_t magnitude = 0;
    // The negative limit is 2^63 so that -9223372036854775808 parses.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; i < text.size(); i++) {
        if (!is_digit(text[i])) return false;
        const uint64_t digit = uint64_t(text[i] - '0');
        // This is magnitude*10+digit <= limit rearranged to avoid overflow. With limit INT64_MAX
        // and magnitude 922337203685477580, digit 7 gives (limit-7)/10 = 922337203685477580 and
        // passes, digit 8 gives 922337203685477579 and fails.
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    // For a negative, the unsigned subtraction wraps and the conversion yields the negative value,
    // including INT64_MIN for 2^63.
    out = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

bool parse_unsigned(std::string_view text, uint32_t& out) {
    // The quotes are stripped with no escape handling.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (is_digit(c)) digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
        else return false;
        if (digit >= base) return false;
        value = value * base + digit;
        // Checked after every digit; value is 64-bit, so one step from at most 0xFFFFFFFF cannot
        // overflow it.
        if (value > 0xFFFFFFFFu) return false;
    }
    out = uint32_t(value);
    return true;
}

// Example "1.9" vs "1.10": runs 1 and 1 match, the dots match, then 9 has fewer digits than 10, so
// the result is true.
bool version_less(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && is_digit(a[ei])) ei++;
            while (ej < b.size() && is_digit(b[ej])) ej++;
            std::string_view x = a.substr(i, ei - i), y = b.substr(j, ej - j);
            while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
            while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return uint8_t(a[i]) < uint8_t(b[j]);
            i++;
            j++;
        }
    }
    // When one text runs out first, it is the smaller: "1.0" before "1.0.1".
    if ((i < a.size()) != (j < b.size())) return j < b.size();
    // Reached when both end together with equal runs, such as "1.01" and "1.1"; the byte
    // comparison puts "1.01" first.
    return a < b;
}
