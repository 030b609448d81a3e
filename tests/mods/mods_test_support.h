/*
 * Builds ZIP archive bytes in memory for the mods tests, with overrides that let a test write
 * headers that disagree with the data they describe. build_zip walks TestZip's entries once,
 * appending each local header and payload to the output while collecting central records in a
 * second buffer, then appends that directory and an end record. deflate_raw supplies raw DEFLATE
 * payloads, and put16/put32 write the little-endian fields. test_manifest produces manifest text
 * aimed at a game id and ROM digest, and tree_snapshot turns a directory tree into a map so a test
 * can compare the tree before and after an operation.
 */
#pragma once
// Mods test helpers: a small ZIP writer over zlib that can also write the
// faults the archive reader must refuse, manifests for the demo cartridge,
// and snapshots of a directory tree.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/stream_capture.h"

// Each unset optional makes build_zip derive the value from data or from where the entry lands; a
// set value is written instead, so a header can contradict its payload.
struct TestZipEntry {
    std::string name;
    std::string data;                       // the uncompressed bytes
    // Method 8 deflates data; any other value writes data unchanged, unless stored_bytes is given.
    uint16_t method = 8;
    std::optional<std::string> stored_bytes;   // the payload as written, instead of data's encoding
    std::optional<uint32_t> crc, compressed_size, uncompressed_size, local_offset;
    uint16_t flags = 0;
    uint16_t made_by = 3 << 8 | 20;          // Unix
    uint32_t mode = 0100644;                 // Unix mode in the external attributes
};

struct TestZip {
    std::vector<TestZipEntry> entries;
    // total replaces both entry counts in the end record, and directory_offset and directory_size
    // replace that record's directory fields.
    std::optional<uint16_t> total;
    std::optional<uint32_t> directory_offset, directory_size;
    size_t drop_directory_records = 0;       // leave out the last N central records
    // When set, a ZIP64 end locator signature followed by 16 zero bytes goes in just before the
    // end record.
    bool zip64_locator = false;
};

// Window bits of -15 make zlib write raw DEFLATE with no zlib header or trailer, at level 9; a
// preset dictionary lets the stream copy from bytes that a reader without the dictionary never
// sees.
inline std::string deflate_raw(const std::string& data, const std::string& dictionary = "") {
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (!dictionary.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), uInt(dictionary.size()));
    // The buffer is deflateBound plus 16 bytes, so a single Z_FINISH call fits the whole stream;
    // it is then cut down to total_out.
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Writes the low byte first: put16(out, 0x1234) appends 0x34 then 0x12.
inline void put16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8 & 0xFF);
}
inline void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline std::string build_zip(const TestZip& zip) {
    std::string out, directory;
    size_t written = 0;
    for (const TestZipEntry& e : zip.entries) {
        // The payload is stored_bytes if set, otherwise data deflated for method 8, otherwise data
        // as it is.
        const std::string payload = e.stored_bytes ? *e.stored_bytes : e.method == 8 ? deflate_raw(e.data) : e.data;
        // The default CRC-32 is computed over the uncompressed data, not over the payload.
        const uint32_t crc = e.crc ? *e.crc : uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                             uInt(e.data.size())));
        const uint32_t csize = e.compressed_size ? *e.compressed_size : uint32_t(payload.size());
        const uint32_t usize = e.uncompressed_size ? *e.uncompressed_size : uint32_t(e.data.size());
        // The default offset is the output length before this local header is written.
        const uint32_t offset = e.local_offset ? *e.local_offset : uint32_t(out.size());
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        // Modification time and date are written as zero.
        put32(out, 0);
        put32(out, crc);
        put32(out, csize);
        put32(out, usize);
        put16(out, uint32_t(e.name.size()));
        put16(out, 0);
        out += e.name + payload;
        // written counts entries already handled, so with drop_directory_records N the last N
        // entries get a local header but no central record. With 2 entries and N = 1: the first
        // gives 0 + 1 >= 2, false, so it is recorded; the second gives 1 + 1 >= 2, true, so it is
        // skipped, while the end record still counts 2 entries.
        if (written++ + zip.drop_directory_records >= zip.entries.size()) continue;
        put32(directory, 0x02014B50);
        put16(directory, e.made_by);
        put16(directory, 20);
        put16(directory, e.flags);
        put16(directory, e.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, csize);
        put32(directory, usize);
        put16(directory, uint32_t(e.name.size()));
        // Extra field length, comment length, starting disk and internal attributes are all zero.
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The Unix mode goes in the high 16 bits of the external attributes, so a link mode there
        // marks the entry as a link.
        put32(directory, e.mode << 16);
        put32(directory, offset);
        directory += e.name;
    }
    // The central directory begins right after the last local entry.
    const uint32_t directory_offset = uint32_t(out.size());
    out += directory;
    if (zip.zip64_locator) {
        put32(out, 0x07064B50);
        out += std::string(16, '\0');
    }
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    const uint16_t total = zip.total ? *zip.total : uint16_t(zip.entries.size());
    // The same count is written for entries on this disk and for entries in total.
    put16(out, total);
    put16(out, total);
    put32(out, zip.directory_size ? *zip.directory_size : uint32_t(directory.size()));
    put32(out, zip.directory_offset ? *zip.directory_offset : directory_offset);
    // Archive comment length zero.
    put16(out, 0);
    return out;
}

// A manifest that targets `game_id` and `sha256`, with `extra` appended.
inline std::string test_manifest(const std::string& id, const std::string& version, const std::string& game_id,
                                 const std::string& sha256, const std::string& extra = "") {
    // The result has format_version 1, one target and one feature with id main; extra is appended
    // after that feature, so callers can add keys or further tables.
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"Test " + id +
           "\"\n\n[[target]]\ngame_id = \"" + game_id + "\"\nrom_sha256 = \"" + sha256 +
           "\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\n" + extra;
}

// A fixed target identity for tests that install packages without checking a ROM against them.
constexpr const char* kTestGameId = "corvane-TEST0001";
constexpr const char* kTestSha256 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Every file and directory under `root` with its bytes ("<dir>" for directories).
inline std::map<std::string, std::string> tree_snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    std::error_code code;
    // A missing root yields an empty map, so a missing tree and an empty one compare equal.
    if (!std::filesystem::exists(root, code)) return out;
    for (auto it = std::filesystem::recursive_directory_iterator(root, code);
         it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
        // Keys are relative to root, so the same tree compares equal wherever it sits.
        const std::string relative = std::filesystem::relative(it->path(), root).string();
        out[relative] = it->is_directory() ? "<dir>" : read_whole_file(it->path().string());
    }
    return out;
}
