#pragma once
// The system's open-file dialog and warning box. On Linux the dialog is
// zenity or kdialog when one is installed and a display is available;
// otherwise a player at a terminal is asked for the path there, and without
// a terminal there is none, which counts as a cancel.
#include <cstddef>
#include <string>
#include <vector>

struct FileDialogFilter {
    const char* label;      // "SNES ROMs (*.sfc;*.smc)"
    const char* patterns;   // "*.sfc;*.smc"
};

// Lets the player pick one existing file. False when cancelled or when no
// chooser can be shown; `out` is then empty.
bool open_file_dialog(const char* title, const FileDialogFilter* filters, int filter_count, char* out,
                      size_t size);

// A modal box with a warning icon; skipped when no display can show it.
void show_warning_box(const char* caption, const char* message);

// The dialog programs' arguments after the program path.
enum DialogProgram { kDialogZenity, kDialogKdialog };
std::vector<std::string> dialog_arguments(DialogProgram program, const char* title,
                                          const FileDialogFilter* filters, int filter_count);
