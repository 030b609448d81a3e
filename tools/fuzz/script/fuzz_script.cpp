// Input scripts (--script): the file is parsed and then run for a few
// hundred guest frames against a work RAM of its own, so that every entry
// the parser accepted also executes: pokes, conditions, waits, presses.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "guest/scheduler.h"
#include "host/console_control.h"
#include "host/script_runner.h"
#include "scratch_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchDirectory scratch("script");
    const ScratchDirectory::Inside inside(scratch);
    write_scratch_file("script.txt", data, size);

    std::memset(main_wram, 0, kWramSize);
    host_flags = HostFlags{};
    host_frame = 0;
    if (!load_script("script.txt")) std::abort();
    for (int frame = 0; frame < 300 && !script_finished(); frame++) {
        script_frame();
        host_frame++;
        // Let conditions on the first bytes come true now and then.
        main_wram[frame & 0xFF] = uint8_t(frame);
    }
    return 0;
}
