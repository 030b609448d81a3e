/*
 * Ends a run once the host frame loop returns: it writes the frame-timing CSV when enabled, logs
 * the exit reason and totals, and saves what must persist. It then tears down input, run-ahead,
 * rewind, the title's hook, audio, video and SDL. Besides the loop's settings and outcome, the
 * ShutdownContext carries two facts from start-up: whether a script ran and the volume at start.
 * These decide the autosave, SRAM and config writes.
 */
#include "app/shutdown.h"

#include "app/state_commands.h"
#include "audio/audio_traces.h"
#include "gen/current_title.h"
#include "host/audio_device.h"
#include "host/config.h"
#include "host/frame_timing.h"
#include "host/input_events.h"
#include "host/sdl_layer.h"
#include "host/video_output.h"
#include "persist/battery_save.h"
#include "persist/rewind.h"
#include "persist/run_ahead.h"
#include "report/host_log.h"

int run_shutdown(const ShutdownContext& context) {
    const LoopOutcome& outcome = *context.outcome;
    if (context.loop_settings->frame_timing && !frame_timing.records.empty())
        write_frame_timing_csv(context.loop_settings->frame_timing);

    host_log("exit: %s after %u frames", outcome.exit_reason, outcome.frames);
    host_log("video totals: simulations=%u presentations=%llu seconds=%.3f", outcome.frames,
             static_cast<unsigned long long>(outcome.presentations), outcome.seconds);
    // The fps figure is frames over seconds, and 0 when no time elapsed; 600 frames over 10.0 s
    // logs 60.000.
    host_log("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f", "HLE", outcome.seconds,
             outcome.seconds > 0 ? outcome.frames / outcome.seconds : 0.0, outcome.cpu_seconds);
    frame_timing_log_profile();

    // A scripted run writes neither slot 0 nor the SRAM, just as start-up skips load_sram and the
    // autosave load for scripts.
    if (g_settings.autosave && !context.script_ran) save_slot(0);
    // The config file is rewritten when the volume moved since start-up or config_dirty is set.
    if (g_settings.volume != context.volume_at_start || config_dirty) WriteConfigFile(config_file_path);
    if (!context.script_ran) save_sram();

    input_shutdown();
    free_run_ahead();
    free_rewind();
    // The launcher overlay shuts down here once it exists.
    const TitleDescriptor* title = g_title.descriptor;
    if (title && title->shutdown_hook) title->shutdown_hook();
    audio_close();
    audio_frame_traces_close();
    if (video_backend) video_backend->shutdown();
    sdl_destroy_window();
    sdl_shutdown();
    // The in-game launcher's restart relaunches from here once it exists.
    return outcome.script_failed ? 3 : 0;
}
