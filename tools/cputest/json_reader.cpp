/*
 * Implements the strict reader declared in the header: read_value dispatches on the first
 * non-space byte to recursive object and array loops, escape-aware string decoding, a
 * grammar-checking number scanner and literal matching. All of these advance one shared byte
 * position over the borrowed input. peek and expect skip whitespace before every token, and fail
 * turns any problem into a JsonError carrying that position. begin_array, next_element and
 * expect_end let a caller walk a top-level array one element at a time, calling read_value between
 * next_element calls.
 */
#include "json_reader.h"

#include <cmath>
#include <cstdlib>

// A non-object and a missing key both throw with the key named, so callers such as the vector
// loader need no separate presence checks.
const JsonValue& JsonValue::at(const std::string& key) const
{
    if (kind != Kind::object) throw JsonError("expected an object with member \"" + key + "\"");
    auto found = members.find(key);
    if (found == members.end()) throw JsonError("missing member \"" + key + "\"");
    return found->second;
}

// The 9.0e15 bound sits below 2^53, so every accepted value is a whole number a double holds
// exactly and the cast cannot overflow; NaN fails the floor comparison and infinities fail the
// bound.
long long JsonValue::integer() const
{
    if (kind != Kind::number || number != std::floor(number) || std::fabs(number) > 9.0e15)
        throw JsonError("expected an integer");
    return (long long)number;
}

// position is where the reader stood when the problem was noticed; for a duplicate key that is
// just past the member's value, not at the key.
void JsonReader::fail(const char* what)
{
    throw JsonError(std::string(what) + " at byte " + std::to_string(position));
}

void JsonReader::skip_space()
{
    while (position < input.size()) {
        char c = input[position];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        position++;
    }
}

// Every token read starts here, so whitespace is allowed before any token and running out of input
// is reported in one place.
char JsonReader::peek()
{
    skip_space();
    if (position >= input.size()) fail("unexpected end of input");
    return input[position];
}

void JsonReader::expect(char c)
{
    if (peek() != c) fail((std::string("expected '") + c + "'").c_str());
    position++;
}

// Reached only after peek saw the first letter, so substr starts inside the input; a truncated or
// misspelt word such as "tru" fails here.
void JsonReader::read_literal(const char* word)
{
    std::string_view expected(word);
    if (input.substr(position, expected.size()) != expected) fail("bad literal");
    position += expected.size();
}

// Encodes one code point, at most 0x10FFFF as read_string produces it, as one to four UTF-8 bytes;
// for example 0xE9 gives 0xC3 0xA9.
static void append_utf8(std::string& out, unsigned code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// expect skips whitespace before the opening quote, so object keys may follow '{' or ',' after
// spaces; bytes from 0x80 up are copied through unchecked.
std::string JsonReader::read_string()
{
    expect('"');
    std::string out;
    auto hex4 = [&]() {
        if (position + 4 > input.size()) fail("short \\u escape");
        unsigned value = 0;
        for (int i = 0; i < 4; i++) {
            char h = input[position++];
            value <<= 4;
            if (h >= '0' && h <= '9') value |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f') value |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') value |= unsigned(h - 'A' + 10);
            else fail("bad \\u escape");
        }
        return value;
    };
    while (true) {
        if (position >= input.size()) fail("unterminated string");
        char c = input[position++];
        if (c == '"') return out;
        if ((unsigned char)c < 0x20) fail("control character in string");
        if (c != '\\') {
            out += c;
            continue;
        }
        if (position >= input.size()) fail("unterminated escape");
        char e = input[position++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            unsigned code = hex4();
            if (code >= 0xD800 && code < 0xDC00) {
                if (input.substr(position, 2) != "\\u") fail("lone surrogate");
                position += 2;
                unsigned low = hex4();
                if (low < 0xDC00 || low >= 0xE000) fail("bad surrogate pair");
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code < 0xE000) {
                fail("lone surrogate");
            }
            append_utf8(out, code);
            break;
        }
        default: fail("bad escape");
        }
    }
}

// The text is checked against the JSON number grammar before conversion, so strtod never sees
// "+1", ".5", "1." or hex; the substring is copied because a string_view carries no terminating
// NUL.
double JsonReader::read_number()
{
    size_t start = position;
    auto digit = [&]() { return position < input.size() && input[position] >= '0' && input[position] <= '9'; };
    if (position < input.size() && input[position] == '-') position++;
    if (!digit()) fail("bad number");
    // A leading zero ends the integer part, so "012" reads as 0 and the following '1' is then
    // rejected as an unexpected byte.
    if (input[position] == '0') {
        position++;
    } else {
        while (digit()) position++;
    }
    if (position < input.size() && input[position] == '.') {
        position++;
        if (!digit()) fail("bad fraction");
        while (digit()) position++;
    }
    if (position < input.size() && (input[position] == 'e' || input[position] == 'E')) {
        position++;
        if (position < input.size() && (input[position] == '+' || input[position] == '-')) position++;
        if (!digit()) fail("bad exponent");
        while (digit()) position++;
    }
    return std::strtod(std::string(input.substr(start, position - start)).c_str(), nullptr);
}

// Any first byte other than the structural ones and t, f, n falls to the number case, so stray
// text is reported as a bad number.
JsonValue JsonReader::read_value()
{
    JsonValue value;
    char c = peek();
    switch (c) {
    case '{':
        value.kind = JsonValue::Kind::object;
        position++;
        if (peek() == '}') {
            position++;
            return value;
        }
        // After a comma the loop demands another key, so a trailing comma before '}' fails in
        // read_string's expect.
        while (true) {
            std::string key = read_string();
            expect(':');
            JsonValue member = read_value();
            if (!value.members.emplace(std::move(key), std::move(member)).second) fail("duplicate key");
            if (peek() == ',') {
                position++;
                continue;
            }
            expect('}');
            return value;
        }
    case '[':
        value.kind = JsonValue::Kind::array;
        position++;
        if (peek() == ']') {
            position++;
            return value;
        }
        // A trailing comma before ']' sends ']' into read_value's number case, which fails.
        while (true) {
            value.items.push_back(read_value());
            if (peek() == ',') {
                position++;
                continue;
            }
            expect(']');
            return value;
        }
    case '"':
        value.kind = JsonValue::Kind::string;
        value.text = read_string();
        return value;
    case 't':
        read_literal("true");
        value.kind = JsonValue::Kind::boolean;
        value.boolean = true;
        return value;
    case 'f':
        read_literal("false");
        value.kind = JsonValue::Kind::boolean;
        return value;
    case 'n':
        read_literal("null");
        return value;
    default:
        value.kind = JsonValue::Kind::number;
        value.number = read_number();
        return value;
    }
}

void JsonReader::begin_array() { expect('['); }

// Consumes the separator but not the element, so the caller must call read_value once after each
// true result; first is true only straight after begin_array, where "[]" returns false at once.
bool JsonReader::next_element(bool first)
{
    char c = peek();
    if (c == ']') {
        position++;
        return false;
    }
    if (!first) {
        expect(',');
        if (peek() == ']') fail("trailing comma");
    }
    return true;
}

// Meant for after the closing ']': anything but whitespace left over is an error.
void JsonReader::expect_end()
{
    skip_space();
    if (position != input.size()) fail("trailing data");
}
