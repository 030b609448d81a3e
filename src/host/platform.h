#pragma once
// The few operating-system services start-up needs, in one place.
#include <cstddef>
#include <string>

// The last "/" or "\\" in `path`, or null.
const char* last_path_separator(const char* path);

// Lexical absolute form: joined to the working directory, "." and ".."
// components resolved, nothing looked up on disk. False when it does not fit.
bool platform_absolute_path(const char* path, char* out, size_t size);

// Full path of the running executable; false when it cannot be found.
bool platform_executable_path(char* out, size_t size);

// A desktop a window or a dialog can appear on: an X or Wayland display,
// and SDL not told to draw nowhere.
bool display_available();

// Shows a modal error box; skipped silently when no video driver can show one.
void platform_show_error_box(const char* title, const char* message);

// Full path of the program `name` on PATH, or "" when it is not installed.
std::string find_on_path(const char* name);

// True for an existing regular file (a directory also opens for reading).
bool is_regular_file(const std::string& path);
