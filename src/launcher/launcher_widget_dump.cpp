/*
 * Writes the launcher's widget list to the file named by the LAUNCHER_WIDGETS setting, once per
 * frame. While the window draws, item and glyphs append tab-separated lines to frame_text.
 * end_frame then writes that text atomically, but only when it differs from the last text written,
 * and clears it for the next frame.
 */
#include "launcher/launcher_widget_dump.h"

#include <cstdio>
#include <cstring>

#include "host/env_setting.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "persist/write_file_atomic.h"

namespace {

std::string visible_label(const char* label) {
    // Everything from "##" on is ImGui's hidden ID; e.g. "##rom" yields an empty label.
    const char* hidden = strstr(label, "##");
    return hidden ? std::string(label, hidden) : std::string(label);
}

bool has_non_ascii(const std::string& text) {
    for (char c : text)
        if (uint8_t(c) >= 0x80) return true;
    return false;
}

}  // namespace

void WidgetDump::open() {
    const char* file = env_setting("LAUNCHER_WIDGETS");
    path = file ? file : "";
}

void WidgetDump::item(const char* kind, const char* label, int selected) {
    if (!enabled()) return;
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    char line[512];
    // Columns: tab, kind, label, min x, min y, max x, max y, selected. A line over 511 characters
    // is cut by snprintf.
    snprintf(line, sizeof line, "%s\t%s\t%s\t%d\t%d\t%d\t%d\t%d\n", tab.c_str(), kind, visible_label(label).c_str(),
             int(min.x), int(min.y), int(max.x), int(max.y), selected);
    frame_text += line;
}

void WidgetDump::glyphs(const char* text, float x, float y) {
    const std::string shown = visible_label(text);
    // Plain ASCII texts get no glyph lines.
    if (!enabled() || !has_non_ascii(shown)) return;
    const float height = ImGui::GetTextLineHeight();
    const char* begin = shown.c_str();
    const char* end = begin + shown.size();
    int index = 0;
    for (const char* cursor = begin; cursor < end; index++) {
        unsigned int codepoint = 0;
        const char* next = cursor + ImTextCharFromUtf8(&codepoint, cursor, end);
        // Each cell spans from the width of the text before the character to the width through it;
        // coordinates are rounded by adding 0.5.
        const float x0 = x + ImGui::CalcTextSize(begin, cursor).x;
        const float x1 = x + ImGui::CalcTextSize(begin, next).x;
        char line[512];
        // %.*s prints only this character's bytes.
        snprintf(line, sizeof line, "glyph\t%s\t%d\t%.*s\t%d\t%d\t%d\t%d\n", shown.c_str(), index,
                 int(next - cursor), cursor, int(x0 + 0.5f), int(y + 0.5f), int(x1 + 0.5f), int(y + height + 0.5f));
        frame_text += line;
        cursor = next;
    }
}

void WidgetDump::end_frame() {
    if (!enabled()) return;
    // A failed write leaves written_text unchanged, so the next frame tries again.
    if (frame_text != written_text && write_file_atomic(path.c_str(), frame_text.data(), frame_text.size()))
        written_text = frame_text;
    frame_text.clear();
}
