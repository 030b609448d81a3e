#pragma once
// Starting a new copy of the program: the in-game launcher's restart and the
// launcher's deferred-rebuild relaunch.
#include <string>
#include <vector>

// Starts `argv[0]` (a path, not looked up on PATH) with the given arguments
// in `working_dir` (null: the current one), without waiting for it and
// without descriptors beyond the standard three. 0 or the spawn error.
int spawn_detached(const std::vector<const char*>& argv, const char* working_dir);

// Starts this executable again with `argv[0..argc)` as its arguments, in the
// current directory, without inherited descriptors. 1 when the new process
// was started.
int relaunch(int argc, const char* const* argv);

// Hands over to the rebuild tool and ends the process: status 0 once the
// child runs, 1 when it cannot be started or `tool_path` is missing. The ROM
// path goes to rom.cfg first. A deferred rebuild starts the tool (this
// program) with "--rebuild", telling it which process to wait for;
// otherwise it is started with "--launcher".
[[noreturn]] void deferred_rebuild_relaunch(const char* rom_path, const char* tool_path,
                                            const char* working_dir, bool deferred_rebuild);

// One argument quoted by the Windows command-line rules: in double quotes, a
// run of n backslashes before a quote doubled plus one, before the end doubled.
std::string windows_quote_argument(const char* argument);
// The executable and arguments as one Windows command line; false when it
// would be longer than 8191 characters.
bool windows_command_line(const char* executable, int argc, const char* const* argv, std::string& out);
