/*
 * Writes 0x00RRGGBB pixel rows as uncompressed BMP data. write_header emits the 54-byte file and
 * info header, then each writer converts one source row at a time into a scratch buffer and writes
 * it, returning false at the first short write.
 */
#include "video/bmp_file.h"

#include <vector>

namespace {

// Little-endian store, the byte order of every BMP header field: 54 becomes 36 00 00 00.
void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

void put16(uint8_t* at, uint16_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

// Fields left unset stay zero, which means no compression and no palette, so the pixel data starts
// right after these 14 + 40 bytes.
bool write_header(FILE* file, int width, int height, int bits, uint32_t image_bytes) {
    uint8_t header[54] = {'B', 'M'};
    put32(header + 2, 54 + image_bytes);
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, uint32_t(width));
    put32(header + 22, uint32_t(height));   // negative: rows top first
    put16(header + 26, 1);
    put16(header + 28, uint16_t(bits));
    put32(header + 34, image_bytes);
    return fwrite(header, 1, sizeof header, file) == sizeof header;
}

const uint32_t* row_at(const uint32_t* pixels, int pitch, int y) {
    return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(pitch) * size_t(y));
}

}  // namespace

bool write_bmp32_top_down(FILE* file, const uint32_t* pixels, int width, int height, int pitch) {
    const uint32_t row_bytes = uint32_t(width) * 4;
    if (!write_header(file, width, -height, 32, row_bytes * uint32_t(height))) return false;
    std::vector<uint8_t> row(row_bytes);
    for (int y = 0; y < height; ++y) {
        const uint32_t* source = row_at(pixels, pitch, y);
        // The top byte is cleared, so the fourth byte of each pixel is always written as 0.
        for (int x = 0; x < width; ++x) put32(&row[size_t(x) * 4], source[x] & 0x00FFFFFF);
        if (fwrite(row.data(), 1, row.size(), file) != row.size()) return false;
    }
    return true;
}

bool write_bmp24_bottom_up(FILE* file, const uint32_t* pixels, int width, int height, int pitch) {
    // Rounds width * 3 up to a multiple of 4: width 5 gives 15, padded to 16. The pad byte stays 0
    // because only the first width * 3 bytes of the row are ever overwritten.
    const uint32_t row_bytes = (uint32_t(width) * 3 + 3) & ~3u;
    if (!write_header(file, width, height, 24, row_bytes * uint32_t(height))) return false;
    std::vector<uint8_t> row(row_bytes, 0);
    for (int y = height - 1; y >= 0; --y) {
        const uint32_t* source = row_at(pixels, pitch, y);
        for (int x = 0; x < width; ++x) {
            row[size_t(x) * 3] = uint8_t(source[x]);
            row[size_t(x) * 3 + 1] = uint8_t(source[x] >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(source[x] >> 16);
        }
        if (fwrite(row.data(), 1, row.size(), file) != row.size()) return false;
    }
    return true;
}

bool save_bmp32_top_down(const char* path, const uint32_t* pixels, int width, int height, int pitch) {
    FILE* file = fopen(path, "wb");
    if (!file) return false;
    const bool written = write_bmp32_top_down(file, pixels, width, height, pitch);
    // fclose runs even after a failed write, and a failure while closing also yields false.
    return fclose(file) == 0 && written;
}
