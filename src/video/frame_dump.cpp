/*
 * Writes pictures and memory images of guest frames to disk for offline comparison, in two
 * independent ways. The snapshot side reads its environment settings lazily on the first
 * frame_snapshot call and keeps its progress in the file-static `snapshots`. It writes BMPs either
 * to one fixed path or as numbered files on a start/end/step schedule. The frame dump side is
 * armed by framedump_start, which fills `dump` and installs framedump_wram as main_cpu's frame
 * hook. That hook writes work RAM per guest frame, and framedump_present adds pictures and,
 * optionally, VRAM, CGRAM and register images. framedump_stop and frame_snapshot_restart return
 * each side to its zeroed state.
 */
#include "video/frame_dump.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "guest/scheduler.h"
#include "video/bmp_file.h"
#include "video/ppu.h"

namespace {

// Longer directory names make framedump_start refuse to dump at all.
constexpr size_t kMaxDumpDirectory = 511;
// framedump_present skips frames whose width or height falls outside 1 to this value.
constexpr int kMaxDumpSide = 16384;

// `read` makes the environment be read once; `next` advances by `step` after each numbered file,
// so it is the next frame number still owed a picture.
struct SnapshotSettings {
    bool read;
    const char* path;            // CORVANE_FRAME_BMP
    bool one_shot;               // CORVANE_FRAME_BMP_FRAME given
    long one_shot_frame;
    bool one_shot_done;
    uint32_t calls;
    const char* directory;       // CORVANE_FRAME_BMP_DIR
    long long next, end, step;
};

SnapshotSettings snapshots;

struct FrameDump {
    bool on;
    std::string directory;
    bool pixels, video;
    uint32_t first, last;
};

FrameDump dump;

// Unset, empty or non-numeric values give `fallback`; a number followed by other text keeps its
// leading number, so "12abc" gives 12.
long long env_integer(const char* name, long long fallback) {
    const char* value = getenv(name);
    if (!value || !*value) return fallback;
    char* end = nullptr;
    const long long parsed = strtoll(value, &end, 10);
    return end == value ? fallback : parsed;
}

void read_snapshot_settings() {
    snapshots.read = true;
    snapshots.path = getenv("CORVANE_FRAME_BMP");
    if (snapshots.path && !*snapshots.path) snapshots.path = nullptr;
    // The default of -1, like any negative value, turns the one-shot mode off.
    const long long one_shot = env_integer("CORVANE_FRAME_BMP_FRAME", -1);
    snapshots.one_shot = one_shot >= 0;
    snapshots.one_shot_frame = long(one_shot);
    snapshots.directory = getenv("CORVANE_FRAME_BMP_DIR");
    if (snapshots.directory && !*snapshots.directory) snapshots.directory = nullptr;
    snapshots.next = env_integer("CORVANE_FRAME_BMP_START", 0);
    snapshots.end = env_integer("CORVANE_FRAME_BMP_END", 2147483647);
    snapshots.step = env_integer("CORVANE_FRAME_BMP_STEP", 60);
    // A step below 1 would never advance `next` and would loop forever in frame_snapshot, so it
    // falls back to 60.
    if (snapshots.step < 1) snapshots.step = 60;
}

// C integer syntax: decimal, 0x hexadecimal, leading-0 octal.
uint32_t env_c_integer(const char* name, uint32_t fallback) {
    const char* value = getenv(name);
    if (!value || !*value) return fallback;
    char* end = nullptr;
    const unsigned long parsed = strtoul(value, &end, 0);
    return end == value ? fallback : uint32_t(parsed);
}

// Only the exact string "1" enables an option; "true" or "yes" leave it off.
bool env_is_one(const char* name) {
    const char* value = getenv(name);
    return value && strcmp(value, "1") == 0;
}

// Frame 42 with ".bmp" gives "<dir>/frame_000042.bmp"; numbers above six digits widen the name
// rather than being cut.
std::string numbered(const std::string& directory, uint32_t frame, const char* suffix) {
    char name[48];
    snprintf(name, sizeof name, "/frame_%06u%s", frame, suffix);
    return directory + name;
}

bool write_bytes(const std::string& path, const void* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    // fclose runs even after a short write, so the file is always closed; the result is true only
    // if both succeeded.
    const bool written = fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && written;
}

void write_video_memories(uint32_t frame, const Ppu& ppu) {
    uint8_t vram[65536];
    // Each 16-bit word is stored low byte first, so the file layout does not depend on the host's
    // byte order.
    for (size_t i = 0; i < 32768; ++i) {
        vram[i * 2] = uint8_t(ppu.vram[i]);
        vram[i * 2 + 1] = uint8_t(ppu.vram[i] >> 8);
    }
    write_bytes(numbered(dump.directory, frame, "_vram.bin"), vram, sizeof vram);
    uint8_t cgram[512];
    for (size_t i = 0; i < 256; ++i) {
        cgram[i * 2] = uint8_t(ppu.cgram[i]);
        cgram[i * 2 + 1] = uint8_t(ppu.cgram[i] >> 8);
    }
    write_bytes(numbered(dump.directory, frame, "_cgram.bin"), cgram, sizeof cgram);
    const PpuRegisters& r = ppu.regs;
    char json[768];
    // The three window-select bytes are packed into one number, W12SEL lowest: {0x03, 0x00, 0x20}
    // prints as 0x200003, that is 2097155.
    const int length = snprintf(
        json, sizeof json,
        "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,%u],"
        "\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
        "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}\n",
        frame, r.bgmode, r.bg_tile_adr, r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3], r.hscroll[0], r.hscroll[1],
        r.hscroll[2], r.hscroll[3], r.vscroll[0], r.vscroll[1], r.vscroll[2], r.vscroll[3], r.tm, r.ts, r.tmw, r.tsw,
        r.cgadsub, r.cgwsel, r.fixed_color, unsigned(r.windowsel[0] | r.windowsel[1] << 8 | r.windowsel[2] << 16),
        r.window[0], r.window[1], r.window[2], r.window[3]);
    write_bytes(numbered(dump.directory, frame, "_ppu.json"), json, size_t(length));
}

}  // namespace

void frame_snapshot(const uint32_t* pixels, int width, int height, int pitch, uint32_t guest_frame) {
    if (!snapshots.read) read_snapshot_settings();
    if (snapshots.path) {
        snapshots.calls++;
        if (snapshots.one_shot) {
            // Using >= rather than == means a target frame that was skipped still fires at the
            // first later frame.
            if (!snapshots.one_shot_done && guest_frame >= uint32_t(snapshots.one_shot_frame)) {
                snapshots.one_shot_done = true;
                save_bmp32_top_down(snapshots.path, pixels, width, height, pitch);
            }
        } else if (snapshots.calls % 60 == 0) {
            save_bmp32_top_down(snapshots.path, pixels, width, height, pitch);
        }
    }
    if (!snapshots.directory) return;
    // After a jump the same picture is written under every number passed over.
    while (snapshots.next <= snapshots.end && (long long)guest_frame >= snapshots.next) {
        char name[32];
        snprintf(name, sizeof name, "/frame_%06lld.bmp", snapshots.next);
        save_bmp32_top_down((std::string(snapshots.directory) + name).c_str(), pixels, width, height, pitch);
        // With next 60 and step 60, a jump to guest frame 185 writes numbers 60, 120 and 180 and
        // leaves next at 240.
        snapshots.next += snapshots.step;
    }
}

// Clearing `read` makes the next frame_snapshot read the environment again from scratch.
void frame_snapshot_restart() { snapshots = SnapshotSettings{}; }

bool framedump_start(const char* dir) {
    // A shortened name would write somewhere the user never asked for.
    if (strlen(dir) > kMaxDumpDirectory) {
        fprintf(stderr, "framedump: directory name longer than %zu characters; not dumping\n", kMaxDumpDirectory);
        return false;
    }
    // On refusal above, `dump` is left untouched, so an earlier dump keeps running.
    dump.on = true;
    dump.directory = dir;
    dump.pixels = env_is_one("CORVANE_FRAMEDUMP_PIXELS");
    dump.video = env_is_one("CORVANE_FRAMEDUMP_VIDEO");
    dump.first = env_c_integer("CORVANE_FRAMEDUMP_START", 0);
    dump.last = env_c_integer("CORVANE_FRAMEDUMP_END", 4294967295u);
    // The result is not checked, so an existing directory is simply reused.
    mkdir(dir, 0777);
    // This hook is what makes framedump_wram run after each guest frame.
    main_cpu.frame_hook = framedump_wram;
    fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", dir, dump.first, dump.last);
    return true;
}

bool framedump_active() { return dump.on; }

void framedump_wram(uint32_t frame, uint8_t* wram) {
    // The frame range is inclusive at both ends.
    if (!dump.on || frame < dump.first || frame > dump.last) return;
    char json[160];
    const int length = snprintf(json, sizeof json,
                                "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame,
                                kWramSize, unsigned(crc32(0L, wram, kWramSize)));
    write_bytes(numbered(dump.directory, frame, ".json"), json, size_t(length));
    write_bytes(numbered(dump.directory, frame, "_wram.bin"), wram, kWramSize);
}

void framedump_present(uint32_t frame, const uint32_t* pixels, int pitch, int width, int height) {
    if (!dump.on || !dump.pixels || frame < dump.first || frame > dump.last) return;
    // Rows shorter than width * 4 bytes could not hold a row of 32-bit pixels, so such frames are
    // skipped.
    if (width < 1 || width > kMaxDumpSide || height < 1 || height > kMaxDumpSide || pitch < width * 4) return;
    save_bmp32_top_down(numbered(dump.directory, frame, ".bmp").c_str(), pixels, width, height, pitch);
    // Video memories are written only when CORVANE_FRAMEDUMP_VIDEO is also "1" and a machine with
    // a PPU exists.
    if (dump.video && main_machine && main_machine->ppu) write_video_memories(frame, *main_machine->ppu);
}

void framedump_stop() {
    // The hook is cleared only if it is still ours, so a hook installed by someone else survives.
    if (main_cpu.frame_hook == framedump_wram) main_cpu.frame_hook = nullptr;
    dump = FrameDump{};
}
