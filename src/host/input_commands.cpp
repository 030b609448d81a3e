/*
 * Carries out host commands: button commands set or clear bits in the per-player keyboard joypad
 * words of input_state, Turbo follows the key, and every other command acts once on press, either
 * directly on settings, video, audio and the console or through a hook in host_command_hooks.
 * Button commands sit in two ranges, 1..24 for players 1 and 2 and 81..152 for players 3 to 8.
 */
#include "host/input_commands.h"

#include <cstdio>

#include "audio/host_audio.h"
#include "host/config.h"
#include "host/console_control.h"
#include "host/input_state.h"
#include "host/sdl_layer.h"
#include "host/video_output.h"
#include "persist/run_ahead.h"

// Players 3 to 8 start at 81 plus twelve per player, up to 141, so the eight player entries cover
// 1..24 and 81..152.
const CommandRange kBindingKeyRanges[kBindingKeyCount] = {
    {1, 12}, {13, 12}, {81, 12}, {93, 12}, {105, 12}, {117, 12}, {129, 12}, {141, 12},
    {kCommandLoadFirst, kSlotCount}, {kCommandSaveFirst, kSlotCount},
    {kCommandFullscreen, 1}, {kCommandReset, 1}, {kCommandPause, 1}, {kCommandPauseDimmed, 1}, {kCommandTurbo, 1},
    {kCommandWindowBigger, 1}, {kCommandWindowSmaller, 1}, {kCommandVolumeUp, 1}, {kCommandVolumeDown, 1},
    {kCommandDisplayPerf, 1}, {kCommandToggleRenderer, 1}, {kCommandToggleWidescreen, 1}, {kCommandSaveStateMenu, 1},
    {kCommandRewind, 1}, {kCommandScreenshot, 1}, {kCommandOpenLauncher, 1}, {kCommandToggleVSync, 1},
    {kCommandToggleFrameBlend, 1}, {kCommandToggleRunAhead, 1},
};

// As a global it starts zeroed, so every hook is null until other code sets it.
HostCommandHooks host_command_hooks;

namespace {

// Command order Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
constexpr uint16_t kButtonBits[kButtonsPerPlayer] = {
    kPadUp, kPadDown, kPadLeft, kPadRight, kPadSelect, kPadStart, kPadA, kPadB, kPadX, kPadY, kPadL, kPadR,
};

constexpr int kVolumeStep = 5;

// Skips a null hook, which is what makes its command do nothing.
void call(void (*hook)()) {
    if (hook) hook();
}

}  // namespace

int button_command_player(uint16_t command) {
    // e.g. command 13 gives (13 - 1) / 12 = 1, player 2.
    if (command >= kCommandPlayer1First && command < kCommandLoadFirst) return (command - kCommandPlayer1First) / kButtonsPerPlayer;
    // e.g. command 100 gives 2 + (100 - 81) / 12 = 3, player 4.
    if (command >= kCommandPlayer3First && command < kCommandToggleVSync)
        return 2 + (command - kCommandPlayer3First) / kButtonsPerPlayer;
    return -1;
}

uint16_t button_command_bit(uint16_t command) {
    // e.g. command 20 gives (20 - 1) % 12 = 7, the B button. Only meaningful for commands that
    // button_command_player maps to a player.
    const int first = command < kCommandLoadFirst ? kCommandPlayer1First : kCommandPlayer3First;
    return kButtonBits[(command - first) % kButtonsPerPlayer];
}

void run_command(uint16_t command, bool pressed) {
    const int player = button_command_player(command);
    if (player >= 0) {
        const uint16_t bit = button_command_bit(command);
        // Acts on press and release alike, so the bit follows the key.
        uint16_t& word = input_state.keyboard_bits[player];
        word = pressed ? word | bit : word & ~bit;
        return;
    }
    if (command == kCommandTurbo) {
        host_flags.turbo = pressed;
        return;
    }
    if (!pressed) return;
    if (command >= kCommandLoadFirst && command < kCommandSaveFirst) {
        // The slot index is the offset into the range, e.g. command 27 loads index 2 and command
        // 45 saves index 0.
        if (host_command_hooks.load_slot) host_command_hooks.load_slot(command - kCommandLoadFirst);
        return;
    }
    if (command >= kCommandSaveFirst && command < kCommandFullscreen) {
        if (host_command_hooks.save_slot) host_command_hooks.save_slot(command - kCommandSaveFirst);
        return;
    }
    Settings& s = g_settings;
    switch (command) {
        case kCommandFullscreen: toggle_fullscreen(); break;
        case kCommandReset:
            console_reset();
            break;
        case kCommandPause:
            host_flags.paused = !host_flags.paused;
            break;
        case kCommandPauseDimmed:
            host_flags.paused = !host_flags.paused;
            // The dim overlay is drawn only when this press pauses.
            if (host_flags.paused) call(host_command_hooks.draw_pause_dim);
            break;
        case kCommandWindowBigger: resize_window_step(+1); break;
        case kCommandWindowSmaller: resize_window_step(-1); break;
        case kCommandDisplayPerf: call(host_command_hooks.toggle_fps_readout); break;
        case kCommandToggleRenderer:
            s.new_renderer = !s.new_renderer;
            printf("New renderer = %x\n", s.new_renderer);
            break;
        case kCommandToggleWidescreen:
            printf("Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
            break;
        case kCommandVolumeUp:
        case kCommandVolumeDown:
            audio_step_volume(command == kCommandVolumeUp ? kVolumeStep : -kVolumeStep);
            config_dirty = true;
            call(host_command_hooks.show_volume_bar);
            break;
        case kCommandSaveStateMenu: call(host_command_hooks.open_save_state_menu); break;
        case kCommandRewind: call(host_command_hooks.open_rewind); break;
        case kCommandScreenshot: request_screenshot(sdl_seconds()); break;
        case kCommandOpenLauncher: call(host_command_hooks.open_launcher); break;
        case kCommandToggleVSync:
            // Any nonzero value becomes 0, so the setting ends as 0 or 1.
            s.vsync = s.vsync == 0 ? 1 : 0;
            config_dirty = true;
            // Without a video backend the setting is still flipped and marked dirty, but nothing
            // is applied now.
            if (video_backend) {
                opengl_swap_request = vsync_mode();
                video_backend->settings_changed();
            }
            break;
        case kCommandToggleFrameBlend:
            s.frame_blend = !s.frame_blend;
            config_dirty = true;
            configure_frame_blend();
            break;
        case kCommandToggleRunAhead:
            // One frame more each press, and from the deepest setting back to off.
            s.run_ahead = s.run_ahead < 0 || s.run_ahead >= kRunAheadMaxDepth ? 0 : s.run_ahead + 1;
            // A negative depth also restarts at 0; the hook hears of the change after the new
            // depth is stored.
            config_dirty = true;
            call(host_command_hooks.run_ahead_changed);
            break;
        default:
            break;
    }
}
