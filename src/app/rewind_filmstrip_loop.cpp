/*
 * Runs a modal loop over the rewind history while the guest is frozen. run_rewind_filmstrip polls
 * host events, feeds key presses to filmstrip_key and player 1's pad to filmstrip_pad, and redraws
 * about every 8 ms until rewind stops browsing. Both input paths only call rewind_commit,
 * rewind_cancel and rewind_step, so the rewind module decides when the loop ends. FilmstripPad
 * carries the previous buttons and the repeat timer from one pump to the next.
 */
#include "app/rewind_filmstrip_loop.h"

#include <cstring>

#include "app/frame_loop.h"
#include "app/state_commands.h"
#include "host/audio_device.h"
#include "host/console_control.h"
#include "host/gamepads.h"
#include "host/input_events.h"
#include "host/input_state.h"
#include "host/overlay_present.h"
#include "host/rewind_filmstrip.h"
#include "host/sdl_layer.h"
#include "persist/rewind.h"
#include "report/host_log.h"

namespace {

constexpr uint16_t kPadB = 1u << 0, kPadLeft = 1u << 6, kPadRight = 1u << 7, kPadA = 1u << 8;
constexpr int kFilmstripPumpMs = 8;

// Player 1's gamepad alone: the keyboard already steps through its key
// events, and counting its arrows here too would step twice per press.
uint16_t player1_pad_bits() {
    input_frame(0);
    return uint16_t(input_state.pad_bits[0] | pad_slots[0].stick_bits);
}

}  // namespace

FilmstripPad filmstrip_pad_start(uint16_t held) {
    FilmstripPad pad;
    pad.last = held;
    return pad;
}

void filmstrip_pad(FilmstripPad& pad, uint16_t buttons, uint32_t now_ms) {
    // Only buttons that are down now and were up on the previous pump count as presses. A wins
    // over B, and either one wins over stepping.
    const uint16_t pressed = uint16_t(buttons & ~pad.last);
    pad.last = buttons;
    if (pressed & kPadA) {
        rewind_commit();
        return;
    }
    if (pressed & kPadB) {
        rewind_cancel();
        return;
    }
    const uint16_t sideways = buttons & (kPadLeft | kPadRight);
    // This is -1 or 1 only when exactly one of Left and Right is down. With both down it is 0, so
    // pressing both together steps once and never repeats.
    const int held = sideways == kPadLeft ? -1 : sideways == kPadRight ? 1 : 0;
    if (pressed & (kPadLeft | kPadRight)) {
        rewind_step(pressed & kPadRight ? 1 : -1);
        pad.repeat_direction = held;
        pad.next_repeat_ms = now_ms + kFilmstripFirstRepeatMs;
    } else if (held == 0 || held != pad.repeat_direction) {
        pad.repeat_direction = 0;
    } else if (int32_t(now_ms - pad.next_repeat_ms) >= 0) {
        rewind_step(held);
        pad.next_repeat_ms = now_ms + kFilmstripRepeatMs;
    }
}

void filmstrip_key(const char* key_name) {
    if (!key_name) return;
    if (std::strcmp(key_name, "Return") == 0 || std::strcmp(key_name, "Space") == 0) rewind_commit();
    else if (std::strcmp(key_name, "Escape") == 0) rewind_cancel();
    else if (std::strcmp(key_name, "Right") == 0) rewind_step(1);
    else if (std::strcmp(key_name, "Left") == 0) rewind_step(-1);
}

void run_rewind_filmstrip(bool& running, const char*& exit_reason) {
    host_log("rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or Enter "
             "commits)");
    host_flags.frozen = true;
    set_overlay_open(true);
    audio_set_paused(true);
    FilmstripPad pad = filmstrip_pad_start(player1_pad_bits());
    unsigned pumps = 0;
    Canvas canvas;
    while (rewind_is_browsing()) {
        HostEvent event;
        // Stops draining events as soon as one of them commits or backs out, so later events are
        // not polled here.
        while (rewind_is_browsing() && sdl_poll_event(event)) {
            if (event.type == kHostEventQuit) {
                exit_reason = "SDL_QUIT event";
                running = false;
                rewind_cancel();
            } else if (event.type == kHostEventKey && event.pressed) {
                filmstrip_key(event.key_name);
            }
        }
        if (!rewind_is_browsing()) break;
        filmstrip_pad(pad, player1_pad_bits(), uint32_t(sdl_seconds() * 1000));
        draw_filmstrip(canvas, FilmstripView{rewind_interval(), rewind_cursor(), rewind_count(), rewind_thumbnail});
        overlay_present(&canvas);
        pumps++;
        sdl_sleep_ms(kFilmstripPumpMs);
    }
    host_flags.frozen = false;
    set_overlay_open(false);
    audio_flush();
    // Sound resumes only when the host is not paused for another reason.
    if (!host_flags.paused) audio_set_paused(false);
    host_log("rewind filmstrip CLOSED after %u pumps - guest resuming", pumps);
    apply_state_change();
}
