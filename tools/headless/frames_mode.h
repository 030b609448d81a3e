#pragma once
// Headless frame runs: N guest frames with no window and no audio device.

// Runs `frames` guest frames of the ROM with no input; with `trace_path`
// writes one state-trace line per frame there. Prints frames per second at
// the end. Returns the process exit status.
int headless_run_frames(const char* rom_path, int frames, const char* trace_path);
