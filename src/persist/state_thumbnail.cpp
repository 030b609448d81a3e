/*
 * Keeps a 128 x 112 nearest-neighbour copy of the latest frame in one static record, and saves or
 * loads thumbnails by running thumbnail_fields over a memory StateStream. Writing serializes into
 * a buffer of the exact file size and replaces the file in one rename; reading requires the file
 * to be exactly that size and to pass the tag and dimension checks before any pixel reaches the
 * caller.
 */
#include "persist/state_thumbnail.h"

#include <vector>

#include "persist/state_stream.h"
#include "persist/write_file_atomic.h"

namespace {

CurrentThumbnail current;

// The file's fields, listed once for writing and reading.
void thumbnail_fields(StateStream& s, uint32_t* pixels) {
    s.tag("STHB");
    uint32_t width = kThumbnailWidth, height = kThumbnailHeight;
    s.u32(width);
    s.u32(height);
    // Saving writes the constants, so this only fails a load whose header names another size; the
    // pixel loop then does nothing.
    if (width != uint32_t(kThumbnailWidth) || height != uint32_t(kThumbnailHeight)) s.fail();
    for (size_t i = 0; i < kThumbnailPixels; ++i) s.u32(pixels[i]);
}

}  // namespace

void sample_thumbnail(const uint32_t* picture, int width, int height, int pitch, uint32_t* out) {
    for (int i = 0; i < kThumbnailHeight; ++i) {
        // Example: a 256 x 224 picture gives source row 224 * i / 112 = 2i and source column 2j.
        const uint32_t* row = picture + size_t(height * i / kThumbnailHeight) * size_t(pitch);
        for (int j = 0; j < kThumbnailWidth; ++j) out[i * kThumbnailWidth + j] = row[width * j / kThumbnailWidth] | 0xFF000000u;
    }
}

const CurrentThumbnail& current_thumbnail() { return current; }

void refresh_current_thumbnail(const uint32_t* picture, int width, int height, int pitch) {
    if (!picture || width < 1 || height < 1 || pitch < width) return;
    sample_thumbnail(picture, width, height, pitch, current.pixels);
    current.present = true;
}

std::string thumbnail_path(const std::string& slot_path) { return slot_path + ".thumb"; }

bool write_thumbnail_file(const std::string& slot_path, const uint32_t* pixels) {
    std::vector<uint8_t> bytes(kThumbnailFileSize);
    std::vector<uint32_t> copy(pixels, pixels + kThumbnailPixels);
    StateStream writer = StateStream::memory_writer(bytes.data(), bytes.size());
    thumbnail_fields(writer, copy.data());
    return writer.ok() && replace_file_atomic(thumbnail_path(slot_path).c_str(), bytes.data(), bytes.size());
}

bool read_thumbnail_file(const std::string& slot_path, uint32_t* pixels) {
    FILE* file = fopen(thumbnail_path(slot_path).c_str(), "rb");
    if (!file) return false;
    // One byte more than the file size, so a longer file reads past it and is rejected.
    std::vector<uint8_t> bytes(kThumbnailFileSize + 1);
    const size_t got = fread(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    if (got != kThumbnailFileSize) return false;
    std::vector<uint32_t> loaded(kThumbnailPixels);
    StateStream reader = StateStream::memory_reader(bytes.data(), kThumbnailFileSize);
    thumbnail_fields(reader, loaded.data());
    if (!reader.ok()) return false;
    // Copied out only after the stream checks out, so a bad file leaves the caller's pixels
    // untouched.
    std::copy(loaded.begin(), loaded.end(), pixels);
    return true;
}
