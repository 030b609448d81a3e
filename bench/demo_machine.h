/*
 * Reads the demo cartridge from the build directory, sets up the main machine with it, then points
 * the PPU's output at the caller's buffer before running 120 guest frames; on a failed load the
 * benchmark is skipped and false returned.
 */
#pragma once
// The demo machine for benchmarks: past its set-up, into the scrolling scene,
// drawing into `picture` with the renderer `flags`.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest/scheduler.h"
#include "machine/machine.h"
#include "video/ppu.h"
#include "video/render_frame.h"
#include "video/widescreen.h"

inline bool start_demo(benchmark::State& state, int flags, std::vector<uint32_t>& picture) {
    const std::string path = std::string(CORVANE_BUILD_DIR) + "/demo.sfc";
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing or unreadable file yields an empty vector, handled like a rejected ROM.
    if (rom.empty() || !machine_setup(rom.data(), rom.size())) {
        state.SkipWithError(("cannot load " + path).c_str());
        return false;
    }
    Ppu& ppu = *main_machine->ppu;
    set_margins(ppu, 0);
    // With margins at zero, 224 rows of output_row_width pixels; the pitch passed next is in
    // bytes, four per pixel.
    picture.assign(size_t(224) * output_row_width(ppu), 0);
    begin_output(ppu, picture.data(), output_row_width(ppu) * 4, flags);
    for (int i = 0; i < 120; ++i) run_guest_frame(0);
    return true;
}
