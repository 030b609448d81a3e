// The vector tools' JSON reader: values, strict syntax errors with their
// position, and the nesting limit that keeps a hostile file off the stack.
#include <gtest/gtest.h>

#include <string>

#include "common/json_reader.h"

namespace {

// Returns the JsonError message, or an empty string when the text parses. The tests therefore use
// "" to mean valid input.
std::string error_of(const std::string& text) {
    try {
        json_parse(text);
    } catch (const JsonError& e) {
        return e.what();
    }
    return "";
}

TEST(JsonReader, ReadsEveryKindOfValue) {
    // One document holds each value kind: string, number with exponent, true, null, nested arrays,
    // and every escape form.
    const JsonValue doc = json_parse(
        R"( {"name": "ADC #imm", "n": -1.225e1, "ok": true, "none": null,
             "ram": [[8192, 105], [8193, 255]], "esc": "a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"} )");
    EXPECT_EQ(doc.at("name").text, "ADC #imm");
    // -1.225e1 is exactly -12.25 in binary floating point, so exact equality holds.
    EXPECT_EQ(doc.at("n").number, -12.25);
    EXPECT_TRUE(doc.at("ok").boolean);
    EXPECT_EQ(doc.at("none").kind, JsonValue::Kind::null);
    ASSERT_EQ(doc.at("ram").items.size(), 2u);
    EXPECT_EQ(doc.at("ram").items[1].items[0].integer(), 8193);
    EXPECT_EQ(doc.at("esc").text, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
    // find reports a missing key as nullptr, whereas at throws.
    EXPECT_EQ(doc.find("absent"), nullptr);
    EXPECT_THROW(doc.at("absent"), JsonError);
    // integer() refuses -12.25 instead of truncating it.
    EXPECT_THROW(doc.at("n").integer(), JsonError);  // not a whole number
}

// Positions are byte offsets. In "[1, 2,]" the ']' at byte 6 is read where a number must follow
// the comma. In "01" the number stops after the leading zero, so the '1' at byte 1 is trailing
// data. "1e999" overflows and is reported at byte 5, the end of the number.
TEST(JsonReader, SyntaxErrorsNameWhatAndWhere) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "unexpected end of input at byte 0"},
        {"[1, 2,]", "bad number at byte 6"},
        {"{\"a\": 1, \"a\": 2}", "duplicate key at byte 15"},
        {"[1] x", "trailing data at byte 4"},
        {"tru", "bad literal at byte 0"},
        {"\"abc", "unterminated string at byte 4"},
        {"\"a\\q\"", "bad escape at byte 4"},
        {"\"\\ud800\"", "lone surrogate at byte 7"},
        {"\"\\ud800\\u0041\"", "bad surrogate pair at byte 13"},
        {"\"\\u12\"", "short \\u escape at byte 3"},
        {"01", "trailing data at byte 1"},
        {"1.", "bad fraction at byte 2"},
        {"1e+", "bad exponent at byte 3"},
        {"1e999", "number out of range at byte 5"},
        {"{\"a\" 1}", "expected ':' at byte 5"},
    };
    // Each error message must match exactly, including its byte offset.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonReader, NestingStopsAtItsLimit) {
    // nested(n) builds n opening brackets followed by n closing ones, so depth equals n.
    const auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
    EXPECT_EQ(error_of(nested(64)), "");
    // Sixty-four levels are allowed. The 65th '[' sits at byte 64 and is rejected there.
    EXPECT_EQ(error_of(nested(65)), "nesting too deep at byte 64");
    // Deeper input fails at the same byte, so parsing stops at the limit instead of descending
    // further.
    EXPECT_EQ(error_of(nested(100000)), "nesting too deep at byte 64");
}

TEST(JsonReader, WalksTopLevelArrayElementByElement) {
    // The incremental reader lets a large top-level array be consumed one element at a time.
    JsonReader reader(" [ {\"a\": 1}, {\"a\": 2} ] ");
    reader.begin_array();
    int sum = 0;
    // next_element gets `first` to know whether a comma must come before the element. It returns
    // false at the closing bracket.
    for (bool first = true; reader.next_element(first); first = false) sum += int(reader.read_value().at("a").integer());
    // expect_end rejects anything after the closing bracket except whitespace.
    reader.expect_end();
    EXPECT_EQ(sum, 3);

    JsonReader trailing("[1,]");
    trailing.begin_array();
    EXPECT_TRUE(trailing.next_element(true));
    trailing.read_value();
    EXPECT_THROW(trailing.next_element(false), JsonError);  // "trailing comma"

    JsonReader empty("[]");
    empty.begin_array();
    // An empty array yields no element on the first call.
    EXPECT_FALSE(empty.next_element(true));
}

}  // namespace
