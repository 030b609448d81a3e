// The instruction-vector JSON reader: a whole-document parse and the
// element-by-element walk of a top-level array, as the vector tools read
// their files, with the integer accessor on every number found.
#include <cstdint>
#include <string_view>

#include "common/json_reader.h"

namespace {

void touch(const JsonValue& value) {
    switch (value.kind) {
        case JsonValue::Kind::number:
            try {
                value.integer();
            } catch (const JsonError&) {
            }
            break;
        case JsonValue::Kind::array:
            for (const JsonValue& item : value.items) touch(item);
            break;
        case JsonValue::Kind::object:
            for (const auto& [key, member] : value.members) {
                if (value.find(key) != &member) __builtin_trap();
                touch(member);
            }
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        touch(json_parse(text));
    } catch (const JsonError&) {
    }
    try {
        JsonReader reader(text);
        reader.begin_array();
        for (bool first = true; reader.next_element(first); first = false) touch(reader.read_value());
        reader.expect_end();
    } catch (const JsonError&) {
    }
    return 0;
}
