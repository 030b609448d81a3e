#pragma once
// Every SDL call the program makes outside the video back ends goes through
// these small functions, so nothing else includes SDL. One process-wide window.
#include <cstdint>

struct SDL_Window;

// Sets the background-joystick hint and starts video, audio and gamepads.
bool sdl_startup();
void sdl_shutdown();
const char* sdl_last_error();
// Driver names, "(none)" when the subsystem is not up.
const char* sdl_video_driver_name();
const char* sdl_audio_driver_name();
void sdl_set_hint(const char* name, const char* value);
// The SDL version compiled against and the one linked, as major, minor, patch.
void sdl_versions(int compiled[3], int linked[3]);
// The executable's directory with a trailing separator; "" when SDL cannot tell.
const char* sdl_base_path();

// Performance-counter seconds and a millisecond sleep (0 yields).
double sdl_seconds();
void sdl_sleep_ms(int milliseconds);

// OpenGL 3.3 core attributes; must precede the window's creation.
void sdl_request_gl_core_context();
bool sdl_create_window(const char* title, int width, int height, bool fullscreen, bool opengl);
SDL_Window* sdl_window();
uint32_t sdl_window_flags();
void sdl_destroy_window();
// Shows and raises the window without moving or resizing it.
void sdl_raise_window();
bool sdl_window_size(int* width, int* height);
bool sdl_window_fullscreen();
bool sdl_window_minimized_or_maximized();
void sdl_set_window_fullscreen(bool on);
void sdl_show_cursor(bool shown);
void sdl_toggle_window_border();
void sdl_set_window_size(int width, int height);
void sdl_set_window_position(int x, int y);
void sdl_center_window();
// Usable bounds of the window's display; false when unknown.
bool sdl_display_usable_bounds(int* x, int* y, int* width, int* height);
// Window border sizes; false when SDL cannot report them.
bool sdl_window_borders(int* top, int* left, int* bottom, int* right);
void sdl_global_mouse(int* x, int* y);
// Refresh rate of the display that holds the window; 0 when unknown.
double sdl_display_refresh_rate();
void sdl_start_text_input();
// SDL's render drivers, in SDL's order.
int sdl_render_driver_count();
const char* sdl_render_driver_name(int index);

enum HostEventType : uint8_t {
    kHostEventNone,
    kHostEventQuit,
    kHostEventKey,
    kHostEventShiftDoubleClick,   // left button, Shift held
    kHostEventCtrlWheel,          // wheel with Ctrl held; `wheel` +1 or -1
};

constexpr int kKeyModShift = 1, kKeyModCtrl = 2, kKeyModAlt = 4;

struct HostEvent {
    HostEventType type;
    bool pressed;
    bool repeat;
    int modifiers;          // kKeyMod* bits
    int wheel;
    const char* key_name;   // SDL's key name, valid until the next poll
};

void sdl_pump_events();
// The next pending event worth the loop's attention; false when none is left.
bool sdl_poll_event(HostEvent& event);
