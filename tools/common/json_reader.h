#pragma once
// A small strict JSON reader for the instruction vector files: the whole
// grammar, no extensions (no comments, no trailing commas), numbers kept as
// doubles. Syntax errors throw JsonError naming the byte where they were found.
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct JsonValue {
    enum class Kind : uint8_t { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue, std::less<>> members;

    // Null when absent or when this is not an object.
    const JsonValue* find(std::string_view key) const;
    // Throws when absent or when this is not an object.
    const JsonValue& at(std::string_view key) const;
    // The number as an integer; throws when it is not a whole number in range.
    long long integer() const;
};

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a document one value at a time, so a large top-level array can be
// walked element by element without holding the whole tree.
struct JsonReader {
    explicit JsonReader(std::string_view text) : input(text) {}
    JsonValue read_value();
    // Top-level array walking: begin_array consumes '['; next_element reports
    // whether another element follows (consuming ',' or ']').
    void begin_array();
    bool next_element(bool first);
    // Throws unless only whitespace remains.
    void expect_end();

private:
    std::string_view input;
    size_t position = 0;
    int depth = 0;

    void skip_space();
    char peek();
    void expect(char c);
    [[noreturn]] void fail(const char* what);
    void read_into(JsonValue& value);
    std::string read_string();
    unsigned read_hex4();
    double read_number();
    void read_literal(std::string_view word);
};

// The whole document as one value; throws JsonError.
JsonValue json_parse(std::string_view text);
