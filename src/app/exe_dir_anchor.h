#pragma once
// Anchors the working directory next to the executable so config.ini and the
// save files live beside it.

// 1 anchored, 0 declined.
int anchor_to_executable_dir();

// The same for an explicit executable path.
int anchor_to_directory_of(const char* executable_path);
