/*
 * Reads a ZIP archive whole into memory: a regular file, size-capped, and refused if it grows
 * while being read. It then finds the end record by scanning backward and walks the central
 * directory. Before anything is written, each entry's path, type, method, sizes and uniqueness are
 * checked. extract_zip then takes those entries in order, finds each payload through its local
 * header, inflates or copies it, checks its CRC, and writes it as a new file under the
 * destination. extract_zip does not recheck names, so it needs entries that read_zip_directory
 * returned successfully.
 */
#include "mods/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "mods/mod_text.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kEntrySignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint64_t kEndRecordSize = 22;
// The end record may be followed by an archive comment of up to 65535 bytes, so the backward
// search covers that many bytes plus the record itself.
constexpr uint64_t kEndSearchSpan = kEndRecordSize + 65535;
constexpr uint64_t kEntryRecordSize = 46;
constexpr uint64_t kLocalRecordSize = 30;
constexpr unsigned kHostUnix = 3;

// Little-endian reads with no bounds check; callers must ensure that `at` through at+1 (or at+3)
// lie inside `b`.
uint16_t u16(const std::vector<uint8_t>& b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t u32(const std::vector<uint8_t>& b, uint64_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// 1..512 bytes, relative, no drive letter, no empty, "." or ".." component, no NUL.
bool safe_archive_path(const std::string& name) {
    // Rejects names that are absolute with either separator, and names longer than
    // kArchiveNameMax.
    if (name.empty() || name.size() > kArchiveNameMax || name[0] == '/' || name[0] == '\\') return false;
    // Rejects names with a drive prefix such as "C:x".
    if (name.size() >= 2 && std::isalpha(uint8_t(name[0])) && name[1] == ':') return false;
    if (name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    // The loop runs while start <= size, so a trailing '/' yields one more empty component and is
    // rejected. "a//b" and "a/../b" fail the same way.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string_view part(name.data() + start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    return true;
}

std::string system_text(int code) { return std::generic_category().message(code); }

bool write_new_file(const std::string& path, const uint8_t* data, size_t size) {
    // O_EXCL and O_NOFOLLOW: an entry never replaces or writes through
    // anything already on disk.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    // write may store only part of the buffer, so the loop advances and retries; a call
    // interrupted by a signal (EINTR) is repeated.
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        data += written;
        size -= size_t(written);
    }
    // A failing close also counts as failure, because some write errors are reported only there.
    return close(fd) == 0 && ok;
}

}  // namespace

bool read_archive(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return fail(error, "cannot open " + path);
    struct stat info;
    // fstat on the opened descriptor checks the file actually opened. Directories, pipes and
    // devices are refused.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        return fail(error, "cannot read " + path);
    }
    if (info.st_size < 0 || uint64_t(info.st_size) > kArchiveMaxBytes) {
        std::fclose(file);
        return fail(error, "archive is too large");
    }
    bytes.resize(size_t(info.st_size));
    // An empty file skips fread; for any other file, a short read fails.
    const bool read = bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // A file that grew while being read is not the file that was measured.
    const bool at_end = read && std::fgetc(file) == EOF;
    std::fclose(file);
    if (!read || !at_end) return fail(error, "cannot read " + path);
    return true;
}

bool read_zip_directory(const std::vector<uint8_t>& bytes, std::vector<ZipEntry>& entries, std::string& error) {
    entries.clear();
    const uint64_t size = bytes.size();
    // Fewer than 22 bytes cannot hold an end record.
    if (size <= 21) return fail(error, "not a ZIP archive");
    // The search starts at the last position where a record fits and moves back one byte at a
    // time. For a 100-byte file it starts at 78, and lowest is 0.
    uint64_t end = size - kEndRecordSize;
    const uint64_t lowest = size > kEndSearchSpan ? size - kEndSearchSpan : 0;
    while (u32(bytes, end) != kEndSignature) {
        if (end == lowest) return fail(error, "ZIP end record is missing");
        end--;
    }
    // End record fields: entry count at offset 10, directory size at 12, directory offset at 16.
    const uint32_t total = u16(bytes, end + 10);
    const uint64_t directory_size = u32(bytes, end + 12);
    const uint64_t directory_offset = u32(bytes, end + 16);
    // A ZIP64 locator sits 20 bytes before the end record. All-ones field values mean the real
    // values live in ZIP64 records, which are not read here.
    const bool zip64_locator = end >= 20 && u32(bytes, end - 20) == kZip64LocatorSignature;
    if (zip64_locator || total == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF)
        return fail(error, "ZIP64 archives are not supported");
    // Both values are 32-bit, so their 64-bit sum cannot overflow.
    if (total > kArchiveMaxEntries || directory_offset + directory_size > size)
        return fail(error, "ZIP central directory is invalid");

    std::set<std::string> names;
    uint64_t expanded = 0;
    uint64_t at = directory_offset;
    for (uint32_t i = 0; i < total; i++) {
        // Each fixed 46-byte record is bounds-checked before its fields are read; `next` then
        // covers the variable-length name, extra and comment fields.
        if (at + kEntryRecordSize > size || u32(bytes, at) != kEntrySignature)
            return fail(error, "ZIP entry record is invalid");
        const uint16_t made_by = u16(bytes, at + 4);
        const uint16_t flags = u16(bytes, at + 8);
        ZipEntry entry;
        entry.method = u16(bytes, at + 10);
        entry.crc32 = u32(bytes, at + 16);
        entry.compressed_size = u32(bytes, at + 20);
        entry.uncompressed_size = u32(bytes, at + 24);
        const uint64_t name_length = u16(bytes, at + 28);
        const uint64_t extra_length = u16(bytes, at + 30);
        const uint64_t comment_length = u16(bytes, at + 32);
        const uint32_t external_attributes = u32(bytes, at + 38);
        entry.local_header_offset = u32(bytes, at + 42);
        // Bit 0 of the general-purpose flags marks encryption.
        if (flags & 1) return fail(error, "encrypted ZIP entries are not supported");
        if (entry.method != 0 && entry.method != 8) return fail(error, "ZIP compression method is not supported");
        if (entry.compressed_size == 0xFFFFFFFF || entry.uncompressed_size == 0xFFFFFFFF ||
            entry.local_header_offset == 0xFFFFFFFF)
            return fail(error, "ZIP64 archives are not supported");
        const uint64_t next = at + kEntryRecordSize + name_length + extra_length + comment_length;
        if (next > size) return fail(error, "ZIP entry name is truncated");

        // The name comes from the central directory only; the local header's copy is never
        // compared with it.
        std::string name(reinterpret_cast<const char*>(bytes.data() + at + kEntryRecordSize), name_length);
        for (char& c : name)
            if (c == '\\') c = '/';
        // The trailing '/' is stripped before the duplicate check, so "dir/" and "dir" count as
        // the same name. "dir//" keeps one '/' and then fails the path check.
        entry.is_directory = !name.empty() && name.back() == '/';
        if (entry.is_directory) name.pop_back();
        if (!safe_archive_path(name)) return fail(error, "unsafe ZIP path: " + name);
        // Unix-made archives keep the file mode in the high 16 bits of the external attributes,
        // which rejects symlinks and devices. Entries from other hosts are not checked for type.
        const unsigned file_type = (external_attributes >> 16) & S_IFMT;
        if ((made_by >> 8) == kHostUnix && file_type != 0 && file_type != S_IFREG && file_type != S_IFDIR)
            return fail(error, "ZIP entry is not a plain file or directory: " + name);
        if (!names.insert(name).second) return fail(error, "duplicate ZIP entry: " + name);
        entry.name = std::move(name);

        // This caps the sum of declared sizes. zip_entry_data later requires each entry to inflate
        // to exactly its declared size, so the cap also bounds the real output.
        expanded += entry.uncompressed_size;
        if (expanded > kArchiveMaxBytes) return fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(entry));
        at = next;
    }
    return true;
}

bool inflate_raw(const uint8_t* data, size_t size, uint32_t expected_size, std::vector<uint8_t>& out) {
    // The output grows as the stream produces it, up to one byte beyond the
    // expected size (which shows a stream that runs long): a declared size
    // costs no memory until the data is really there.
    const size_t limit = size_t(expected_size) + 1;
    // Starting size is the smaller of the limit and max(64 KiB, 4 × input). For an expected
    // 1,000,000 bytes from 10,000, that is 65536, doubled as needed up to 1,000,001.
    out.resize(std::min(limit, std::max<size_t>(size_t(1) << 16, size * 4)));
    z_stream stream = {};
    // Negative window bits select raw DEFLATE with no zlib header or trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    int status = Z_OK;
    while (status == Z_OK) {
        // The buffer grows only when it is full. Once it is full at the limit, the loop stops with
        // status still Z_OK, and the function returns false.
        if (stream.total_out == out.size()) {
            if (out.size() == limit) break;
            out.resize(std::min(limit, out.size() * 2));
        }
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = uInt(out.size() - stream.total_out);
        status = inflate(&stream, Z_NO_FLUSH);
    }
    const uint64_t produced = stream.total_out;
    inflateEnd(&stream);
    out.resize(size_t(produced));
    // Success needs both a properly ended stream and the exact declared byte count.
    return status == Z_STREAM_END && produced == expected_size;
}

bool zip_entry_data(const std::vector<uint8_t>& bytes, const ZipEntry& entry, std::vector<uint8_t>& out,
                    std::string& error) {
    const uint64_t at = entry.local_header_offset;
    if (at + kLocalRecordSize > bytes.size() || u32(bytes, at) != kLocalSignature)
        return fail(error, "ZIP local entry is invalid");
    // The local header has its own name and extra lengths (offsets 26 and 28), which can differ
    // from the central directory's, so the payload starts after them.
    const uint64_t data_start = at + kLocalRecordSize + u16(bytes, at + 26) + u16(bytes, at + 28);
    // The payload length comes from the central directory entry; the local header's sizes are
    // ignored.
    if (data_start + entry.compressed_size > bytes.size()) return fail(error, "ZIP entry payload is invalid");
    const uint8_t* data = bytes.data() + data_start;
    if (entry.method == 8) {
        if (!inflate_raw(data, entry.compressed_size, entry.uncompressed_size, out))
            return fail(error, "cannot inflate ZIP entry: " + entry.name);
    } else {
        // A stored entry is copied as is, so its two sizes must match.
        if (entry.compressed_size != entry.uncompressed_size)
            return fail(error, "stored ZIP entry has inconsistent size");
        out.assign(data, data + entry.compressed_size);
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    // Sizes are capped by kArchiveMaxBytes, so the uInt length holds the whole entry.
    crc = crc32(crc, out.data(), uInt(out.size()));
    if (uint32_t(crc) != entry.crc32) return fail(error, "ZIP entry checksum failed: " + entry.name);
    return true;
}

bool extract_zip(const std::vector<uint8_t>& bytes, const std::vector<ZipEntry>& entries,
                 const std::string& destination, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code code;
    // An existing destination directory is accepted.
    fs::create_directories(destination, code);
    if (code) return fail(error, "cannot create staging directory: " + system_text(code.value()));
    // One buffer is reused for every entry's payload.
    std::vector<uint8_t> data;
    for (const ZipEntry& entry : entries) {
        const fs::path output = fs::path(destination) / entry.name;
        if (entry.is_directory) {
            fs::create_directories(output, code);
            if (code) return fail(error, "cannot create archive directory: " + system_text(code.value()));
            continue;
        }
        // On the first error, extraction stops and files already written stay on disk.
        if (!zip_entry_data(bytes, entry, data, error)) return false;
        fs::create_directories(output.parent_path(), code);
        if (code) return fail(error, "cannot create archive parent directory: " + system_text(code.value()));
        // Because the file is opened with O_EXCL, a file already at the output path ends the whole
        // extraction with an error.
        if (!write_new_file(output.string(), data.data(), data.size()))
            return fail(error, "cannot extract archive entry: " + entry.name);
    }
    return true;
}
