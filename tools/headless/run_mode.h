#pragma once
// Headless runs: guest frames with no window and no audio device, with the
// optional outputs developers and tests ask for.
#include <string>

struct HeadlessRun {
    std::string rom_path;
    int frames = 0;
    std::string trace_path;   // one state-trace line per frame
    std::string wav_path;     // S-DSP output at 32,040 Hz
    std::string shot_path;    // PNG of the output frame of guest frame `shot_frame`
    int shot_frame = 0;       // 0: the last frame
    int display_aspect = 0;   // 0 4:3, 1 16:9, 2 16:10
    bool render = false;      // draw every frame even without a shot
    std::string load_state;   // a state file loaded before the first frame
    std::string save_state;   // a state file written after guest frame `save_at`
    int save_at = 0;          // 0: after the last frame
    std::string coverage_dir; // capture coverage under this directory; "": off
    int run_ahead = 0;        // run-ahead depth 0..4: the shot shows the frame that many ahead
    std::string script_path;  // an input script gives each frame's buttons; its quit ends the run
};

// Frames are numbered by the guest's frame counter, so after --load-state
// the trace, the shot and the save continue the numbering of the loaded run.
// Returns the process exit status; prints frames per second at the end.
int headless_run(const HeadlessRun& run);
