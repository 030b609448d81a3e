/*
 * Writes per-frame trace output in two forms: a CSV line of the work-RAM CRC-32 and the CPU
 * registers to a file the caller passes in, and a JSON-lines diff of the first 0x2000 work-RAM
 * bytes to a file this code opens itself. The diff keeps the previous frame's bytes in a
 * function-local static, so it expects one call per frame, in order.
 */
#include "guest/state_trace.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "guest/guest_cpu.h"
#include "machine/machine.h"

void write_state_trace_line(FILE* file, uint32_t frame, const GuestCpu& cpu) {
    // With no work RAM attached, the CRC column prints as 00000000.
    const uint32_t crc = cpu.wram ? uint32_t(crc32(0L, cpu.wram, kWramSize)) : 0;
    std::fprintf(file, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", frame, crc, cpu.a, cpu.x, cpu.y, cpu.s,
                 cpu.d, cpu.db, cpu.pb, guest_cpu_pack_p(cpu));
}

namespace {

struct WramTrace {
    bool opened = false;
    FILE* file = nullptr;
    uint32_t frames = 0;
    uint8_t copy[0x2000];
};

}  // namespace

void wram_trace_frame(const uint8_t* wram) {
    static WramTrace trace;
    // The environment is read only on the first call. A missing or empty path leaves file null,
    // and every later call returns at once.
    if (!trace.opened) {
        trace.opened = true;
        const char* path = std::getenv("CORVANE_WRAM_TRACE_FILE");
        if (path && *path) trace.file = std::fopen(path, "a");
    }
    if (!trace.file || !wram) return;
    const uint32_t frame = ++trace.frames;
    for (uint32_t i = 0; i < 0x2000; i++) {
        // Frame 1 has no previous copy, so every byte is written, with old shown as 0x00.
        if (frame == 1) {
            std::fprintf(trace.file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x00\",\"val\":\"0x%02x\"}\n", frame, i,
                         wram[i]);
        } else if (wram[i] != trace.copy[i]) {
            std::fprintf(trace.file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", frame,
                         i, trace.copy[i], wram[i]);
        }
    }
    std::memcpy(trace.copy, wram, sizeof trace.copy);
    if (frame % 30 == 0) std::fflush(trace.file);
}
