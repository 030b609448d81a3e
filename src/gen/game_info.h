#pragma once
// The title's game-info table: the hooks that connect the scheduler and the
// persistence code to the one game this build carries.
#include <cstdint>

struct StateStream;
struct ProgramModule;

struct GameInfo {
    const char* game_id;              // ROM title in coverage records; "unknown" when null
    void (*setup_hook)();             // once, after the cartridge is loaded
    void (*frame_entry)();            // runs one frame's guest code
    void (*render_entry)();           // draws the finished frame
    const char* save_stem;            // prefix of save-slot file names
    bool (*state_allowed)();          // may a state be saved or loaded now
    uint32_t (*state_version)();
    void (*state_extra)(StateStream& stream);
    void (*state_loaded)();
    void (*reset_entry)();
    void (*reset_notify)();           // after a console reset
    int coverage_default;
    bool (*input_filter)(uint32_t* input_bits);  // false skips the frame
    void (*post_frame)();
    const ProgramModule* program_module;  // the title's module "main"
};

// The title descriptor points at this table; keep the name.
extern const GameInfo title_game_info;
