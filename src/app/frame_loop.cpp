/*
 * Runs the desktop host's main loop around the emulated machine. Each pass pumps window events and
 * waits while the pacer says no guest frame is due; otherwise it steps one guest frame (through
 * run-ahead when that is on), renders and publishes the picture, ticks rewind and presents. The
 * rewind filmstrip and the save-state browser take over the loop while they are open, and hand
 * back with the pacer resynchronized. Shared state lives in the pacer, the host flags and a
 * state-generation counter that reveals loads made elsewhere.
 */
#include "app/frame_loop.h"

#include <ctime>
#include <cstdio>
#include <cstdlib>

#include "app/frame_pacer.h"
#include "app/rewind_filmstrip_loop.h"
#include "app/state_commands.h"
#include "audio/apu_sync.h"
#include "audio/host_audio.h"
#include "gen/current_title.h"
#include "gen/game_info.h"
#include "guest/scheduler.h"
#include "guest/state_trace.h"
#include "host/audio_device.h"
#include "host/config.h"
#include "host/console_control.h"
#include "host/env_setting.h"
#include "host/frame_timing.h"
#include "host/input_commands.h"
#include "host/input_events.h"
#include "host/input_state.h"
#include "host/overlay_present.h"
#include "host/save_state_browser.h"
#include "host/script_runner.h"
#include "host/sdl_layer.h"
#include "host/status_overlay.h"
#include "host/video_output.h"
#include "persist/rewind.h"
#include "persist/run_ahead.h"
#include "persist/save_state.h"
#include "report/host_log.h"
#include "report/post_mortem.h"

namespace {

// The title's presentation rate for the current display is rechecked four times a second, so a
// change shows up within a quarter second.
constexpr double kDisplayRateRefreshSeconds = 0.25;
// One heartbeat log line every 3600 guest frames, which is a minute at 60 frames per second.
constexpr uint32_t kHeartbeatFrames = 3600;
// In turbo only every sixteenth frame is presented: frames 16, 32, 48 and so on.
constexpr uint32_t kTurboPresentEvery = 16;
// High bits ORed into the joypad word to mark that the script drives player 1 or player 2.
constexpr uint32_t kPlayer1Present = 1u << 30, kPlayer2Present = 1u << 31;

// Process CPU time in seconds, or -1 when the clock cannot be read; the outcome then reports CPU
// time as unknown.
double process_cpu_seconds() {
    timespec now;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return -1;
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The title's own presentation rate for a display, or 0 when it has none.
double title_refresh_rate(double display_hz) {
    const TitleDescriptor* title = g_title.descriptor;
    return title && title->refresh_rate ? title->refresh_rate(display_hz) : 0;
}

// Quit requests, hotkeys and the window gestures.
void pump_events(bool& running, const char*& exit_reason) {
    HostEvent event;
    while (sdl_poll_event(event)) {
        switch (event.type) {
            case kHostEventQuit:
                exit_reason = "SDL_QUIT event";
                running = false;
                break;
            case kHostEventShiftDoubleClick:
                if (!sdl_window_fullscreen()) sdl_toggle_window_border();
                break;
            case kHostEventCtrlWheel: resize_window_step(event.wheel); break;
            default: break;
        }
    }
}

// Keys and pads reach the input layer through its event watch; this takes
// the frame's joypad word.
uint32_t frame_input_bits() {
    // script_players() is used as a bit set: bit 0 stands for player 1 and bit 1 for player 2.
    const int scripted = script_active() ? script_players() : 0;
    uint32_t bits = input_frame(0).input_bits;
    if (scripted & 1) bits |= kPlayer1Present;
    if (scripted & 2) bits |= kPlayer2Present;
    return bits;
}

// The title's video set-up and the renderer: drawing also moves the PPU and
// HDMA on, so every frame that stays is drawn, shown or not.
void render_guest_frame(uint32_t frame) {
    const TitleDescriptor* title = g_title.descriptor;
    // Before a machine exists there is no PPU, and the title's video set-up is handed null.
    Ppu* ppu = main_machine ? main_machine->ppu : nullptr;
    if (title && title->video_setup) title->video_setup(ppu, frame);
    const GameInfo* info = scheduler_game_info();
    if (info && info->render_entry) info->render_entry();
}

// Hands the picture drawn last to the title's hooks and to the thumbnails
// of save states and rewind.
void publish_guest_frame(uint32_t frame) {
    const TitleDescriptor* title = g_title.descriptor;
    if (title && title->frame_hook_a) title->frame_hook_a(ppu_output_frame(), frame);
    if (title && title->frame_hook_b) title->frame_hook_b(ppu_output_frame(), frame);
    refresh_frame_thumbnail();
}

// The browser repaints and reads the pad roughly every 8 ms while it holds the guest.
constexpr int kBrowserPumpMs = 8;

// The save-state browser holds the guest until it closes; a quit request
// closes it and ends the loop.
void run_save_state_browser(bool& running, const char*& exit_reason) {
    host_log("save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
    // Freezing the guest, opening the overlay and pausing audio come first, so nothing advances or
    // plays while the browser is up.
    host_flags.frozen = true;
    set_overlay_open(true);
    audio_set_paused(true);
    unsigned pumps = 0;
    while (browser_is_open()) {
        HostEvent event;
        while (sdl_poll_event(event)) {
            if (event.type == kHostEventQuit) {
                exit_reason = "SDL_QUIT event";
                running = false;
                browser_close();
            } else if (event.type == kHostEventKey && event.pressed) {
                browser_key(event.key_name);
            }
        }
        // A quit closes the browser inside the event pump; stopping here keeps it from drawing
        // once more after closing.
        if (!browser_is_open()) break;
        // The browser sees only the low twelve bits of player one's word, plus a millisecond
        // timestamp.
        browser_pad(uint16_t(input_frame(0).input_bits & 0xFFF), uint32_t(sdl_seconds() * 1000));
        overlay_present();
        pumps++;
        sdl_sleep_ms(kBrowserPumpMs);
    }
    host_flags.frozen = false;
    set_overlay_open(false);
    // Audio restarts from an empty, primed buffer, and is unpaused only if the user had not paused
    // the host.
    audio_restart_priming();
    audio_flush();
    if (!host_flags.paused) audio_set_paused(false);
    host_log("save-state browser CLOSED after %u pumps - guest resuming", pumps);
    // The blend and the pacer start over, so the time spent in the browser is not caught up as a
    // burst of frames.
    reset_frame_blender();
    host_flags.resync_requested = true;
}

// The frame number run-ahead's pictures carry: the frame being run.
uint32_t run_ahead_picture_frame = 0;

// Run-ahead calls back to draw and to publish, both under the frame number set just before the
// step.
void run_ahead_capture(int stage) {
    if (stage == kRunAheadDraw) render_guest_frame(run_ahead_picture_frame);
    else publish_guest_frame(run_ahead_picture_frame);
}

// Set by the rewind hotkey hook and consumed at the next guest step, so the filmstrip opens
// between frames.
bool rewind_requested = false;

}  // namespace

// Unset variables give no frame limit, no trace, tracing and profiling from frame 1, and no volume
// demo (-1).
LoopSettings read_loop_settings() {
    LoopSettings settings{};
    settings.run_frames = env_number_setting("RUN_FRAMES", 0);
    settings.state_trace = env_setting("STATE_TRACE");
    settings.state_trace_start_frame = env_number_setting("STATE_TRACE_START_FRAME", 1);
    settings.frame_timing = env_setting("FRAME_TIMING");
    settings.host_profile = env_number_setting("HOST_PROFILE", 0) != 0;
    settings.host_profile_start_frame = env_number_setting("HOST_PROFILE_START_FRAME", 1);
    const char* volume_demo = env_setting("VOLUME_DEMO");
    settings.volume_demo_frame = volume_demo ? atoi(volume_demo) : -1;
    return settings;
}

LoopOutcome run_host_frame_loop(const LoopSettings& settings, const LoopClock& clock) {
    // The trace file is opened only when a path is set, and it is closed after the loop ends.
    FILE* state_trace = settings.state_trace ? fopen(settings.state_trace, "w") : nullptr;
    frame_timing_configure(settings.frame_timing != nullptr, settings.host_profile, settings.host_profile_start_frame);

    // A title without a positive guest rate falls back to the default guest rate.
    const double guest_fps = g_title.guest_fps > 0 ? g_title.guest_fps : kDefaultGuestFps;
    uint32_t frame = 0;
    uint64_t presentations = 0;
    bool running = true;
    const char* exit_reason = "loop ended";
    host_frame = 0;

    const double start = clock.now();
    const double cpu_start = process_cpu_seconds();
    const double title_rate = title_refresh_rate(0);
    FramePacer pacer;
    // Presentation follows the rate the title reports for an unknown display (0 Hz) when there is
    // one, else the guest rate.
    pacer_reset(pacer, start, guest_fps, title_rate > 0 ? title_rate : guest_fps);
    bool was_paused = host_flags.paused;
    double display_rate = guest_fps;
    double title_rate_for_display = 0;   // the title's presentation rate on this display; 0: none
    double next_display_check = start;
    bool volume_demo_done = false;
    // The generation at start; a later change means a state was loaded outside the loop.
    uint32_t seen_generation = state_generation();
    // These hooks let the hotkey layer request the filmstrip and apply a run-ahead change without
    // calling into the loop itself.
    set_run_ahead_capture(run_ahead_capture);
    host_command_hooks.open_rewind = [] { rewind_requested = true; };
    host_command_hooks.run_ahead_changed = [] { set_run_ahead(g_settings.run_ahead); };
    init_rewind();

    while (true) {
        double now = clock.now();
        const double step_start = now;
        frame_timing_maybe_start(frame + 1, now);
        // A state loaded from outside the loop (a slot, the script, a reset):
        // the audio output, the blended picture and the rewind history start over.
        if (state_generation() != seen_generation) {
            seen_generation = state_generation();
            audio_flush();
            reset_frame_blender();
            free_rewind();
            init_rewind();
        }
        crash_drill_tick();

        const double pump_start = clock.now();
        pump_events(running, exit_reason);
        frame_timing_add(kPhaseEventPump, clock.now() - pump_start);
        // A quit request ends the loop before any guest frame runs.
        if (!running) break;

        // Audio follows pause changes once per transition, not on every pass.
        if (host_flags.paused != was_paused) {
            audio_set_paused(host_flags.paused);
            was_paused = host_flags.paused;
        }
        now = clock.now();
        // While paused, the pacer is pinned to now, so resuming starts with one frame due instead
        // of replaying the paused time; the loop polls about every 16 ms.
        if (host_flags.paused) {
            pacer_reset(pacer, now, pacer.guest_rate, pacer.present_rate);
            clock.sleep_ms(16);
            continue;
        }

        // Turbo or a disabled frame delay runs guest frames as fast as they finish, with no waits.
        const bool paced = !host_flags.turbo && !g_settings.disable_frame_delay;
        if (now >= next_display_check) {
            next_display_check = now + kDisplayRateRefreshSeconds;
            title_rate_for_display = title_refresh_rate(display_refresh_hz());
            // With no title rate for this display, the display rate stays the guest rate.
            display_rate = title_rate_for_display > 0 ? title_rate_for_display : guest_fps;
        }
        if (host_flags.resync_requested) {
            host_flags.resync_requested = false;
            pacer_reset(pacer, now, pacer.guest_rate, pacer.present_rate);
        }
        // The title paces presentation only when it has a rate for this display; pictures are
        // blended only when that rate differs from the guest's.
        const bool title_paced = paced && title_rate_for_display > 0;
        const bool interpolate = title_paced && display_rate != guest_fps;

        // Before the next guest frame is due, a title-paced loop may present a blended picture,
        // then sleeps until the earlier deadline. Example: with the guest due in 10 ms and a
        // presentation in 4 ms, it wakes after 4 ms to present.
        if (paced && !guest_due(pacer, now)) {
            const double wait_start = now;
            double wake = pacer.next_guest;
            if (title_paced) {
                wake = next_wake(pacer);
                if (present_due(pacer, now)) {
                    present_frame(frame, interpolate ? blend_alpha(pacer, now) : 1.0);
                    presentations++;
                    present_tick(pacer, now);
                }
            }
            pacer_wait_until(wake, clock.now, clock.sleep_ms);
            frame_timing_add(kPhaseDeadlineWait, clock.now() - wait_start);
            continue;
        }

        // Gestures and the in-game launcher take their turn here once they exist.
        uint32_t input = frame_input_bits();
        if (rewind_requested) {
            rewind_requested = false;
            // A request is dropped when rewind has nothing to open.
            if (rewind_open()) {
                run_rewind_filmstrip(running, exit_reason);
                // A commit is rewind's own load: its history stays.
                seen_generation = state_generation();
                if (!running) break;
                continue;
            }
        }
        // The low twelve input bits can open the save-state browser, and the guest does not step
        // while it is open.
        browser_open_request(uint16_t(input & 0xFFF));
        if (browser_is_open()) {
            run_save_state_browser(running, exit_reason);
            if (!running) break;
            continue;
        }
        if (script_active()) {
            input |= script_frame();
            // A finished script ends the loop; a failed one is reported as a timeout and as
            // script_failed in the outcome.
            if (script_finished()) {
                exit_reason = script_failed() ? "script until timed out" : "script quit";
                break;
            }
        }
        const TitleDescriptor* title = g_title.descriptor;
        if (title && title->host_frame_hook) title->host_frame_hook(clock.now());

        // The emulation thread waits for the listener while the device plays,
        // but only within the frame's period: the pacer's clock sets the rate.
        if (paced && audio_is_open() && main_machine)
            apu_set_audio_paced(main_machine->apu, audio_wait_budget(pacer, clock.now()));
        double t = clock.now();
        // Run-ahead's pictures carry the number this frame will have once it is counted.
        run_ahead_picture_frame = frame + 1;
        // Run-ahead is skipped in turbo; when it does not run the frame, the plain step runs it
        // instead.
        const bool ran_ahead = !host_flags.turbo && run_ahead_frame(input);
        if (!ran_ahead) run_guest_frame(input);
        double t_next = clock.now();
        frame_timing_add(kPhaseGuest, t_next - t);

        osd_frame_tick();
        frame++;
        // host_frame mirrors the count of completed frames for the rest of the host.
        host_frame = frame;
        if (title && title->frame_stats_hook) {
            t = clock.now();
            title->frame_stats_hook(frame, t - start, t - step_start, pacer.present_rate);
            frame_timing_add(kPhaseGameHook, clock.now() - t);
        }
        if (frame == 1) host_log("first frame simulated");
        if (frame % kHeartbeatFrames == 0) host_log("heartbeat: frame=%u", frame);
        // The volume demo fires once, at the chosen frame: it steps the volume by -5, marks the
        // config for saving and shows the new level.
        if (!volume_demo_done && settings.volume_demo_frame >= 0 && frame == uint32_t(settings.volume_demo_frame)) {
            volume_demo_done = true;
            audio_step_volume(-5);
            config_dirty = true;
            osd_volume(g_settings.volume);
        }
        // Frames skipped in turbo are still rendered and published below; only presentation is
        // left out.
        const bool skip_present = host_flags.turbo && frame % kTurboPresentEvery != 0;
        osd_turbo(host_flags.turbo);

        t = clock.now();
        // Run-ahead already drew and published this frame through its capture callback.
        if (!ran_ahead) {
            render_guest_frame(frame);
            publish_guest_frame(frame);
        }
        rewind_tick();
        // Clears the audio pacing set for this step, so audio waits happen only inside guest
        // steps.
        apu_set_audio_paced(nullptr, 0);
        t_next = clock.now();
        frame_timing_add(kPhaseRasterCapture, t_next - t);

        // Trace lines start at the configured frame; the default of 1 traces every frame.
        if (state_trace && frame >= settings.state_trace_start_frame) {
            t = clock.now();
            write_state_trace_line(state_trace, frame, main_cpu);
            frame_timing_add(kPhaseStateTrace, clock.now() - t);
        }

        now = clock.now();
        // Paced: the guest deadline moves one period, stretched by the APU's frame-length ratio,
        // and the title's audio-lock answer lets a late pacer keep its schedule. Unpaced: both
        // deadlines are pinned to now.
        if (paced) {
            const bool audio_locked = title && title->audio_ok_hook && title->audio_ok_hook();
            guest_tick(pacer, now, audio_locked, apu_frame_length_ratio());
        } else {
            pacer_reset(pacer, now, pacer.guest_rate, pacer.present_rate);
        }

        const bool limit_reached = settings.run_frames != 0 && frame >= settings.run_frames;
        bool presented = false;
        // Title-paced loops present only when a presentation is due, except that the last frame
        // under RUN_FRAMES is presented regardless of schedule unless turbo skips it; other loops
        // present every frame turbo does not skip.
        if (!skip_present && (!title_paced || present_due(pacer, now) || limit_reached)) {
            present_frame(frame, interpolate ? blend_alpha(pacer, now) : 1.0);
            presentations++;
            present_tick(pacer, now);
            presented = true;
        }
        frame_timing_end_frame(frame, clock.now(), guest_fps, presented);

        if (limit_reached) {
            exit_reason = "RUN_FRAMES reached";
            break;
        }
    }

    if (state_trace) fclose(state_trace);
    LoopOutcome outcome;
    outcome.exit_reason = exit_reason;
    outcome.frames = frame;
    outcome.presentations = presentations;
    outcome.seconds = clock.now() - start;
    const double cpu_end = process_cpu_seconds();
    // CPU time is -1 when either reading failed.
    outcome.cpu_seconds = cpu_start >= 0 && cpu_end >= 0 ? cpu_end - cpu_start : -1;
    // script_failed is reported only while a script is active.
    outcome.script_failed = script_active() && script_failed();
    return outcome;
}

