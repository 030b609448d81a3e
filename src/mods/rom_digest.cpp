/*
 * Reads a ROM image whole, drops a 512-byte copier header when the file size shows one, and
 * digests what remains. normalized_rom_sha256 yields only the SHA-256 in lower-case hex.
 * mods_identity_from_rom yields the same SHA-256 plus a CRC-32 formatted into a title id. Both use
 * read_image and copier_header_skip, so both digests cover exactly the same bytes. The file also
 * defines the global g_mod_rom_catalog.
 */
#include "mods/rom_digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>

#include "persist/read_whole_stream.h"

ModRomCatalog g_mod_rom_catalog;

namespace {

bool read_image(const std::string& path, std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    const bool read = read_whole_stream(file, bytes);
    std::fclose(file);
    return read;
}

// For example, 1049088 bytes (32 × 32768 + 512) skips 512, while 1048576 bytes skips nothing.
size_t copier_header_skip(size_t size) { return size > 511 && size % 32768 == 512 ? 512 : 0; }

std::string sha256_hex(const uint8_t* data, size_t size) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; i++) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

}  // namespace

bool normalized_rom_sha256(const std::string& path, std::string& sha256, std::string& error) {
    std::string bytes;
    if (!read_image(path, bytes)) {
        error = "Cannot read ROM";
        return false;
    }
    const size_t skip = copier_header_skip(bytes.size());
    sha256 = sha256_hex(reinterpret_cast<const uint8_t*>(bytes.data()) + skip, bytes.size() - skip);
    return true;
}

bool mods_identity_from_rom(const std::string& path, std::string& game_id, std::string& sha256, std::string& error) {
    std::string bytes;
    if (!read_image(path, bytes)) {
        error = "Cannot read ROM";
        return false;
    }
    const size_t skip = copier_header_skip(bytes.size());
    const uint8_t* image = reinterpret_cast<const uint8_t*>(bytes.data()) + skip;
    const size_t size = bytes.size() - skip;
    sha256 = sha256_hex(image, size);
    // crc32(0L, Z_NULL, 0) supplies zlib's initial CRC value, and crc32_z takes a size_t length
    // for the whole image.
    uLong crc = crc32_z(crc32(0L, Z_NULL, 0), image, size);
    char id[32];
    // %08X pads to eight upper-case digits, so CRC 0x1A2B3C gives "corvane-001A2B3C"; those 16
    // characters and the NUL fit in the 32-byte buffer.
    std::snprintf(id, sizeof id, "corvane-%08X", unsigned(crc));
    game_id = id;
    return true;
}
