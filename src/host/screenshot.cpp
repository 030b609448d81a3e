/*
 * Writes picture files and per-present statistics from rows of 32-bit pixels. present_captures
 * reads its environment settings on the first call. After that, each present may write a one-shot
 * PPM once the guest frame reaches a threshold. Inside an inclusive frame range it may also append
 * a CSV row with the frame's CRC-32 and mean brightness, and write one numbered PPM. All of this
 * state lives in one file-wide settings record, which present_captures_restart closes and clears.
 * write_bmp_screenshot stands apart: it writes a timestamped BMP with a 54-byte header from
 * caller-supplied bottom-up rows.
 */
#include "host/screenshot.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "host/env_setting.h"
#include "report/host_log.h"

namespace {

// The read flag makes the settings load lazily on first use. log_failed stops fopen from being
// retried on every present after one failure. counter numbers only the presents that pass the
// frame-range check; it feeds the CSV "present" column and the PPM file names.
struct CaptureSettings {
    bool read;
    const char* screenshot;       // one-shot PPM path
    uint32_t screenshot_frame;
    bool screenshot_done;
    std::string directory;        // per-present PPMs
    std::string log_path;
    uint32_t from, to;
    FILE* log;
    bool log_failed;
    uint32_t counter;
};

CaptureSettings captures;

// PRESENT_LOG wins for the log path. Failing that, a SCREENSHOT_DIR puts presents.csv inside that
// directory. With neither set, log_path stays empty and no log is written. The defaults start the
// one-shot at frame 1 and leave the range open from frame 0 upward.
void read_capture_settings() {
    captures.read = true;
    captures.screenshot = env_setting("SCREENSHOT");
    captures.screenshot_frame = env_number_setting("SCREENSHOT_FRAME", 1);
    const char* directory = env_setting("SCREENSHOT_DIR");
    const char* log_path = env_setting("PRESENT_LOG");
    captures.directory = directory ? directory : "";
    if (log_path)
        captures.log_path = log_path;
    else if (directory)
        captures.log_path = captures.directory + "/presents.csv";
    captures.from = env_number_setting("SCREENSHOT_FROM", 0);
    captures.to = env_number_setting("SCREENSHOT_TO", 2147483647u);
}

// Built on the first call and reused afterwards; entry n is the reflected CRC remainder of the
// single byte n.
const uint32_t* crc_table() {
    static uint32_t table[256];
    static bool built = false;
    if (!built) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        built = true;
    }
    return table;
}

// pitch is in bytes, so rows may carry padding. The offset is formed in size_t so a large pitch *
// y does not overflow int.
const uint32_t* row_of(const uint32_t* pixels, int pitch, int y) {
    return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(pitch) * size_t(y));
}

// Least significant byte first; for example, value 54 with 4 bytes appends 36 00 00 00 in
// hexadecimal.
void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

bool write_ppm(const char* path, const uint32_t* pixels, int width, int height, int pitch) {
    FILE* file = fopen(path, "wb");
    if (!file) {
        host_log("screenshot: cannot open %s", path);
        return false;
    }
    // The header is followed by raw RGB triplets taken from bits 16-23, 8-15 and 0-7; the top byte
    // of each pixel is dropped.
    fprintf(file, "P6\n%d %d\n255\n", width, height);
    std::vector<uint8_t> line(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = row_of(pixels, pitch, y);
        for (int x = 0; x < width; ++x) {
            line[size_t(x) * 3] = uint8_t(row[x] >> 16);
            line[size_t(x) * 3 + 1] = uint8_t(row[x] >> 8);
            line[size_t(x) * 3 + 2] = uint8_t(row[x]);
        }
        fwrite(line.data(), 1, line.size(), file);
    }
    // Only the close result decides success; the fwrite counts are not checked.
    return fclose(file) == 0;
}

uint32_t present_crc32(const uint32_t* pixels, int width, int height, int pitch) {
    const uint32_t* table = crc_table();
    uint32_t crc = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row_of(pixels, pitch, y));
        // Bytes are fed in memory order, exactly width * 4 per row, so pitch padding never affects
        // the checksum.
        for (size_t i = 0; i < size_t(width) * 4; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

double present_luma(const uint32_t* pixels, int width, int height, int pitch) {
    if (width <= 0 || height <= 0) return 0;
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = row_of(pixels, pitch, y);
        for (int x = 0; x < width; ++x) sum += ((row[x] >> 16) & 0xFF) + ((row[x] >> 8) & 0xFF) + (row[x] & 0xFF);
    }
    // An empty picture yields 0 above. For one pixel 0x00FF0000 the result is 255 / 3 / 1 = 85.
    return sum / 3.0 / (double(width) * double(height));
}

void present_captures(const uint32_t* pixels, int width, int height, int pitch, uint32_t guest_frame, double alpha) {
    if (!captures.read) read_capture_settings();
    // The one-shot screenshot ignores both the frame range and the directory and log settings. It
    // is marked done before writing, so a failed write is not retried.
    if (captures.screenshot && !captures.screenshot_done && guest_frame >= captures.screenshot_frame) {
        captures.screenshot_done = true;
        if (write_ppm(captures.screenshot, pixels, width, height, pitch))
            host_log("screenshot: wrote %s (%dx%d) at frame %u", captures.screenshot, width, height, guest_frame);
    }
    if (captures.directory.empty() && captures.log_path.empty()) return;
    // The range is inclusive at both ends.
    if (guest_frame < captures.from || guest_frame > captures.to) return;
    if (!captures.log_path.empty() && !captures.log && !captures.log_failed) {
        // Opened on the first in-range present with mode "w", which replaces any earlier log.
        captures.log = fopen(captures.log_path.c_str(), "w");
        if (captures.log)
            fputs("present,frame,alpha,crc32,luma\n", captures.log);
        else
            captures.log_failed = true;
    }
    if (captures.log) {
        fprintf(captures.log, "%u,%u,%.4f,%08x,%.3f\n", captures.counter, guest_frame, alpha,
                present_crc32(pixels, width, height, pitch), present_luma(pixels, width, height, pitch));
        // Flushed after each row so it reaches the file even if the log is never closed.
        fflush(captures.log);
    }
    if (!captures.directory.empty()) {
        char path[1100];
        // For example, counter 7 gives "<directory>/present_000007.ppm".
        snprintf(path, sizeof path, "%s/present_%06u.ppm", captures.directory.c_str(), captures.counter);
        write_ppm(path, pixels, width, height, pitch);
    }
    captures.counter++;
}

void present_captures_restart() {
    if (captures.log) fclose(captures.log);
    // Resetting the read flag too means the next present re-reads every setting and restarts the
    // counter at 0.
    captures = CaptureSettings{};
}

bool write_bmp_screenshot(const uint8_t* bgra_bottom_up, int width, int height, char* path, int path_size) {
    // The result is ignored, so an existing directory is fine. Names have one-second resolution,
    // so two shots in the same second share a path.
    mkdir("screenshots", 0777);
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    snprintf(path, size_t(path_size), "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d.bmp", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // 32-bit rows are always a multiple of four bytes, so BMP rows need no padding.
    const uint32_t image_bytes = uint32_t(width) * uint32_t(height) * 4;
    std::vector<uint8_t> header;
    header.push_back('B');
    header.push_back('M');
    // File size, reserved field, pixel offset 54, info-header size 40, width, positive height
    // (bottom-up rows), one plane, 32 bits per pixel, no compression, image size, then four zero
    // resolution and palette fields.
    put_le(header, 54 + image_bytes, 4);
    put_le(header, 0, 4);
    put_le(header, 54, 4);
    put_le(header, 40, 4);
    put_le(header, uint32_t(width), 4);
    put_le(header, uint32_t(height), 4);
    put_le(header, 1, 2);
    put_le(header, 32, 2);
    put_le(header, 0, 4);
    put_le(header, image_bytes, 4);
    for (int i = 0; i < 4; ++i) put_le(header, 0, 4);
    FILE* file = fopen(path, "wb");
    if (!file) {
        fprintf(stderr, "Screenshot: couldn't open '%s' for writing\n", path);
        return false;
    }
    bool written = fwrite(header.data(), 1, header.size(), file) == header.size();
    written = written && fwrite(bgra_bottom_up, 1, image_bytes, file) == image_bytes;
    // fclose runs even when a write failed, so the file is always closed before any removal.
    written = fclose(file) == 0 && written;
    if (!written) {
        // A truncated picture is worse than none; the flash must not claim success either.
        fprintf(stderr, "Screenshot: couldn't open '%s' for writing\n", path);
        remove(path);
        return false;
    }
    printf("Screenshot saved: %s\n", path);
    return true;
}
