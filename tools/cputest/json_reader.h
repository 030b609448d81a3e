#pragma once
// A small strict JSON reader for the CPU vector files: the whole grammar, no
// extensions (no comments, no trailing commas), numbers kept as doubles.
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    const JsonValue& at(const std::string& key) const;
    // The number as an integer; throws when it is not a whole number in range.
    long long integer() const;
};

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a document one value at a time, so a large top-level array can be
// walked element by element.
struct JsonReader {
    std::string_view input;
    size_t position = 0;

    explicit JsonReader(std::string_view text) : input(text) {}
    JsonValue read_value();
    // Top-level array walking: begin_array consumes '['; next_element reports
    // whether another element follows (consuming ',' or ']').
    void begin_array();
    bool next_element(bool first);
    // Throws unless only whitespace remains.
    void expect_end();

private:
    void skip_space();
    char peek();
    void expect(char c);
    [[noreturn]] void fail(const char* what);
    std::string read_string();
    double read_number();
    void read_literal(const char* word);
};
