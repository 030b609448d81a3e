/*
 * The title's GameInfo table, wired to the guest scheduler's frame and reset entries, the frame
 * renderer and program module main; every other hook stays null and coverage_default is 0.
 */
#include "gen/game_info.h"

#include "gen/recomp/funcs.h"
#include "guest/scheduler.h"
#include "video/render_frame.h"

const GameInfo title_game_info = {
    .game_id = "halvaric",
    .setup_hook = nullptr,
    .frame_entry = frame_schedule,
    .render_entry = render_frame,
    .save_stem = "save",
    .state_allowed = nullptr,
    .state_min_version = nullptr,
    .state_validate = nullptr,
    .state_extra = nullptr,
    .state_loaded = nullptr,
    .snapshot_extra_size = nullptr,
    .snapshot_extra_capture = nullptr,
    .snapshot_extra_restore = nullptr,
    .save_identity = nullptr,
    .reset_entry = reset_scheduler,
    .reset_notify = nullptr,
    .coverage_default = 0,
    .input_filter = nullptr,
    .post_frame = nullptr,
    .program_module = &main_program_module,
};
