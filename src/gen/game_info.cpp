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
    .state_version = nullptr,
    .state_extra = nullptr,
    .state_loaded = nullptr,
    .reset_entry = reset_scheduler,
    .reset_notify = nullptr,
    .coverage_default = 0,
    .input_filter = nullptr,
    .post_frame = nullptr,
    .program_module = &main_program_module,
};
