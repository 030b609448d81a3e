#pragma once
// Mod package archives: ZIP files read whole into memory, their central
// directory checked against strict limits, entries extracted with CRC checks.
// Only stored and deflated entries; no encryption, no ZIP64, no links.
#include <cstdint>
#include <string>
#include <vector>

constexpr uint64_t kArchiveMaxBytes = 268435456;        // file size and expanded total
constexpr uint32_t kArchiveMaxEntries = 4096;
constexpr size_t kArchiveNameMax = 512;

struct ZipEntry {
    std::string name;   // backslashes turned into '/', a trailing '/' removed
    uint16_t method;    // 0 stored, 8 deflated
    uint32_t crc32;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint32_t local_header_offset;
    bool is_directory;
};

bool read_archive(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool read_zip_directory(const std::vector<uint8_t>& bytes, std::vector<ZipEntry>& entries, std::string& error);
// Writes every entry under `destination` (created with its parents); never
// replaces a file that is already there.
bool extract_zip(const std::vector<uint8_t>& bytes, const std::vector<ZipEntry>& entries,
                 const std::string& destination, std::string& error);
// Raw DEFLATE through zlib; true only when the stream ends with exactly
// `expected_size` bytes produced.
bool inflate_raw(const uint8_t* data, size_t size, uint32_t expected_size, std::vector<uint8_t>& out);

// The entry's bytes, inflated or stored, checked against its sizes and CRC.
bool zip_entry_data(const std::vector<uint8_t>& bytes, const ZipEntry& entry, std::vector<uint8_t>& out,
                    std::string& error);
