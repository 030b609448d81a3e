// Fuzz target: a .snesmod archive's central directory, then every entry's
// data (inflate, sizes, CRC) in memory, and the manifest when there is one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mods/manifest.h"
#include "mods/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<ZipEntry> entries;
    std::string error;
    if (!read_zip_directory(bytes, entries, error)) return 0;
    std::vector<uint8_t> contents;
    for (const ZipEntry& entry : entries) {
        if (entry.is_directory || !zip_entry_data(bytes, entry, contents, error)) continue;
        if (contents.size() != entry.uncompressed_size) __builtin_trap();
        if (entry.name == "manifest.toml") {
            Manifest manifest;
            parse_manifest_text(std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()),
                                manifest, error);
        }
    }
    return 0;
}
