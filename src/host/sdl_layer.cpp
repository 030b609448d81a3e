/*
 * Wraps SDL so the rest of the program sees plain functions and a small event struct. One window
 * lives in a file-level pointer: sdl_create_window sets it, and sdl_destroy_window clears it.
 * Every other window call checks that pointer and does nothing, or returns false, 0 or an empty
 * value, when no window exists. sdl_poll_event drains SDL's queue and hands back only quit, key,
 * Shift+double-click and Ctrl+wheel events. It silently drops everything else.
 */
#include "host/sdl_layer.h"

#include <SDL.h>

#include "host/video_output.h"

namespace {

// The single window shared by all functions below; null before creation and after destruction.
SDL_Window* window = nullptr;

// Installed by sdl_create_window. It gives window_hit_test the window size, whether fullscreen is
// on and whether Ctrl is held right now, then maps its answer onto SDL's drag and resize regions.
// Any other answer leaves the point as normal client area.
SDL_HitTestResult hit_test(SDL_Window* hit_window, const SDL_Point* point, void*) {
    int width = 0, height = 0;
    SDL_GetWindowSize(hit_window, &width, &height);
    const bool fullscreen = (SDL_GetWindowFlags(hit_window) & SDL_WINDOW_FULLSCREEN) != 0;
    const bool ctrl = (SDL_GetModState() & KMOD_CTRL) != 0;
    switch (window_hit_test(point->x, point->y, width, height, fullscreen, ctrl)) {
        case kHitDraggable: return SDL_HITTEST_DRAGGABLE;
        case kHitTopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
        case kHitTop: return SDL_HITTEST_RESIZE_TOP;
        case kHitTopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
        case kHitRight: return SDL_HITTEST_RESIZE_RIGHT;
        case kHitBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
        case kHitBottom: return SDL_HITTEST_RESIZE_BOTTOM;
        case kHitBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
        case kHitLeft: return SDL_HITTEST_RESIZE_LEFT;
        default: return SDL_HITTEST_NORMAL;
    }
}

// KMOD_SHIFT, KMOD_CTRL and KMOD_ALT each cover both the left and right key, so either side sets
// the bit. For example, left Ctrl plus right Alt gives 2 | 4 = 6.
int modifier_bits(uint16_t mod) {
    return ((mod & KMOD_SHIFT) ? kKeyModShift : 0) | ((mod & KMOD_CTRL) ? kKeyModCtrl : 0) |
           ((mod & KMOD_ALT) ? kKeyModAlt : 0);
}

}  // namespace

bool sdl_startup() {
    // Set before SDL_Init so that gamepad events keep arriving while the window is not focused.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER) == 0;
}

void sdl_shutdown() { SDL_Quit(); }

const char* sdl_last_error() { return SDL_GetError(); }

const char* sdl_video_driver_name() {
    const char* name = SDL_GetCurrentVideoDriver();
    return name ? name : "(none)";
}

const char* sdl_audio_driver_name() {
    const char* name = SDL_GetCurrentAudioDriver();
    return name ? name : "(none)";
}

void sdl_set_hint(const char* name, const char* value) { SDL_SetHint(name, value); }

void sdl_versions(int compiled[3], int linked[3]) {
    SDL_version built, running;
    SDL_VERSION(&built);
    SDL_GetVersion(&running);
    compiled[0] = built.major, compiled[1] = built.minor, compiled[2] = built.patch;
    linked[0] = running.major, linked[1] = running.minor, linked[2] = running.patch;
}

// SDL_GetBasePath is asked only once. Its result, or a null result, is kept for the life of the
// process, so later calls return the same pointer.
const char* sdl_base_path() {
    static char* base = nullptr;
    static bool asked = false;
    if (!asked) {
        asked = true;
        base = SDL_GetBasePath();
    }
    return base ? base : "";
}

double sdl_seconds() {
    // The frequency is read once, on the first call. For example, a counter of 3,000,000 at
    // 1,000,000 ticks per second gives 3.0 seconds.
    static const double frequency = double(SDL_GetPerformanceFrequency());
    return double(SDL_GetPerformanceCounter()) / frequency;
}

// Negative values are clamped to 0 before the unsigned conversion, so they cannot wrap into a huge
// delay.
void sdl_sleep_ms(int milliseconds) { SDL_Delay(milliseconds > 0 ? Uint32(milliseconds) : 0); }

void sdl_request_gl_core_context() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
}

bool sdl_create_window(const char* title, int width, int height, bool fullscreen, bool opengl) {
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // Desktop fullscreen keeps the desktop's video mode instead of switching modes.
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (opengl) flags |= SDL_WINDOW_OPENGL;
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (!window) return false;
    // Without this, the borderless drag and resize regions computed by hit_test would not exist.
    SDL_SetWindowHitTest(window, hit_test, nullptr);
    return true;
}

SDL_Window* sdl_window() { return window; }

uint32_t sdl_window_flags() { return window ? SDL_GetWindowFlags(window) : 0; }

void sdl_destroy_window() {
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
}

void sdl_raise_window() {
    if (!window) return;
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
}

// When there is no window, the outputs are left untouched and the result is false. It is also
// false when SDL reports a zero or negative dimension.
bool sdl_window_size(int* width, int* height) {
    if (!window) return false;
    SDL_GetWindowSize(window, width, height);
    return *width > 0 && *height > 0;
}

// SDL's desktop-fullscreen flag includes the SDL_WINDOW_FULLSCREEN bit, so both fullscreen kinds
// count here.
bool sdl_window_fullscreen() { return (sdl_window_flags() & SDL_WINDOW_FULLSCREEN) != 0; }

bool sdl_window_minimized_or_maximized() {
    return (sdl_window_flags() & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) != 0;
}

void sdl_set_window_fullscreen(bool on) {
    if (window) SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void sdl_show_cursor(bool shown) { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

void sdl_toggle_window_border() {
    if (!window) return;
    // Reads the current border state and asks for its opposite.
    const bool bordered = (SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS) == 0;
    SDL_SetWindowBordered(window, bordered ? SDL_FALSE : SDL_TRUE);
}

void sdl_set_window_size(int width, int height) {
    if (window) SDL_SetWindowSize(window, width, height);
}

void sdl_set_window_position(int x, int y) {
    if (window) SDL_SetWindowPosition(window, x, y);
}

void sdl_center_window() {
    if (!window) return;
    const int display = SDL_GetWindowDisplayIndex(window);
    // A failed display lookup (negative index) falls back to display 0. The centered value encodes
    // the display, so the same value serves both x and y.
    const int centered = int(SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display));
    SDL_SetWindowPosition(window, centered, centered);
}

bool sdl_display_usable_bounds(int* x, int* y, int* width, int* height) {
    if (!window) return false;
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect bounds;
    // The outputs are written only after SDL succeeds. A zero-sized result still fills them but
    // returns false.
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &bounds) != 0) return false;
    *x = bounds.x;
    *y = bounds.y;
    *width = bounds.w;
    *height = bounds.h;
    return bounds.w > 0 && bounds.h > 0;
}

bool sdl_window_borders(int* top, int* left, int* bottom, int* right) {
    return window && SDL_GetWindowBordersSize(window, top, left, bottom, right) == 0;
}

void sdl_global_mouse(int* x, int* y) { SDL_GetGlobalMouseState(x, y); }

double sdl_display_refresh_rate() {
    if (!window) return 0;
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode mode;
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
    // SDL reports 0 when it cannot tell the rate, and that 0 passes through as "unknown". The
    // whole-number rate is returned as a double.
    return mode.refresh_rate > 0 ? double(mode.refresh_rate) : 0;
}

void sdl_start_text_input() { SDL_StartTextInput(); }

int sdl_render_driver_count() {
    const int count = SDL_GetNumRenderDrivers();
    // SDL's negative error result becomes 0 drivers.
    return count > 0 ? count : 0;
}

const char* sdl_render_driver_name(int index) {
    SDL_RendererInfo info;
    // An invalid index, or a driver without a name, yields "" rather than null.
    if (SDL_GetRenderDriverInfo(index, &info) != 0 || !info.name) return "";
    return info.name;
}

void sdl_pump_events() { SDL_PumpEvents(); }

bool sdl_poll_event(HostEvent& event) {
    SDL_Event e;
    // Events that map to nothing are consumed and the loop moves on. So one call can discard many
    // events before it returns true or finds the queue empty.
    while (SDL_PollEvent(&e)) {
        // Reset for every event so that fields from a skipped event never leak into the one
        // returned.
        event = HostEvent{};
        switch (e.type) {
            case SDL_QUIT:
                event.type = kHostEventQuit;
                return true;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                event.type = kHostEventKey;
                event.pressed = e.type == SDL_KEYDOWN;
                event.repeat = e.key.repeat != 0;
                event.modifiers = modifier_bits(e.key.keysym.mod);
                event.key_name = SDL_GetKeyName(e.key.keysym.sym);
                return true;
            case SDL_MOUSEBUTTONDOWN:
                // Shift is read from the current keyboard state, not from the click event. Only a
                // left-button double click qualifies, not a triple click.
                if (e.button.button == SDL_BUTTON_LEFT && e.button.clicks == 2 && (SDL_GetModState() & KMOD_SHIFT)) {
                    event.type = kHostEventShiftDoubleClick;
                    return true;
                }
                break;
            case SDL_MOUSEWHEEL:
                if ((SDL_GetModState() & KMOD_CTRL) && e.wheel.y != 0) {
                    event.type = kHostEventCtrlWheel;
                    // Only the sign of the wheel step is kept. For example, a step of +3 becomes
                    // +1.
                    event.wheel = e.wheel.y > 0 ? 1 : -1;
                    return true;
                }
                break;
            default:
                break;
        }
    }
    return false;
}
