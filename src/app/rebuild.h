#pragma once
// Rebuilding the program with compiled bodies generated from the coverage
// captures of one ROM: generate, build with the system's compiler and CMake
// against the sources the program was built from, replace the executable
// only when everything succeeded, then start the program with its launcher.
// Every external step runs from an argument vector; no shell is involved.
#include <string>
#include <vector>

struct RebuildPlan {
    std::string rom;
    std::string executable;        // the program file the new build replaces
    std::string source_dir;        // the sources the program was built from
    std::string build_dir;         // the rebuild's own CMake tree
    std::string target;            // the CMake target that builds the program
    std::string generator;         // corvane-codegen
    std::string captures;          // where the coverage captures are kept
    std::vector<std::string> relaunch;   // arguments the program is started with afterwards; none: not started
};

// The plan for the running program and `rom`: the build tree "rebuild" and
// the generator beside the executable, the sources this program came from,
// the capture directory coverage capture writes to, and "--launcher".
RebuildPlan default_rebuild_plan(const char* rom);

// Checkpoint files (".json") under `captures` and its title directories whose
// ROM digest is `rom_sha256`, sorted.
std::vector<std::string> captures_of_rom(const std::string& captures, const std::string& rom_sha256);

// Runs the steps, each announced by a progress line on standard output.
// True when the new executable is in place; on failure one line says why and
// the executable is untouched. The program is started afterwards either way
// (the old one after a failure) when the plan asks for it.
bool run_rebuild(const RebuildPlan& plan);

// `--rebuild`: waits until the program that asked for it (CORVANE_REBUILD_AFTER,
// a process id) has exited, then rebuilds for `rom` (null: the ROM in rom.cfg).
// The exit status: 0 when the new program is in place.
int rebuild_main(const char* rom);

// The environment variable through which a program hands the rebuild over
// to a copy of itself and exits.
constexpr const char* kRebuildAfterVariable = "CORVANE_REBUILD_AFTER";
