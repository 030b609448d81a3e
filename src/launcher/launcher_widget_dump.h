#pragma once
// A test aid: with CORVANE_LAUNCHER_WIDGETS naming a file, every frame's
// widgets (tab, kind, label, rectangle in window pixels, selected state) are
// written there, so that window tests click by label and read what is shown.
// Texts with letters beyond ASCII also list each character's cell, so that a
// screenshot can be checked for the glyphs actually drawn.
#include <string>
#include <vector>

struct WidgetDump {
    std::string path;              // empty: off
    std::string tab = "-";         // the tab being drawn
    std::string frame_text, written_text;

    // Reads the setting; off when it is not set.
    void open();
    bool enabled() const { return !path.empty(); }
    // The last ImGui item, with its label cut at "##". `selected` is -1 for
    // widgets without a state.
    void item(const char* kind, const char* label, int selected = -1);
    // Character cells of `text` drawn with its first character at (x, y).
    void glyphs(const char* text, float x, float y);
    // Publishes the frame's list when it differs from the last one written.
    void end_frame();
};
