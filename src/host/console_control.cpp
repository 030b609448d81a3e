/*
 * Resets the emulated console and the host state tied to it. It resets the machine if one exists,
 * bumps the state generation, restarts audio priming and flushes audio, notifies the title, clears
 * frame blending, and finally requests a resync.
 */
#include "host/console_control.h"

#include "audio/host_audio.h"
#include "gen/current_title.h"
#include "guest/scheduler.h"
#include "host/audio_device.h"
#include "host/video_output.h"
#include "persist/save_state.h"
#include "report/host_log.h"

HostFlags host_flags;
uint32_t host_frame = 0;

void console_reset() {
    host_log("console reset");
    if (main_machine) console_reset_machine();
    raise_state_generation();
    audio_restart_priming();
    audio_flush();
    const TitleDescriptor* title = g_title.descriptor;
    if (title && title->state_changed) title->state_changed();
    reset_frame_blender();
    // Set last, after all the reset work, so the resync starts from the fully reset state.
    host_flags.resync_requested = true;
}
