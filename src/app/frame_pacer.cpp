/*
 * Keeps two independent deadlines, one for guest frames and one for presentations, each advanced
 * by its own tick. The loop checks them with the due tests, sleeps until next_wake and blends
 * pictures by blend_alpha.
 */
#include "app/frame_pacer.h"

#include <algorithm>
#include <cmath>

#include "gen/current_title.h"

namespace {

double usable_rate(double rate, double fallback) { return std::isfinite(rate) && rate > 0 ? rate : fallback; }

}  // namespace

void pacer_reset(FramePacer& pacer, double now, double guest_rate, double present_rate) {
    pacer.next_guest = now;
    pacer.next_present = now;
    pacer.guest_rate = usable_rate(guest_rate, kDefaultGuestFps);
    pacer.present_rate = usable_rate(present_rate, kDefaultPresentRate);
    pacer.guest_ticks = 0;
    pacer.present_ticks = 0;
    pacer.skipped_presents = 0;
}

bool guest_due(const FramePacer& pacer, double now) { return now >= pacer.next_guest; }

bool present_due(const FramePacer& pacer, double now) { return now >= pacer.next_present; }

void guest_tick(FramePacer& pacer, double now, bool audio_locked, double ratio) {
    double next = pacer.next_guest + ratio / pacer.guest_rate;
    // Example at 60 Hz with ratio 1: the deadline moves 16.7 ms. If now is already more than 5 ms
    // past it, the next frame becomes due 16.7 ms from now.
    if (!audio_locked && now > next + 0.005) next = now + 1.0 / pacer.guest_rate;
    pacer.guest_ticks++;
    pacer.next_guest = next;
}

void present_tick(FramePacer& pacer, double now) {
    const double period = 1.0 / pacer.present_rate;
    // Example at 60 Hz: being 40 ms late gives missed = 2, so next_present moves three periods, 50
    // ms.
    const double missed = std::floor(std::max(0.0, now - pacer.next_present) / period);
    pacer.skipped_presents += static_cast<uint64_t>(missed);
    pacer.present_ticks++;
    pacer.next_present += (missed + 1) * period;
}

double blend_alpha(const FramePacer& pacer, double now) {
    return std::clamp(1.0 - (pacer.next_guest - now) * pacer.guest_rate, 0.0, 1.0);
}

double next_wake(const FramePacer& pacer) { return std::min(pacer.next_guest, pacer.next_present); }

double audio_wait_budget(const FramePacer& pacer, double now) {
    // Half a period leaves the rest of the step and a late wake-up time to
    // finish before the following frame is due.
    return std::max(0.0, pacer.next_guest + 0.5 / pacer.guest_rate - now);
}

int pacer_sleep_ms(double remaining) {
    // With 10 ms left it sleeps 9 ms; with 1.5 ms left it returns 0 and the caller polls.
    const double ms = remaining * 1000.0 - 0.5;
    return ms > 1.5 ? static_cast<int>(ms) : 0;
}

void pacer_wait_until(double wake, double (*clock)(), void (*sleep_ms)(int milliseconds)) {
    for (double now = clock(); now < wake; now = clock()) sleep_ms(pacer_sleep_ms(wake - now));
}
