#pragma once
// Slot thumbnails: 128 x 112 pictures of the moment a state was saved, kept
// beside the slot file as "<slot file>.thumb" ("STHB", width, height, then
// 0xFFRRGGBB pixels, rows top to bottom; 57,356 bytes).
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kThumbnailWidth = 128;
constexpr int kThumbnailHeight = 112;
constexpr size_t kThumbnailPixels = size_t(kThumbnailWidth) * kThumbnailHeight;
constexpr size_t kThumbnailFileSize = 12 + 4 * kThumbnailPixels;

// Nearest-neighbour sample of a `width` x `height` picture whose rows are
// `pitch` pixels apart: column j from source column width * j / 128, row i
// from source row height * i / 112, alpha forced to 0xFF.
void sample_thumbnail(const uint32_t* picture, int width, int height, int pitch, uint32_t* out);

// The picture of the latest guest frame, refreshed after every frame.
struct CurrentThumbnail {
    uint32_t pixels[kThumbnailPixels];
    bool present;
};
const CurrentThumbnail& current_thumbnail();
void refresh_current_thumbnail(const uint32_t* picture, int width, int height, int pitch);

std::string thumbnail_path(const std::string& slot_path);
// Published atomically; false when it could not be written.
bool write_thumbnail_file(const std::string& slot_path, const uint32_t* pixels);
// False unless the file has the exact header and every pixel.
bool read_thumbnail_file(const std::string& slot_path, uint32_t* pixels);
