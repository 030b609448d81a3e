/*
 * Provides the desktop entry point, which takes a title descriptor and carries the process from
 * start-up to the game or to a rebuild. It validates the descriptor and publishes it as global
 * state before anything reads it. It then sets up crash handling and stream buffering, parses the
 * command line, and resolves and loads configuration. Coverage capture is configured twice: first
 * from the command line alone, then again once the loaded settings can add their values. The
 * options record sits at file scope, so its path buffers stay valid for run_game and rebuild_main.
 */
#include "app/desktop_main.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/exe_dir_anchor.h"
#include "app/rebuild.h"
#include "app/startup.h"
#include "gen/current_title.h"
#include "guest/coverage_capture.h"
#include "host/config.h"
#include "host/hotkeys.h"
#include "host/input_gestures.h"
#include "host/input_setup.h"
#include "host/video_output.h"
#include "mods/coverage_link.h"
#include "report/build_identity.h"
#include "report/host_log.h"
#include "report/post_mortem.h"

namespace {

constexpr size_t kStreamBufferSize = 4096;

// setvbuf needs buffers that outlive all stream use, hence static storage; both streams become
// fully buffered, so output appears when the buffer fills or is flushed.
char stdout_buffer[kStreamBufferSize];
char stderr_buffer[kStreamBufferSize];

CommandLineOptions options;

void set_up_process(const TitleDescriptor* title) {
    install_crash_handlers();
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    setvbuf(stderr, stderr_buffer, _IOFBF, sizeof stderr_buffer);
    // A title without a version reports "dev".
    set_build_identity(title->display_name, title->version ? title->version : "dev");
}

void read_configuration(const TitleDescriptor* title) {
    // These title-derived defaults are set before load_config runs.
    hotkey_defaults = {title->alt_state_keys != 0, title->in_game_launcher != 0};
    // A title that asks for fewer than 2 players still gets 2 seats, and one asking for more than
    // 8 gets 8.
    player_seats = std::clamp(title->max_players, 2, 8);

    config_file_path = options.config ? options.config : "config.ini";
    load_config(config_file_path);
    // The local file loads only when readable, after the main config.
    if (access("config.local.ini", R_OK) == 0) load_local_config("config.local.ini");
    rewind_settings_shown = title->rewind_option != 0;
    if (title->post_config) title->post_config();
    // The clamp runs after the title's post_config hook, so a volume set there is also limited to
    // 0..100.
    g_settings.volume = std::clamp(g_settings.volume, 0, 100);
    install_input_bindings();
    keymap_dump_if_requested();
    run_config_migrations(config_file_path);

    const Settings& s = g_settings;
    host_log("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
             s.output_method, s.new_renderer, s.window_scale, s.fullscreen, s.enable_audio, s.audio_freq,
             s.audio_samples);
}

// The debug port is only validated; scripted runs do not look at it.
void check_debug_port() {
    const char* port = getenv("CORVANE_DEBUG_PORT");
    if (!port || !*port) return;
    char* end = nullptr;
    // "8080" passes silently; "80x", "0" or "70000" only produce the warning, and nothing else
    // reads the value here.
    long value = strtol(port, &end, 10);
    if (end == port || *end != '\0' || value < 1 || value > 65535)
        fprintf(stderr, "[main] Ignoring invalid CORVANE_DEBUG_PORT='%s'\n", port);
}

}  // namespace

int corvane_desktop_main(const TitleDescriptor* title, int argc, char** argv) {
    // Exit status 2 marks a descriptor or command-line error, distinct from the help exit of 0.
    if (!title || !title->display_name || !title->game_info) {
        fprintf(stderr, "corvane_desktop_main: descriptor needs display_name and game_info\n");
        fflush(stderr);
        return 2;
    }
    set_current_title(title);
    alt_state_keys = title->alt_state_keys != 0;
    presentation_rect_hook = title->viewport;
    set_up_process(title);

    const char* program_name = argc >= 1 ? argv[0] : nullptr;
    if (!parse_command_line(argc, argv, options)) return 2;
    coverage_configure(options.expose_coverage_mod, -1, options.coverage_capture);
    if (options.help) {
        print_usage(program_name);
        return 0;
    }
    if (!check_unknown_options(argc, argv, program_name)) return 2;
    if (argc >= 1) {
        argc--;
        argv++;
    }

    // A --config path skips the search, and options.config already points at its absolute form.
    if (!options.config) locate_config(anchor_to_executable_dir() != 0, program_name);
    read_configuration(title);
    // The check is skipped when an input script drives the run.
    if (!options.script) check_debug_port();
    configure_gestures(g_settings.rewind_gesture, g_settings.launcher_gesture, title->in_game_launcher != 0);
    coverage_configure(options.expose_coverage_mod || g_settings.expose_coverage_mod, g_settings.coverage_capture,
                       options.coverage_capture);
    // The engine-owned mod package switches capture and shows its state.
    mods_link_coverage({[](bool on) { coverage_set_mod(on); }, coverage_enabled, coverage_exposed,
                        coverage_status_text});

    // With --rebuild the ROM path goes to rebuild_main instead of starting the game; it may be
    // null when none was given.
    if (options.rebuild) return rebuild_main(options.rom);
    return run_game(options, program_name);
}
