// keybinds.ini text: parsed on top of the defaults; writing the result and
// parsing that again must give the same layout.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/keybinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Keybinds parsed;
    keybinds_set_defaults(parsed);
    parse_keybinds(text.c_str(), parsed);

    Keybinds again;
    keybinds_set_defaults(again);
    parse_keybinds(keybinds_text(parsed).c_str(), again);
    if (std::memcmp(&parsed, &again, sizeof parsed) != 0) std::abort();
    return 0;
}
