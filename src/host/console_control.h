#pragma once
// What the hotkeys, overlays and input scripts may do to the running console
// without reaching up into the frame loop that owns it: the switches the loop
// reads each pass, the count of guest frames run, and the console reset.
#include <cstdint>

// Process-wide switches the hotkeys, overlays and state loads set.
struct HostFlags {
    bool paused;
    bool turbo;
    bool frozen;              // an overlay holds the guest
    bool resync_requested;    // the pacer starts over at the next pass
};
extern HostFlags host_flags;

// Guest frames run so far, published for diagnostics and the script runner.
extern uint32_t host_frame;

// Console reset host command: machine reset keeping battery RAM, the title's
// hook, an unblended next picture and a pacer resync.
void console_reset();
