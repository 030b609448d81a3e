#pragma once
// The status panel (frame-rate meter, turbo, toasts) and the volume bar,
// composited into each presented frame.
#include <cstdint>

#include "host/overlay_canvas.h"

// Shows `text` (up to 63 characters) for `duration_ms` (2000 when below 1).
void osd_toast(const char* text, int duration_ms);
// Switching the meter on starts it afresh.
void osd_fps_enable(bool on);
void osd_fps_toggle();
bool osd_fps_enabled();
// Every frame, with the turbo state.
void osd_turbo(bool held);
// Once per guest frame: the meter's sample and the status text.
void osd_frame_tick();
// Shows the volume bar at `level` (0..100) for 1500 ms.
void osd_volume(int level);

// Composites the panel and, while shown, the volume bar into a frame;
// `divisor` 2 draws them at half size.
void draw_overlays(uint32_t* frame, int pitch, int width, int height, int divisor);

// The status line ("60 FPS", "TURBO", ...; empty when none) and the pictures
// as last drawn (the panel is empty when there is nothing to show).
const char* osd_status_text();
const Canvas& status_panel();
const Canvas& volume_bar();

// The overlays' clock in seconds (the performance counter unless replaced).
extern double (*overlay_clock)();
// Forgets everything shown and measured.
void osd_reset();
