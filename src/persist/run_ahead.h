#pragma once
// Run-ahead hides the game's own input latency: each host frame runs the real
// guest frame, keeps the machine in memory, runs 1 to 4 more frames with the
// same input, shows the picture of the last of them and rolls the machine
// back. While those frames run the speculative flag (apu_speculative) is set:
// sound output, traces and statistics consult it and let them pass unseen.
#include <cstdint>

constexpr int kRunAheadMaxDepth = 4;
constexpr int kRunAheadGiveUpFrames = 120;

// The host's pictures around a run-ahead frame. Drawing also moves the PPU
// and HDMA on, so the real frame is drawn before the snapshot, as a plain
// frame would be; of the speculative frames only the last is drawn.
enum RunAheadStage {
    kRunAheadDraw = 0,      // draw the frame that just ran
    kRunAheadPublish = 1,   // hand the picture drawn last to the title's hooks and the thumbnails
};
using RunAheadCapture = void (*)(int stage);
void set_run_ahead_capture(RunAheadCapture capture);

// Clamps to 0..4; a change prints "[runahead] N frame(s)".
void set_run_ahead(int frames);
int run_ahead_depth();
// Depth >= 1 and a machine exists.
bool run_ahead_active();

// Runs the host frame for `input`; false when the caller must run a plain frame.
bool run_ahead_frame(uint32_t input);

// Releases the snapshot buffer (exit).
void free_run_ahead();

// Host frames since the last one whose snapshot could be taken (tests).
int run_ahead_unsnapshotted_frames();
