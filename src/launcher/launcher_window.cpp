/*
 * Runs the launcher as an SDL window with an OpenGL 3.3 context drawn by Dear ImGui. run_launcher
 * creates the window, sets up ImGui, loads keybinds and seeds LauncherState from the settings and
 * a found ROM. It then loops: events go to handle_event, draw_frame draws the artwork and four
 * tabs and returns a Request, render swaps, and the widget dump publishes the frame. The loop
 * polls for a few frames after each event, then waits with a timeout. On Play or Rebuild the
 * window is destroyed, then the choices are saved, applied to the settings, and the ROM path goes
 * to rom.cfg and rom_out.
 */
#include <SDL.h>
#include <glad/gl.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/rom_chooser.h"
#include "app/rom_selection.h"
#include "app/startup.h"
#include "backends/imgui_impl_opengl3.h"
#include "backends/imgui_impl_sdl.h"
#include "gen/title_descriptor.h"
#include "host/config.h"
#include "host/file_dialog.h"
#include "host/keybinds.h"
#include "host/platform.h"
#include "imgui.h"
#include "launcher/launcher.h"
#include "launcher/launcher_choices.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_texts.h"
#include "launcher/launcher_widget_dump.h"
#include "report/host_log.h"
#include "report/rom_identity.h"

namespace {

// The starting window size, shrunk by fit_to_display on smaller screens.
constexpr int kWindowWidth = 1280, kWindowHeight = 720;
constexpr float kFontSize = 20, kTitleFontSize = 40;
// Frames drawn after an event before the loop waits again: a click needs
// the frame of the press and the one of the release.
constexpr int kFramesAfterEvent = 3;
// With no events the loop wakes at this interval, so an idle launcher still redraws about ten
// times a second.
constexpr int kIdleWaitMs = 100;

// The first file that opens is used; with none, ImGui's built-in font is used.
const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
};

// kBrowse never ends the loop; the picker turns it into kPlay or back into kNone.
enum class Request { kNone, kPlay, kBrowse, kRebuild, kQuit };

struct LauncherWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    ImFont* title_font = nullptr;
    // Stays 60 when the display mode reports no rate; it is shown in the "Auto (%d Hz)" radio.
    int refresh_hz = 60;
    // These flags tell destroy_window which parts exist, so it can run after a partial creation.
    bool imgui_ready = false;
    bool gamepads_up = false;
};

struct LauncherState {
    const TitleDescriptor* title;
    LauncherChoices choices;
    // Edited in place by the InputText field.
    char rom[kRomPathSize] = "";
    RomStatus status;
    // -FLT_MAX is ImGui's value for "no pointer"; it is used until the first mouse event and again
    // after the pointer leaves.
    ImVec2 mouse{-FLT_MAX, -FLT_MAX};
    WidgetDump dump;
};

bool file_exists(const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    fclose(file);
    return true;
}

// A display smaller than the window gets a window that fits its usable area.
void fit_to_display(int& width, int& height) {
    SDL_Rect usable;
    // On failure the size is left as given; only display 0 is checked.
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return;
    width = std::min(width, usable.w);
    height = std::min(height, usable.h);
}

bool create_window(LauncherWindow& w, const char* title, bool fullscreen) {
    if (!display_available()) {
        host_log("launcher: no display");
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        host_log("launcher: SDL video unavailable: %s", SDL_GetError());
        return false;
    }
    // Without a display SDL falls back to drivers that draw nowhere; a
    // launcher nobody can see would wait forever.
    const char* driver = SDL_GetCurrentVideoDriver();
    // A null driver name also counts as no display.
    if (!driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) {
        host_log("launcher: no display (video driver %s)", driver ? driver : "none");
        return false;
    }
    // A core 3.3 context, matching the "#version 330 core" the ImGui OpenGL back end is given.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    int width = kWindowWidth, height = kWindowHeight;
    fit_to_display(width, height);
    // Desktop fullscreen is tried first; if that window cannot be made, a plain window is tried.
    if (fullscreen)
        w.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                    flags | SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (!w.window)
        w.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (w.window) w.context = SDL_GL_CreateContext(w.window);
    // A missing context or a failed GL loader both give false; the caller's destroy_window frees
    // whatever was made.
    if (!w.context || !gladLoadGL(reinterpret_cast<GLADloadfunc>(SDL_GL_GetProcAddress))) {
        host_log("launcher: no OpenGL 3.3 window: %s", SDL_GetError());
        return false;
    }
    SDL_GL_MakeCurrent(w.window, w.context);
    // A swap interval of 1 ties each swap to the display refresh.
    SDL_GL_SetSwapInterval(1);
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(w.window);
    // A negative display index falls back to display 0; a reported rate of 0 keeps the default 60.
    if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0 && mode.refresh_rate > 0)
        w.refresh_hz = mode.refresh_rate;
    SDL_RaiseWindow(w.window);
    int shown_width = 0, shown_height = 0;
    SDL_GetWindowSize(w.window, &shown_width, &shown_height);
    host_log("launcher: window %dx%d%s, display %d Hz", shown_width, shown_height,
             (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN) ? " fullscreen" : "", w.refresh_hz);
    return true;
}

void destroy_window(LauncherWindow& w) {
    // Each part is torn down only if it was made, so this also runs after a failed create_window.
    if (w.imgui_ready) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    if (w.context) SDL_GL_DeleteContext(w.context);
    if (w.window) SDL_DestroyWindow(w.window);
    if (w.gamepads_up) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // Resets every field, so the handles are null and the flags false.
    w = LauncherWindow{};
}

// Our own look: a dark slate panel with amber accents, and a font that has
// the accented letters of the texts (the built-in one is used when no such
// font is installed).
void set_up_imgui(LauncherWindow& w) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Null file names stop ImGui from writing an ini or log file.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImFontConfig config;
    config.OversampleH = 1;
    config.PixelSnapH = true;
    const char* font_file = nullptr;
    for (const char* candidate : kFontFiles)
        if (file_exists(candidate)) {
            font_file = candidate;
            break;
        }
    if (font_file) {
        // Both sizes come from the same file; the larger one is kept for the title in
        // draw_artwork. The default glyph ranges include Latin-1, which covers the accented
        // letters of the texts.
        io.Fonts->AddFontFromFileTTF(font_file, kFontSize, &config, io.Fonts->GetGlyphRangesDefault());
        w.title_font = io.Fonts->AddFontFromFileTTF(font_file, kTitleFontSize, &config,
                                                    io.Fonts->GetGlyphRangesDefault());
    } else {
        // The built-in font is scaled to kFontSize; title_font stays null, so the title uses the
        // current font.
        config.SizePixels = kFontSize;
        io.Fonts->AddFontDefault(&config);
    }
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.FrameRounding = 4;
    style.WindowRounding = 0;
    style.FramePadding = ImVec2(10, 6);
    style.ItemSpacing = ImVec2(10, 8);
    style.Colors[ImGuiCol_WindowBg] = ImVec4(0.10f, 0.11f, 0.14f, 1);
    style.Colors[ImGuiCol_Button] = ImVec4(0.55f, 0.36f, 0.10f, 1);
    style.Colors[ImGuiCol_ButtonHovered] = ImVec4(0.72f, 0.48f, 0.14f, 1);
    style.Colors[ImGuiCol_ButtonActive] = ImVec4(0.85f, 0.58f, 0.18f, 1);
    style.Colors[ImGuiCol_Tab] = ImVec4(0.20f, 0.22f, 0.28f, 1);
    style.Colors[ImGuiCol_TabHovered] = ImVec4(0.72f, 0.48f, 0.14f, 1);
    style.Colors[ImGuiCol_TabActive] = ImVec4(0.55f, 0.36f, 0.10f, 1);
    style.Colors[ImGuiCol_CheckMark] = ImVec4(0.95f, 0.70f, 0.25f, 1);
    ImGui_ImplSDL2_InitForOpenGL(w.window, w.context);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    w.imgui_ready = true;
}

// Widgets that report themselves to the dump.
void text(LauncherState& s, const char* line) {
    ImGui::TextUnformatted(line);
    s.dump.item("text", line);
    // The text's first character sits at the item's top-left corner.
    s.dump.glyphs(line, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y);
}

void wrapped_text(LauncherState& s, const std::string& line) {
    // Passing the line through "%s" keeps a '%' in it from being read as a format. Wrapped texts
    // are not split into glyph cells.
    ImGui::TextWrapped("%s", line.c_str());
    s.dump.item("text", line.c_str());
}

// Checkbox and radio labels start after the square or circle.
void label_glyphs(LauncherState& s, const char* label) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 min = ImGui::GetItemRectMin();
    // Worked: with a 30-px frame height and 4-px inner spacing, the label starts 34 px right of
    // the box and FramePadding.y below its top.
    s.dump.glyphs(label, min.x + ImGui::GetFrameHeight() + style.ItemInnerSpacing.x, min.y + style.FramePadding.y);
}

bool radio(LauncherState& s, const char* label, bool active) {
    const bool clicked = ImGui::RadioButton(label, active);
    s.dump.item("radio", label, active ? 1 : 0);
    label_glyphs(s, label);
    return clicked;
}

bool checkbox(LauncherState& s, const char* label, bool* value) {
    const bool changed = ImGui::Checkbox(label, value);
    s.dump.item("checkbox", label, *value ? 1 : 0);
    label_glyphs(s, label);
    return changed;
}

bool button(LauncherState& s, const char* label, const ImVec2& size = ImVec2(0, 0)) {
    const bool clicked = ImGui::Button(label, size);
    s.dump.item("button", label);
    return clicked;
}

void heading(LauncherState& s, const char* label) {
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.95f, 0.70f, 0.25f, 1));
    text(s, label);
    ImGui::PopStyleColor();
}

void set_rom(LauncherState& s, const char* path) {
    // The field calls this with s.rom itself; the copy is skipped then, since snprintf from a
    // buffer into itself is undefined. Every call reruns the verifier on the file.
    if (path != s.rom) snprintf(s.rom, sizeof s.rom, "%s", path);
    s.status = check_launcher_rom(s.rom, g_rom_identities);
}

// The ROM picker of the launcher; false when the player cancelled.
bool browse_for_rom(LauncherState& s) {
    static const FileDialogFilter kFilters[] = {{kTextDialogFilter, "*.sfc;*.smc"}};
    char picked[kRomPathSize];
    // A cancel leaves the ROM and its status as they were.
    if (!open_file_dialog(kTextDialogTitle, kFilters, 1, picked, sizeof picked)) return false;
    set_rom(s, picked);
    return true;
}

Request draw_play_tab(LauncherState& s, int refresh_hz) {
    text(s, kTextRomField);
    // Leaves 160 px on the line for the 150-px Browse button and the gap before it.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 160);
    // The ROM is rechecked on Enter or when the field loses focus after an edit, not on every
    // keystroke.
    if (ImGui::InputText("##rom", s.rom, sizeof s.rom, ImGuiInputTextFlags_EnterReturnsTrue) ||
        ImGui::IsItemDeactivatedAfterEdit())
        set_rom(s, s.rom);
    // The field's content is recorded as its label.
    s.dump.item("field", s.rom);
    ImGui::SameLine();
    if (button(s, kTextBrowse, ImVec2(150, 0))) browse_for_rom(s);
    // Green for a verified ROM, orange for anything else, including a missing one.
    ImGui::PushStyleColor(ImGuiCol_Text, s.status.verified ? ImVec4(0.45f, 0.85f, 0.45f, 1)
                                                          : ImVec4(0.95f, 0.65f, 0.30f, 1));
    wrapped_text(s, s.status.line);
    if (!s.status.explanation.empty()) wrapped_text(s, s.status.explanation);
    ImGui::PopStyleColor();

    heading(s, kTextPresets);
    // The preset is worked out from the current choices, so the selected radio follows manual
    // edits: e.g. choosing 16:10 with Smooth selects the 16:10 preset.
    const LauncherPreset preset = preset_of(s.choices);
    for (int i = 0; i < 4; i++) {
        if (i) ImGui::SameLine();
        if (radio(s, kTextPresetNames[i], preset == i)) apply_preset(s.choices, LauncherPreset(i));
    }

    heading(s, kTextWidescreen);
    // Radio positions 0..2 set display modes 1, 2 and 0; stretched (3) has no radio here, so none
    // shows selected in that mode.
    static const int kModes[] = {1, 2, 0};
    for (int i = 0; i < 3; i++) {
        if (i) ImGui::SameLine();
        if (radio(s, kTextWidescreenNames[i], s.choices.display_mode == kModes[i])) s.choices.display_mode = kModes[i];
    }

    heading(s, kTextRefresh);
    for (int i = 0; i < 4; i++) {
        if (radio(s, kTextRefreshNames[i], s.choices.refresh == i)) s.choices.refresh = i;
        // SameLine follows every radio, including the last, so the Auto radio stays on the same
        // row.
        ImGui::SameLine();
    }
    char automatic[32];
    snprintf(automatic, sizeof automatic, kTextRefreshAuto, refresh_hz);
    // The Auto label is rebuilt each frame from the current refresh rate.
    if (radio(s, automatic, s.choices.refresh == kRefreshAuto)) s.choices.refresh = kRefreshAuto;

    heading(s, kTextRebuildHeading);
    // The button only returns the request; run_launcher acts on it after the frame.
    const bool rebuild = button(s, kTextRebuild);
    ImGui::PushTextWrapPos(0);
    ImGui::TextDisabled("%s", kTextRebuildHint);
    ImGui::PopTextWrapPos();
    // TextDisabled is not reported through text(), so the hint is recorded here.
    s.dump.item("text", kTextRebuildHint);
    return rebuild ? Request::kRebuild : Request::kNone;
}

void draw_picture_tab(LauncherState& s, int refresh_hz) {
    // A stored mode-change value (2) shows checked and is kept until the box is clicked; after a
    // click the value is 0 or 1.
    bool fullscreen = s.choices.fullscreen != 0;
    if (checkbox(s, kTextFullscreen, &fullscreen)) s.choices.fullscreen = fullscreen ? 1 : 0;
    ImGui::SameLine(0, 40);
    // Adaptive (2) likewise shows checked and stays 2 until toggled; unticking and ticking it
    // again gives 1.
    bool vsync = s.choices.vsync != 0;
    if (checkbox(s, kTextVsync, &vsync)) s.choices.vsync = vsync ? 1 : 0;

    heading(s, kTextDisplayMode);
    for (int i = 0; i < 4; i++) {
        if (i) ImGui::SameLine();
        if (radio(s, kTextDisplayModeNames[i], s.choices.display_mode == i)) s.choices.display_mode = i;
    }
    heading(s, kTextFilter);
    for (int i = 0; i < 3; i++) {
        if (i) ImGui::SameLine();
        if (radio(s, kTextFilterNames[i], s.choices.filter == i)) s.choices.filter = i;
    }
    ImGui::Spacing();
    // Integer scaling, the colour sliders, internal resolution and refresh stay in the choices
    // only: neither changed_launcher_keys nor apply_launcher_choices reads them.
    checkbox(s, kTextIntegerScaling, &s.choices.integer_scaling);

    heading(s, kTextColours);
    ImGui::SetNextItemWidth(300);
    ImGui::SliderInt(kTextBrightness, &s.choices.brightness, 50, 150, "%d%%");
    s.dump.item("slider", kTextBrightness, s.choices.brightness);
    label_glyphs(s, kTextBrightness);
    ImGui::SetNextItemWidth(300);
    ImGui::SliderInt(kTextSaturation, &s.choices.saturation, 0, 200, "%d%%");
    s.dump.item("slider", kTextSaturation, s.choices.saturation);

    heading(s, kTextInternalResolution);
    for (int i = 0; i < 5; i++) {
        if (i) ImGui::SameLine();
        if (radio(s, kTextInternalResolutionNames[i], s.choices.internal_resolution == i + 1))
            s.choices.internal_resolution = i + 1;
    }
    heading(s, kTextRefresh);
    for (int i = 0; i < 4; i++) {
        // The same radios and labels as on the Play tab; both edit the same field, and only one
        // tab is drawn per frame.
        if (radio(s, kTextRefreshNames[i], s.choices.refresh == i)) s.choices.refresh = i;
        ImGui::SameLine();
    }
    char automatic[32];
    snprintf(automatic, sizeof automatic, kTextRefreshAuto, refresh_hz);
    if (radio(s, automatic, s.choices.refresh == kRefreshAuto)) s.choices.refresh = kRefreshAuto;
}

void draw_controls_tab(LauncherState& s) {
    const char* pad = nullptr;
    // Only the first connected game controller is named; with none, the keyboard text is shown.
    for (int i = 0; i < SDL_NumJoysticks() && !pad; i++)
        if (SDL_IsGameController(i)) pad = SDL_GameControllerNameForIndex(i);
    char line[256];
    snprintf(line, sizeof line, kTextPadDetected, pad ? pad : kTextNoPad);
    text(s, line);
    ImGui::Spacing();
    if (ImGui::BeginTable("controls", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        ImGui::TableSetupColumn(kTextActionColumn);
        ImGui::TableSetupColumn(kTextKeyboardColumn);
        ImGui::TableSetupColumn(kTextPadColumn);
        ImGui::TableHeadersRow();
        // The rows are rebuilt every frame from the live bindings loaded by run_launcher.
        for (const ControlRow& row : player1_controls()) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            text(s, row.action);
            ImGui::TableNextColumn();
            text(s, row.key.c_str());
            ImGui::TableNextColumn();
            text(s, row.button.c_str());
        }
        ImGui::EndTable();
    }
}

void draw_audio_tab(LauncherState& s) {
    text(s, kTextVolume);
    ImGui::SetNextItemWidth(400);
    // "##volume" hides the label, since the heading above names the slider; the dump records it as
    // "volume".
    ImGui::SliderInt("##volume", &s.choices.volume, 0, 100, kTextVolumeValue);
    s.dump.item("slider", "volume", s.choices.volume);
    text(s, kTextVolumeHint);
}

// Our artwork: a night sky over three ridges, with the title's name.
void draw_artwork(LauncherState& s, const LauncherWindow& w, const ImVec2& origin, const ImVec2& size) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(origin.x + size.x, origin.y + size.y);
    // The ridges start left of the area and run past its right edge, so the clip keeps them out of
    // the panel.
    draw->PushClipRect(origin, end, true);
    // The corners are upper-left, upper-right, lower-right, lower-left, giving a vertical gradient
    // from dark blue down to orange.
    draw->AddRectFilledMultiColor(origin, end, IM_COL32(24, 30, 64, 255), IM_COL32(24, 30, 64, 255),
                                  IM_COL32(180, 96, 48, 255), IM_COL32(180, 96, 48, 255));
    const ImU32 ridges[] = {IM_COL32(70, 52, 72, 255), IM_COL32(46, 36, 52, 255), IM_COL32(22, 20, 30, 255)};
    for (int r = 0; r < 3; r++) {
        // The base rises from 0.32 of the height above the bottom for ridge 0 to 0.14 for ridge 2;
        // each later, darker ridge is drawn over the one before.
        const float base = end.y - size.y * (0.32f - 0.09f * r);
        for (int i = 0; i < 6; i++) {
            const float x0 = origin.x + size.x * (i / 5.0f - 0.2f + 0.07f * r);
            // Worked: ridge 0, triangle 0 peaks 0.32 + 0.10 = 0.42 of the height above the bottom;
            // triangles are 0.4 of the width wide, spaced 0.2 apart, and each ridge is shifted
            // 0.07 of the width right.
            const float peak = base - size.y * (0.10f + 0.05f * ((i + r) % 3));
            draw->AddTriangleFilled(ImVec2(x0, end.y), ImVec2(x0 + size.x * 0.2f, peak),
                                    ImVec2(x0 + size.x * 0.4f, end.y), ridges[r]);
        }
    }
    draw->PopClipRect();
    if (w.title_font) ImGui::PushFont(w.title_font);
    const char* name = s.title->display_name;
    const ImVec2 text_size = ImGui::CalcTextSize(name);
    // The title is centred horizontally, 12% of the height below the top.
    ImGui::SetCursorScreenPos(ImVec2(origin.x + (size.x - text_size.x) / 2, origin.y + size.y * 0.12f));
    ImGui::TextUnformatted(name);
    s.dump.item("text", name);
    if (w.title_font) ImGui::PopFont();
}

Request draw_frame(LauncherState& s, const LauncherWindow& w) {
    Request request = Request::kNone;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::Begin("launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // The artwork takes 34% of the width; the tab panel starts 16 px to its right.
    const float art_width = viewport->Size.x * 0.34f;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float bar_height = 64;
    // The panel height leaves bar_height free at the bottom for the buttons.
    const float content_height = viewport->Size.y - 2 * ImGui::GetStyle().WindowPadding.y - bar_height;
    s.dump.tab = "-";
    // The artwork covers the bar's height too.
    draw_artwork(s, w, origin, ImVec2(art_width, content_height + bar_height));

    ImGui::SetCursorScreenPos(ImVec2(origin.x + art_width + 16, origin.y));
    ImGui::BeginChild("panel", ImVec2(0, content_height), false);
    if (ImGui::BeginTabBar("tabs")) {
        struct Tab {
            const char* label;
            int id;
        };
        static const Tab kTabs[] = {{kTabPlay, 0}, {kTabPicture, 1}, {kTabControls, 2}, {kTabAudio, 3}};
        for (const Tab& tab : kTabs) {
            const bool open = ImGui::BeginTabItem(tab.label);
            // Each tab label is recorded outside any tab ("-"); only while its page is drawn does
            // the dump name that tab.
            s.dump.tab = "-";
            s.dump.item("tab", tab.label, open ? 1 : 0);
            if (!open) continue;
            s.dump.tab = tab.label;
            ImGui::Spacing();
            switch (tab.id) {
                // Only the Play tab can return a request.
                case 0: request = draw_play_tab(s, w.refresh_hz); break;
                case 1: draw_picture_tab(s, w.refresh_hz); break;
                case 2: draw_controls_tab(s); break;
                default: draw_audio_tab(s); break;
            }
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::EndChild();

    s.dump.tab = "-";
    ImGui::SetCursorScreenPos(ImVec2(origin.x + art_width + 16, origin.y + content_height + 12));
    // With no ROM the main button reads "choose ROM" and asks for the picker instead of Play.
    const bool have_rom = s.rom[0] != '\0';
    if (button(s, have_rom ? kTextPlay : kTextChooseRom, ImVec2(0, 44)))
        request = have_rom ? Request::kPlay : Request::kBrowse;
    ImGui::SameLine();
    if (button(s, kTextQuit, ImVec2(120, 44))) request = Request::kQuit;
    ImGui::SameLine(0, 30);
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%s", kTextKeysHint);
    ImGui::End();
    return request;
}

void render(LauncherWindow& w) {
    ImGui::Render();
    const ImGuiIO& io = ImGui::GetIO();
    // Framebuffer pixels are the logical size times the scale, e.g. 1280×720 at scale 2 gives a
    // 2560×1440 viewport.
    glViewport(0, 0, int(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               int(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    // The same colour as the ImGui window background.
    glClearColor(0.10f, 0.11f, 0.14f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(w.window);
}

// Keys and window events of the launcher itself; the rest goes to ImGui.
Request handle_event(LauncherState& s, LauncherWindow& w, const SDL_Event& event) {
    // ImGui sees every event, including those that also become requests.
    ImGui_ImplSDL2_ProcessEvent(&event);
    switch (event.type) {
        case SDL_QUIT: return Request::kQuit;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) return Request::kQuit;
            // Leaving the window drops the pointer, so nothing stays hovered.
            if (event.window.event == SDL_WINDOWEVENT_LEAVE) s.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
            return Request::kNone;
        case SDL_MOUSEMOTION: s.mouse = ImVec2(float(event.motion.x), float(event.motion.y)); return Request::kNone;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            s.mouse = ImVec2(float(event.button.x), float(event.button.y));
            return Request::kNone;
        case SDL_KEYDOWN:
            // Key repeats are ignored, so a held key acts once.
            if (event.key.repeat) return Request::kNone;
            switch (event.key.keysym.sym) {
                case SDLK_ESCAPE: return Request::kQuit;
                case SDLK_RETURN:
                // Enter asks for Play even without a ROM; the loop then opens the picker.
                case SDLK_KP_ENTER: return Request::kPlay;
                case SDLK_F11:
                    // F11 only leaves fullscreen, restoring the fitted size and centring the
                    // window; in a window it does nothing.
                    if (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN) {
                        SDL_SetWindowFullscreen(w.window, 0);
                        int width = kWindowWidth, height = kWindowHeight;
                        fit_to_display(width, height);
                        SDL_SetWindowSize(w.window, width, height);
                        SDL_SetWindowPosition(w.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
                    }
                    return Request::kNone;
                default: return Request::kNone;
            }
        default: return Request::kNone;
    }
}

}  // namespace

LauncherAction run_launcher(const char* window_title, Settings& settings, const char* config_path,
                            const TitleDescriptor& title, const char* rom_hint, char* rom_out, size_t size) {
    // Cleared first, so Quit and NoWindow return an empty path.
    if (size) rom_out[0] = '\0';
    LauncherWindow w;
    if (!create_window(w, window_title, settings.fullscreen != 0)) {
        // Also run on failure, to undo whatever create_window managed to set up.
        destroy_window(w);
        return kLauncherNoWindow;
    }
    set_up_imgui(w);
    // Loaded here so the Controls page shows the current bindings.
    load_keybinds(keybinds_path().c_str());

    LauncherState s;
    s.title = &title;
    s.dump.open();
    // `opened` stays unchanged as the baseline the save compares against.
    const LauncherChoices opened = launcher_choices_from_settings(settings);
    s.choices = opened;
    char found[kRomPathSize];
    // `found` is left empty when no file is found, and set_rom then shows the missing-ROM text.
    find_launcher_rom(rom_hint, title, found, sizeof found);
    set_rom(s, found);

    Request request = Request::kNone;
    int busy_frames = kFramesAfterEvent;
    bool first_frame = true;
    while (request != Request::kQuit && request != Request::kPlay && request != Request::kRebuild) {
        SDL_Event event;
        // While frames are still owed after an event the loop only polls; otherwise it blocks for
        // up to kIdleWaitMs.
        bool got = busy_frames > 0 ? SDL_PollEvent(&event) : SDL_WaitEventTimeout(&event, kIdleWaitMs);
        while (got) {
            busy_frames = kFramesAfterEvent;
            const Request key_request = handle_event(s, w, event);
            // Within one batch a later request replaces an earlier one: Enter then Escape ends as
            // Quit.
            if (key_request != Request::kNone) request = key_request;
            got = SDL_PollEvent(&event);
        }
        // Quit skips drawing the frame.
        if (request == Request::kQuit) break;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        // The pointer as the events put it: the back end's own reading wants
        // keyboard focus, which a window without a manager may never get.
        ImGui::GetIO().MousePos = s.mouse;
        ImGui::NewFrame();
        const Request clicked = draw_frame(s, w);
        // A click in this frame replaces a key request from the same pass.
        if (clicked != Request::kNone) request = clicked;
        render(w);
        s.dump.end_frame();
        if (first_frame) {
            host_log("launcher: first frame shown");
            first_frame = false;
            // Gamepads are looked for once the window shows: the Controls
            // page names the first one, and scanning for them is slow.
            w.gamepads_up = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
        }
        if (busy_frames > 0) busy_frames--;
        // Play or Rebuild without a ROM opens the picker first; a cancel
        // keeps the launcher open.
        if (((request == Request::kPlay || request == Request::kRebuild) && !s.rom[0]) ||
            request == Request::kBrowse) {
            // Browse becomes Play after a pick, so choosing a file from the "choose ROM" button
            // starts the game at once; Rebuild stays Rebuild.
            const Request wanted = request == Request::kRebuild ? Request::kRebuild : Request::kPlay;
            request = browse_for_rom(s) ? wanted : Request::kNone;
        }
    }
    // The window is gone before the ROM check, the save and the settings update.
    destroy_window(w);
    if (request != Request::kPlay && request != Request::kRebuild) return kLauncherQuit;

    if (!s.status.verified) {
        const RomChooserContext context = {&g_rom_identities, nullptr, nullptr};
        // The launch goes on whatever verify_rom_choice reports; its result is not used.
        verify_rom_choice(s.rom, false, context);
        printf("[Launcher] Warning: continuing anyway with an unverified ROM\n");
    }
    // A failed write only prints a warning; the settings are still updated below.
    if (!save_launcher_choices(config_path, opened, s.choices))
        fprintf(stderr, "Warning: unable to write config file %s\n", config_path);
    apply_launcher_choices(s.choices, settings);
    char absolute[kRomPathSize];
    // The path is made absolute when possible; otherwise it is kept as typed.
    if (absolute_rom_path(s.rom, absolute, sizeof absolute)) snprintf(s.rom, sizeof s.rom, "%s", absolute);
    write_rom_cfg(s.rom);
    snprintf(rom_out, size, "%s", s.rom);
    return request == Request::kRebuild ? kLauncherRebuild : kLauncherPlay;
}
