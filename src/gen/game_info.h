#pragma once
// The title's game-info table: the hooks that connect the scheduler and the
// persistence code to the one game this build carries.
#include <cstddef>
#include <cstdint>

class StateStream;
struct ProgramModule;

struct GameInfo {
    const char* game_id;              // ROM title in coverage records; "unknown" when null
    void (*setup_hook)();             // once, after the cartridge is loaded
    void (*frame_entry)();            // runs one frame's guest code
    void (*render_entry)();           // draws the finished frame
    const char* save_stem;            // prefix of save-slot file names
    // Save states (each hook optional):
    bool (*state_allowed)();          // may a state be saved or loaded now
    uint32_t (*state_min_version)();  // the oldest stream version the title still accepts
    bool (*state_validate)(const uint8_t* stream, size_t length);  // veto a stream before it loads
    void (*state_extra)(StateStream& stream);  // the title's own block behind the machine's
    void (*state_loaded)(uint32_t version);    // after a successful load, with the stream's version
    // In-memory snapshots: extra state kept behind the stream (capture returns
    // the bytes written, 0 for failure; restore returns false for failure).
    size_t (*snapshot_extra_size)();
    size_t (*snapshot_extra_capture)(uint8_t* out, size_t capacity);
    bool (*snapshot_extra_restore)(const uint8_t* data, size_t length);
    // Identity text (at most 31 bytes) that wraps files in the integrity envelope.
    const char* (*save_identity)();
    void (*reset_entry)();
    void (*reset_notify)();           // after a console reset
    int coverage_default;
    bool (*input_filter)(uint32_t* input_bits);  // false skips the frame
    void (*post_frame)();
    const ProgramModule* program_module;  // the title's module "main"
};

// The title descriptor points at this table; keep the name.
extern const GameInfo title_game_info;
