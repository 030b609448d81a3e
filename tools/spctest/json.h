#pragma once
// A small strict JSON reader for the instruction vector files: the whole
// document is parsed into a tree; any syntax error fails the parse.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct JsonValue {
    enum Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue, std::less<>> members;

    // Member lookup; null when absent or not an object.
    const JsonValue* find(std::string_view key) const;
};

// Parses `input` into `out`; on failure returns false and sets `error`.
bool json_parse(std::string_view input, JsonValue& out, std::string& error);
