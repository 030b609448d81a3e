// Fuzz target: state.toml text read into the mods context and written back.
// What the writer produces must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mods/mod_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ModContext context;
    read_state_text(context, std::string(reinterpret_cast<const char*>(data), size));
    const std::string written = state_text(context);
    ModContext again;
    read_state_text(again, written);
    if (state_text(again) != written) __builtin_trap();
    return 0;
}
