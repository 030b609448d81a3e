/*
 * Parses one JSON text into a JsonValue tree with a recursive-descent Parser over a string_view.
 * value looks at the first character and hands off to object, array, string, number or a literal,
 * each of which advances pos past what it consumed. Only the first failure's message is kept, with
 * the offset where it was detected. json_parse then requires that only whitespace follows the top
 * value. Nesting depth is capped to bound recursion.
 */
#include "json.h"

#include <cstdlib>

namespace {

struct Parser {
    std::string_view in;
    size_t pos = 0;
    std::string error;
    // Counts nested value calls in progress.
    int depth = 0;

    bool fail(const char* what) {
        // Keeps only the first message, so an error deep inside a member is not overwritten as the
        // callers return false.
        if (error.empty()) error = std::string(what) + " at offset " + std::to_string(pos);
        return false;
    }
    void skip_space() {
        // Only the four whitespace characters JSON allows are skipped.
        while (pos < in.size() && (in[pos] == ' ' || in[pos] == '\t' || in[pos] == '\n' || in[pos] == '\r'))
            pos++;
    }
    bool literal(std::string_view word) {
        // substr clamps at the end of input, so a truncated "tru" compares unequal and fails.
        if (in.substr(pos, word.size()) != word) return fail("invalid literal");
        pos += word.size();
        return true;
    }

    bool value(JsonValue& out) {
        // The 65th nested level fails, which bounds recursion on inputs such as thousands of '['.
        if (++depth > 64) return fail("nesting too deep");
        skip_space();
        if (pos >= in.size()) return fail("unexpected end");
        bool ok;
        char c = in[pos];
        if (c == '{') ok = object(out);
        else if (c == '[') ok = array(out);
        else if (c == '"') { out.kind = JsonValue::kString; ok = string(out.text); }
        else if (c == 't') { out.kind = JsonValue::kBool; out.boolean = true; ok = literal("true"); }
        else if (c == 'f') { out.kind = JsonValue::kBool; out.boolean = false; ok = literal("false"); }
        else if (c == 'n') { out.kind = JsonValue::kNull; ok = literal("null"); }
        else ok = number(out);
        depth--;
        return ok;
    }

    bool number(JsonValue& out) {
        size_t start = pos;
        if (pos < in.size() && in[pos] == '-') pos++;
        if (pos >= in.size() || in[pos] < '0' || in[pos] > '9') return fail("invalid number");
        // A leading 0 stands alone: for "012", the number ends after "0", and json_parse reports
        // trailing data at offset 1.
        if (in[pos] == '0') pos++;
        else while (pos < in.size() && in[pos] >= '0' && in[pos] <= '9') pos++;
        if (pos < in.size() && in[pos] == '.') {
            pos++;
            if (pos >= in.size() || in[pos] < '0' || in[pos] > '9') return fail("invalid fraction");
            while (pos < in.size() && in[pos] >= '0' && in[pos] <= '9') pos++;
        }
        if (pos < in.size() && (in[pos] == 'e' || in[pos] == 'E')) {
            pos++;
            if (pos < in.size() && (in[pos] == '+' || in[pos] == '-')) pos++;
            if (pos >= in.size() || in[pos] < '0' || in[pos] > '9') return fail("invalid exponent");
            while (pos < in.size() && in[pos] >= '0' && in[pos] <= '9') pos++;
        }
        out.kind = JsonValue::kNumber;
        // Copied into a std::string because a string_view is not null-terminated; the grammar was
        // already checked above.
        out.number = std::strtod(std::string(in.substr(start, pos - start)).c_str(), nullptr);
        return true;
    }

    bool string(std::string& out) {
        pos++;  // opening quote
        while (pos < in.size()) {
            char c = in[pos++];
            if (c == '"') return true;
            // Raw bytes below 0x20 are rejected. Bytes from 0x80 up pass through unchanged,
            // because the uint8_t cast keeps them from counting as control characters.
            if (uint8_t(c) < 0x20) return fail("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last byte leaves the loop and reports an unterminated string.
            if (pos >= in.size()) break;
            char e = in[pos++];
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
                if (pos + 4 > in.size()) return fail("short \\u escape");
                unsigned code = 0;
                for (int k = 0; k < 4; k++) {
                    char h = in[pos++];
                    code <<= 4;
                    if (h >= '0' && h <= '9') code |= unsigned(h - '0');
                    else if (h >= 'a' && h <= 'f') code |= unsigned(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F') code |= unsigned(h - 'A' + 10);
                    else return fail("invalid \\u escape");
                }
                // Names in the vector files are ASCII; other code points are kept as UTF-8.
                if (code < 0x80) {
                    out += char(code);
                } else if (code < 0x800) {
                    // Two bytes for 0x80..0x7FF: 0xE9 becomes C3 A9.
                    out += char(0xC0 | code >> 6);
                    out += char(0x80 | (code & 0x3F));
                } else {
                    out += char(0xE0 | code >> 12);
                    out += char(0x80 | (code >> 6 & 0x3F));
                    out += char(0x80 | (code & 0x3F));
                }
                break;
            }
            default: return fail("invalid escape");
            }
        }
        return fail("unterminated string");
    }

    bool array(JsonValue& out) {
        out.kind = JsonValue::kArray;
        pos++;
        skip_space();
        if (pos < in.size() && in[pos] == ']') {
            pos++;
            return true;
        }
        while (true) {
            // The item is appended first and filled in place. "[1,]" fails at ']' with "invalid
            // number".
            out.items.emplace_back();
            if (!value(out.items.back())) return false;
            skip_space();
            if (pos >= in.size()) return fail("unterminated array");
            char c = in[pos++];
            if (c == ']') return true;
            if (c != ',') return fail("expected , or ]");
        }
    }

    bool object(JsonValue& out) {
        out.kind = JsonValue::kObject;
        pos++;
        skip_space();
        if (pos < in.size() && in[pos] == '}') {
            pos++;
            return true;
        }
        while (true) {
            skip_space();
            // Member names must be strings; a bare word fails here.
            if (pos >= in.size() || in[pos] != '"') return fail("expected member name");
            std::string key;
            if (!string(key)) return false;
            skip_space();
            if (pos >= in.size() || in[pos] != ':') return fail("expected :");
            pos++;
            JsonValue member;
            if (!value(member)) return false;
            // A duplicate key is rejected, with the offset pointing just past that member's value.
            if (!out.members.emplace(std::move(key), std::move(member)).second) return fail("duplicate member");
            skip_space();
            if (pos >= in.size()) return fail("unterminated object");
            char c = in[pos++];
            if (c == '}') return true;
            if (c != ',') return fail("expected , or }");
        }
    }
};

}  // namespace

// Returns null both for values that are not objects and for missing keys.
const JsonValue* JsonValue::find(std::string_view key) const {
    if (kind != kObject) return nullptr;
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

bool json_parse(std::string_view input, JsonValue& out, std::string& error) {
    Parser p;
    p.in = input;
    // Reset first, so after a failure out may hold a partly filled tree.
    out = JsonValue{};
    if (!p.value(out)) {
        error = p.error;
        return false;
    }
    p.skip_space();
    // For "{} x", the value ends at 2, whitespace is skipped to 3, and the parse fails with
    // trailing data at offset 3.
    if (p.pos != input.size()) {
        error = "trailing data at offset " + std::to_string(p.pos);
        return false;
    }
    return true;
}
