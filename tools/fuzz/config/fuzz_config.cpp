// config.ini and config.local.ini: the input is split at its first NUL byte
// into the two files, which then go through everything start-up and the
// hotkeys do with them: load, local overrides, the binding reloads, the
// migrations, the rewrite of program-owned keys and a second load of the
// rewritten file.
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "host/config.h"
#include "scratch_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchDirectory scratch("config");
    const ScratchDirectory::Inside inside(scratch);
    const uint8_t* split = size ? static_cast<const uint8_t*>(std::memchr(data, 0, size)) : nullptr;
    const size_t main_size = split ? size_t(split - data) : size;
    write_scratch_file("config.ini", data, main_size);
    if (split) write_scratch_file("config.local.ini", split + 1, size - main_size - 1);
    else unlink("config.local.ini");

    load_config("config.ini");
    load_local_config("config.local.ini");
    reload_keymap("config.ini");
    reload_gamepad_map("config.ini");
    run_config_migrations("config.ini");
    WriteConfigFile("config.ini");
    load_config("config.ini");
    return 0;
}
