/*
 * Loads a ROM file whole into memory, sets up the machine with it, then runs the requested number
 * of guest frames with no input while timing them on the steady clock. When a trace path is given,
 * each frame appends one state-trace line for main_cpu, numbered from 1. Any failure before the
 * loop returns exit status 1 before a frame runs. Success prints the frame rate and returns 0, and
 * a zero elapsed time prints a rate of 0 rather than dividing by it.
 */
#include "frames_mode.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "guest/scheduler.h"
#include "guest/state_trace.h"

int headless_run_frames(const char* rom_path, int frames, const char* trace_path) {
    std::ifstream in(rom_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "corvane-headless: cannot read %s\n", rom_path);
        return 1;
    }
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!machine_setup(rom.data(), rom.size())) {
        std::fprintf(stderr, "corvane-headless: the cartridge refused %s\n", rom_path);
        return 1;
    }
    FILE* trace = nullptr;
    if (trace_path && *trace_path) {
        trace = std::fopen(trace_path, "w");
        if (!trace) {
            std::fprintf(stderr, "corvane-headless: cannot write %s\n", trace_path);
            return 1;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 1; frame <= frames; frame++) {
        run_guest_frame(0);
        if (trace) write_state_trace_line(trace, uint32_t(frame), main_cpu);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (trace) std::fclose(trace);
    std::printf("%d frames in %.3f s: %.1f frames per second\n", frames, seconds,
                seconds > 0 ? frames / seconds : 0.0);
    return 0;
}
