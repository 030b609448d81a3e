#include "host/input_commands.h"

#include <cstdio>

#include "app/frame_loop.h"
#include "audio/host_audio.h"
#include "host/config.h"
#include "host/input_state.h"
#include "host/sdl_layer.h"
#include "host/video_output.h"

const CommandRange kBindingKeyRanges[kBindingKeyCount] = {
    {1, 12}, {13, 12}, {81, 12}, {93, 12}, {105, 12}, {117, 12}, {129, 12}, {141, 12},
    {kCmdLoadFirst, kSlotCount}, {kCmdSaveFirst, kSlotCount},
    {kCmdFullscreen, 1}, {kCmdReset, 1}, {kCmdPause, 1}, {kCmdPauseDimmed, 1}, {kCmdTurbo, 1},
    {kCmdWindowBigger, 1}, {kCmdWindowSmaller, 1}, {kCmdVolumeUp, 1}, {kCmdVolumeDown, 1},
    {kCmdDisplayPerf, 1}, {kCmdToggleRenderer, 1}, {kCmdToggleWidescreen, 1}, {kCmdSaveStateMenu, 1},
    {kCmdRewind, 1}, {kCmdScreenshot, 1}, {kCmdOpenLauncher, 1}, {kCmdToggleVSync, 1},
    {kCmdToggleFrameBlend, 1}, {kCmdToggleRunAhead, 1},
};

HostCommandHooks host_command_hooks;

namespace {

// Command order Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
constexpr uint16_t kButtonBits[kButtonsPerPlayer] = {
    kPadUp, kPadDown, kPadLeft, kPadRight, kPadSelect, kPadStart, kPadA, kPadB, kPadX, kPadY, kPadL, kPadR,
};

constexpr int kVolumeStep = 5;

void call(void (*hook)()) {
    if (hook) hook();
}

}  // namespace

int button_command_player(uint16_t command) {
    if (command >= kCmdPlayer1First && command < kCmdLoadFirst) return (command - kCmdPlayer1First) / kButtonsPerPlayer;
    if (command >= kCmdPlayer3First && command < kCmdToggleVSync)
        return 2 + (command - kCmdPlayer3First) / kButtonsPerPlayer;
    return -1;
}

uint16_t button_command_bit(uint16_t command) {
    const int first = command < kCmdLoadFirst ? kCmdPlayer1First : kCmdPlayer3First;
    return kButtonBits[(command - first) % kButtonsPerPlayer];
}

void run_command(uint16_t command, bool pressed) {
    const int player = button_command_player(command);
    if (player >= 0) {
        const uint16_t bit = button_command_bit(command);
        uint16_t& word = input_state.keyboard_bits[player];
        word = pressed ? word | bit : word & ~bit;
        return;
    }
    if (command == kCmdTurbo) {
        host_flags.turbo = pressed;
        return;
    }
    if (!pressed) return;
    if (command >= kCmdLoadFirst && command < kCmdSaveFirst) {
        if (host_command_hooks.load_slot) host_command_hooks.load_slot(command - kCmdLoadFirst);
        return;
    }
    if (command >= kCmdSaveFirst && command < kCmdFullscreen) {
        if (host_command_hooks.save_slot) host_command_hooks.save_slot(command - kCmdSaveFirst);
        return;
    }
    Settings& s = g_settings;
    switch (command) {
        case kCmdFullscreen: toggle_fullscreen(); break;
        case kCmdReset:
            console_reset();
            break;
        case kCmdPause:
            host_flags.paused = !host_flags.paused;
            break;
        case kCmdPauseDimmed:
            host_flags.paused = !host_flags.paused;
            if (host_flags.paused) call(host_command_hooks.draw_pause_dim);
            break;
        case kCmdWindowBigger: resize_window_step(+1); break;
        case kCmdWindowSmaller: resize_window_step(-1); break;
        case kCmdDisplayPerf: call(host_command_hooks.toggle_fps_readout); break;
        case kCmdToggleRenderer:
            s.new_renderer = !s.new_renderer;
            printf("New renderer = %x\n", s.new_renderer);
            break;
        case kCmdToggleWidescreen:
            printf("Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
            break;
        case kCmdVolumeUp:
        case kCmdVolumeDown:
            audio_step_volume(command == kCmdVolumeUp ? kVolumeStep : -kVolumeStep);
            config_dirty = true;
            call(host_command_hooks.show_volume_bar);
            break;
        case kCmdSaveStateMenu: call(host_command_hooks.open_save_state_menu); break;
        case kCmdRewind: call(host_command_hooks.open_rewind); break;
        case kCmdScreenshot: request_screenshot(sdl_seconds()); break;
        case kCmdOpenLauncher: call(host_command_hooks.open_launcher); break;
        case kCmdToggleVSync:
            s.vsync = s.vsync == 0 ? 1 : 0;
            config_dirty = true;
            if (video_backend) {
                opengl_swap_request = vsync_mode();
                video_backend->settings_changed();
            }
            break;
        case kCmdToggleFrameBlend:
            s.frame_blend = !s.frame_blend;
            config_dirty = true;
            configure_frame_blend();
            break;
        case kCmdToggleRunAhead:
            s.run_ahead = s.run_ahead + 1 < 0 ? 0 : s.run_ahead + 1;
            config_dirty = true;
            call(host_command_hooks.run_ahead_changed);
            break;
        default:
            break;
    }
}
