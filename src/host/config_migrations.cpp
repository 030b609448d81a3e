#include "host/config.h"
#include "report/host_log.h"

// The parser sets the flags when it reads a former default; the file is then
// rewritten so the old value does not come back.
void run_config_migrations(const char* path) {
    if (volume_keys_migrated) {
        host_log("config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)");
        WriteConfigFile(path);
    }
    if (deadzone_migrated) {
        host_log("config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting config.ini)",
                 3277);
        WriteConfigFile(path);
    }
}
