/*
 * Parses JSON text into JsonValue trees by recursive descent. read_into looks at the first
 * non-space character and builds an object, array, string, literal or number from it, refusing
 * duplicate keys and nesting deeper than kMaxDepth. Every error throws JsonError with a message
 * and the byte offset reached. read_value parses one value, and expect_end then refuses anything
 * but whitespace after it; json_parse does both. begin_array and next_element instead let a caller
 * step through an array one element at a time.
 */
#include "json_reader.h"

#include <charconv>
#include <cmath>

namespace {

// Deep enough for any vector file; stops a hostile file from exhausting the stack.
constexpr int kMaxDepth = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes a code point as 1 to 4 UTF-8 bytes; 0xE9 becomes C3 A9. read_string passes at most
// 0x10FFFF.
void append_utf8(std::string& out, unsigned code)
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

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const
{
    if (kind != Kind::object) return nullptr;
    // Gives null both for a non-object and for a missing key, so callers can chain find calls and
    // test the result once.
    auto found = members.find(key);
    return found == members.end() ? nullptr : &found->second;
}

const JsonValue& JsonValue::at(std::string_view key) const
{
    if (kind != Kind::object) throw JsonError("expected an object with member \"" + std::string(key) + "\"");
    const JsonValue* member = find(key);
    if (!member) throw JsonError("missing member \"" + std::string(key) + "\"");
    return *member;
}

long long JsonValue::integer() const
{
    // 9e15 stays inside the range where a double holds every integer exactly, so the cast loses
    // nothing; 3.5 or a string throws.
    if (kind != Kind::number || number != std::floor(number) || std::fabs(number) > 9.0e15)
        throw JsonError("expected an integer");
    return (long long)number;
}

void JsonReader::fail(const char* what)
{
    throw JsonError(std::string(what) + " at byte " + std::to_string(position));
}

void JsonReader::skip_space()
{
    while (position < input.size()) {
        char c = input[position];
        // Only the four JSON whitespace characters are skipped.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        position++;
    }
}

char JsonReader::peek()
{
    skip_space();
    // Throwing here means no caller can index past the end after a peek.
    if (position >= input.size()) fail("unexpected end of input");
    return input[position];
}

void JsonReader::expect(char c)
{
    if (peek() != c) fail((std::string("expected '") + c + "'").c_str());
    position++;
}

void JsonReader::read_literal(std::string_view word)
{
    // No space is skipped here: read_into calls this while position still sits on the letter that
    // peek saw.
    if (input.substr(position, word.size()) != word) fail("bad literal");
    position += word.size();
}

unsigned JsonReader::read_hex4()
{
    // The bounds are checked once up front so the loop can read four bytes without testing each
    // one.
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
}

std::string JsonReader::read_string()
{
    expect('"');
    std::string out;
    while (true) {
        // Plain runs are copied whole; only escapes go byte by byte.
        size_t run = position;
        // Bytes of 0x80 and above are copied as they are, with no UTF-8 check; the run stops only
        // at a quote, a backslash or a control character.
        while (run < input.size() && input[run] != '"' && input[run] != '\\' && (unsigned char)input[run] >= 0x20)
            run++;
        out.append(input.data() + position, run - position);
        position = run;
        if (position >= input.size()) fail("unterminated string");
        char c = input[position++];
        if (c == '"') return out;
        if (c != '\\') fail("control character in string");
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
            unsigned code = read_hex4();
            if (code >= 0xD800 && code < 0xDC00) {
                if (input.substr(position, 2) != "\\u") fail("lone surrogate");
                position += 2;
                unsigned low = read_hex4();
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

double JsonReader::read_number()
{
    size_t start = position;
    auto digit = [&]() { return position < input.size() && is_digit(input[position]); };
    if (position < input.size() && input[position] == '-') position++;
    // The grammar is checked by hand before conversion, so from_chars only sees valid JSON. A
    // leading zero ends the integer part: in "012" the number is 0, and the "1" then fails in the
    // caller.
    if (!digit()) fail("bad number");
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
    double value = 0;
    // Only range can fail at this point; 1e999 is refused rather than read as infinity.
    if (std::from_chars(input.data() + start, input.data() + position, value).ec != std::errc())
        fail("number out of range");
    return value;
}

void JsonReader::read_into(JsonValue& value)
{
    // Depth is counted for every value, scalars included, so 64 levels of brackets around a number
    // already reach the limit.
    if (++depth > kMaxDepth) fail("nesting too deep");
    char c = peek();
    switch (c) {
    case '{':
        value.kind = JsonValue::Kind::object;
        position++;
        if (peek() == '}') {
            position++;
            break;
        }
        while (true) {
            std::string key = read_string();
            expect(':');
            // try_emplace both inserts and tells whether the key was new, so each key is looked up
            // only once.
            auto [slot, added] = value.members.try_emplace(std::move(key));
            if (added) {
                read_into(slot->second);
            } else {
                JsonValue repeated;
                // The repeated value is parsed before failing, so the error gives the offset just
                // past it.
                read_into(repeated);
                fail("duplicate key");
            }
            if (peek() == ',') {
                position++;
                continue;
            }
            expect('}');
            break;
        }
        break;
    case '[':
        value.kind = JsonValue::Kind::array;
        position++;
        if (peek() == ']') {
            position++;
            break;
        }
        while (true) {
            read_into(value.items.emplace_back());
            if (peek() == ',') {
                position++;
                continue;
            }
            expect(']');
            break;
        }
        break;
    case '"':
        value.kind = JsonValue::Kind::string;
        value.text = read_string();
        break;
    case 't':
        read_literal("true");
        value.kind = JsonValue::Kind::boolean;
        value.boolean = true;
        break;
    case 'f':
        read_literal("false");
        value.kind = JsonValue::Kind::boolean;
        break;
    // A null only moves past the literal and leaves the value's kind as it was built.
    case 'n':
        read_literal("null");
        break;
    // Any other character goes to read_number, which reports it as "bad number"; this is also how
    // a trailing comma in an array fails.
    default:
        value.kind = JsonValue::Kind::number;
        value.number = read_number();
        break;
    }
    depth--;
}

JsonValue JsonReader::read_value()
{
    JsonValue value;
    read_into(value);
    return value;
}

void JsonReader::begin_array() { expect('['); }

// Pass first as true for the first call. A true result means an element follows, which the caller
// reads itself: for "[1,2]" the calls return true, true and then false, having consumed the ']'.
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

void JsonReader::expect_end()
{
    skip_space();
    // Trailing whitespace passes; any other byte after the value is an error.
    if (position != input.size()) fail("trailing data");
}

JsonValue json_parse(std::string_view text)
{
    JsonReader reader(text);
    JsonValue value = reader.read_value();
    reader.expect_end();
    return value;
}
