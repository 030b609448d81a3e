/*
 * Runs a game from ROM selection to shutdown. select_rom fills g_rom_path and the mods layer
 * commits it, then the settings are clamped. After that, SDL, the video backend choice, ROM
 * loading, machine setup, the window, the renderer and audio come up in that order. A failure in
 * SDL, the window, the renderer or audio undoes whatever already started and returns 1, while
 * unreadable ROMs and machine errors end through fatal_error. Input, saves, scripts and rewind are
 * set up next, then the host frame loop runs, and its outcome goes to run_shutdown, whose result
 * is the exit code.
 */
#include "app/startup.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/frame_loop.h"
#include "app/mods_startup.h"
#include "app/rom_selection.h"
#include "app/shutdown.h"
#include "app/state_commands.h"
#include "audio/apu_sync.h"
#include "audio/msu1.h"
#include "gen/current_title.h"
#include "gen/game_info.h"
#include "guest/coverage_capture.h"
#include "guest/scheduler.h"
#include "host/audio_device.h"
#include "host/config.h"
#include "host/env_setting.h"
#include "host/input_commands.h"
#include "host/input_events.h"
#include "host/save_state_browser.h"
#include "host/script_runner.h"
#include "host/sdl_layer.h"
#include "host/status_overlay.h"
#include "host/video_output.h"
#include "machine/cartridge.h"
#include "machine/machine.h"
#include "persist/battery_save.h"
#include "persist/rewind.h"
#include "persist/run_ahead.h"
#include "report/fatal_error.h"
#include "report/host_log.h"
#include "report/rom_file_reader.h"
#include "video/frame_dump.h"

char g_rom_path[kRomPathSize];

namespace {

// True only for positive values with one bit set: 2048 & 2047 is 0, 1536 & 1535 is 0x400, and 0 or
// negatives fail the first test.
bool power_of_two(int value) { return value > 0 && (value & (value - 1)) == 0; }

// The configuration's depth, then CORVANE_RUNAHEAD when it is set and not empty.
void configure_run_ahead() {
    set_run_ahead(g_settings.run_ahead);
    const char* value = std::getenv("CORVANE_RUNAHEAD");
    // atoi gives 0 for non-numeric text, so such a value still replaces the configured depth with
    // 0.
    if (value && *value) set_run_ahead(std::atoi(value));
}

}  // namespace

void validate_host_settings() {
    Settings& s = g_settings;
    // Out-of-range values are replaced, not rejected: scale 0 becomes 2 and scales above 10 become
    // 10. A rate outside 11025..48000 becomes 44100, and a channel count outside 1..2 becomes 2. A
    // buffer size that is not a power of two, e.g. 1000, becomes 2048.
    if (s.window_scale == 0) s.window_scale = 2;
    if (s.window_scale > 10) s.window_scale = 10;
    if (s.audio_freq < 11025 || s.audio_freq > 48000) s.audio_freq = 44100;
    if (s.audio_channels < 1 || s.audio_channels > 2) s.audio_channels = 2;
    if (!power_of_two(s.audio_samples)) s.audio_samples = 2048;
}

int run_game(const CommandLineOptions& options, const char* program_name) {
    const TitleDescriptor* title = g_title.descriptor;
    // Taken before anything runs, so run_shutdown can compare it with the volume at exit and
    // decide whether to write the config.
    const int volume_at_start = g_settings.volume;
    mods_startup_initialize(*title, options);
    const int selection = select_rom(*title, options, program_name, g_rom_path, sizeof g_rom_path);
    // Any other value is select_rom's exit code, returned before SDL is started.
    if (selection != kRomSelected) return selection;
    // The mods commit needs the chosen path, so it follows selection; a failure ends the run with
    // 1.
    if (!mods_startup_commit(*title, options, g_rom_path)) return 1;

    validate_host_settings();

    if (!sdl_startup()) {
        host_log("SDL_Init FAILED: %s", sdl_last_error());
        printf("Failed to init SDL: %s\n", sdl_last_error());
        return 1;
    }
    host_log("SDL init ok: video=%s audio=%s", sdl_video_driver_name(), sdl_audio_driver_name());

    int window_width = 0, window_height = 0;
    initial_window_size(&window_width, &window_height);
    choose_renderer(renderer_index());
    // Output method 2 selects OpenGL and asks for a core GL context before the window exists. Any
    // other method uses the SDL renderer, which also supplies the pause dimming hook.
    const bool opengl = g_settings.output_method == 2;
    if (opengl) {
        sdl_request_gl_core_context();
        opengl_swap_request = vsync_mode();
        video_backend = &opengl_backend;
    } else {
        video_backend = &sdl_renderer_backend;
        host_command_hooks.draw_pause_dim = sdl_renderer_draw_pause_dim;
    }
    // These hooks are set for either backend.
    host_command_hooks.toggle_fps_readout = osd_fps_toggle;
    host_command_hooks.show_volume_bar = [] { osd_volume(g_settings.volume); };
    host_command_hooks.open_save_state_menu = browser_open;

    std::vector<uint8_t> rom;
    // An unreadable ROM is fatal. The vector lives until run_game returns, after the loop and
    // shutdown, so the pointers given to the title hook and machine_setup stay valid throughout.
    if (read_rom_file(g_rom_path, rom) != kRomReadOk) fatal_error("unable to load rom");
    host_log("rom loaded: %u bytes", unsigned(rom.size()));
    if (title->rom_loaded) title->rom_loaded(rom.data(), rom.size());

    // The scheduler, coverage, MSU-1 and coprocessor get the title's game info and the ROM path
    // before machine_setup builds the machine.
    set_scheduler_game_info(title->game_info);
    coverage_set_default(title->game_info->coverage_default);
    msu1_init();
    msu1_set_rom_path(g_rom_path);
    set_coprocessor_rom_path(g_rom_path);
    Machine* machine = machine_setup(rom.data(), rom.size());
    const bool machine_ok = machine != nullptr;
    host_log("SnesInit: %s", machine_ok ? "ok" : "FAILED");
    if (!machine_ok) fatal_error("unable to load rom");
    // A machine that was built may still report a coprocessor problem, which is fatal with that
    // message.
    if (const char* problem = coprocessor_setup_error(*machine->cart)) fatal_error(problem);
    // Mods, frame blending and run-ahead are configured only once the machine exists.
    mods_startup_activate();
    configure_frame_blend();
    configure_run_ahead();

    // Fullscreen settings 1 and 2 both open fullscreen; the opengl flag matches the context
    // requested earlier.
    if (!sdl_create_window(g_title.window_title, window_width, window_height, g_settings.fullscreen == 1 ||
                                                                                  g_settings.fullscreen == 2,
                           opengl)) {
        host_log("SDL_CreateWindow FAILED: %s", sdl_last_error());
        printf("Failed to create window: %s\n", sdl_last_error());
        sdl_shutdown();
        return 1;
    }
    host_log("window created: %dx%d flags=0x%x", window_width, window_height, unsigned(sdl_window_flags()));
    sdl_start_text_input();
    sdl_pump_events();
    sdl_raise_window();

    update_frame_geometry();
    // A failed backend init destroys the window and shuts SDL down, the reverse of start-up so
    // far.
    if (!video_backend->init(sdl_window())) {
        host_log("renderer init FAILED (output_method=%d)", g_settings.output_method);
        sdl_destroy_window();
        sdl_shutdown();
        return 1;
    }
    host_log("renderer initialized: %s",
             opengl ? "opengl" : g_settings.output_method == 1 ? "sdl-software" : "sdl");
    // Frame geometry is computed again after the backend's init succeeds.
    update_frame_geometry();

    // The audio lock is a process-wide mutex that exists from the start; the
    // SPC player opens here once one exists.
    if (!audio_open()) {
        // Audio failure also shuts down the video backend, which is initialized by now.
        video_backend->shutdown();
        sdl_destroy_window();
        sdl_shutdown();
        return 1;
    }

    input_startup();
    ensure_save_dirs();
    // Scripts start without battery SRAM and without the slot 0 autosave; the resume state is
    // still loaded for them.
    if (!options.script) load_sram();
    install_slot_commands();
    restore_startup_state(g_settings.autosave && !options.script, options.resume_state);
    if (options.script) load_script(options.script);
    if (options.framedump) framedump_start(options.framedump);
    // Rewind is configured only when rewind_settings_shown is set.
    if (rewind_settings_shown)
        configure_rewind(g_settings.rewind_enabled != 0, g_settings.rewind_depth, g_settings.rewind_interval);

    apu_set_frame_relative_targets(true);
    const LoopSettings loop_settings = read_loop_settings();
    // The FPS readout starts on when perf_in_title is set or the OSD_FPS setting is non-zero.
    if (g_settings.perf_in_title || env_number_setting("OSD_FPS", 0) != 0) osd_fps_enable(true);
    host_log("entering main loop");
    sdl_pump_events();
    const LoopOutcome outcome = run_host_frame_loop(loop_settings, LoopClock{sdl_seconds, sdl_sleep_ms});

    // The context points at locals of this function, which remain valid because run_shutdown runs
    // before it returns.
    ShutdownContext context;
    context.loop_settings = &loop_settings;
    context.outcome = &outcome;
    context.script_ran = options.script != nullptr;
    context.volume_at_start = volume_at_start;
    return run_shutdown(context);
}
