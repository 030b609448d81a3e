#pragma once
// The launcher window shown before the game: the ROM, a picture preset and a
// few display and audio settings, then Play or Quit.
#include <cstddef>

struct Settings;
struct TitleDescriptor;

enum LauncherAction {
    kLauncherPlay = 0,          // a ROM path was returned
    kLauncherQuit = 1,
    kLauncherNoWindow = 2,      // no OpenGL window: start-up goes on without the launcher
    kLauncherRebuild = 3,       // rebuild with compiled bodies for the returned ROM, then start again
};

// Runs the launcher until the player plays, rebuilds or quits. On Play (and
// Rebuild) the changed
// choices are written into `config_path` in place, the ROM path into rom.cfg
// and the choices into `settings`; quitting leaves everything as it was.
// `rom_hint` is the suggested ROM (may be null); the chosen one goes to
// `rom_out`.
LauncherAction run_launcher(const char* window_title, Settings& settings, const char* config_path,
                            const TitleDescriptor& title, const char* rom_hint, char* rom_out, size_t size);
