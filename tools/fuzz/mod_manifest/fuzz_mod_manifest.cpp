// Fuzz target: manifest.toml text through the reader and its validation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mods/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Manifest manifest;
    std::string error;
    if (!parse_manifest_text(std::string_view(reinterpret_cast<const char*>(data), size), manifest, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    // Every accepted option default passes the same check user values take.
    for (const ManifestOption& option : manifest.options)
        if (!validate_option_value(option, option.default_value, error)) __builtin_trap();
    return 0;
}
