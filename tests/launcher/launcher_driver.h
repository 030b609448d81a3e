/*
 * Drives the launcher from outside, reading its state back from a tab-separated widget list that
 * it writes. start launches a private program copy with the list path and the X display in its
 * environment. widgets, glyphs and the wait_* helpers re-read that file on every call and poll it
 * until a deadline. click combines wait_for, for the widget's box, with window(), for the X id,
 * which is cached until start or follow_relaunch clears it. wait collects both logs only after the
 * process has exited.
 */
#pragma once
// Drives the real program's launcher on a private X server: widgets are found
// by label in the widget list the program writes (CORVANE_LAUNCHER_WIDGETS),
// clicked and typed at with xdotool, and the window is captured with import.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/stream_capture.h"
#include "host/program_runner.h"

// One non-glyph row of the widget list; the box is in window pixels, as click passes it to
// mousemove --window.
struct Widget {
    std::string tab, kind, label;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int selected = -1;
};

// One glyph row; its fields come in a different order from a widget row: text, index, character,
// then the box.
struct GlyphCell {
    std::string text, character;
    int index = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// std::getline drops a trailing empty field and yields nothing for an empty line, so "a\tb\t"
// gives two fields.
inline std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    return fields;
}

class LauncherDriver {
public:
    explicit LauncherDriver(const std::vector<std::string>& xvfb_args = {}) : x_(xvfb_args) {}

    // Why the window tests cannot run here, or "" when they can.
    std::string unavailable() const {
        // Checked in this order, so a missing build is reported before missing tools or a failed X
        // server.
        if (!path_exists(CORVANE_BUILD_DIR "/corvane")) return "build the corvane target first";
        if (command_output("for t in Xvfb xdotool import; do command -v $t; done | wc -l") != "3\n")
            return "Xvfb, xdotool or ImageMagick's import is not installed";
        if (x_.display().empty()) return "no X server could be started";
        return "";
    }
    const std::string& display() const { return x_.display(); }
    std::string dir() const { return tmp_.path(); }
    std::string bin() const { return tmp_.path() + "/bin"; }
    std::string widgets_path() const { return tmp_.path() + "/widgets.txt"; }

    // Starts the program copy in `bin` with the launcher's widget list on.
    void start(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {}) {
        // The program copy is made on the first start only and reused by later starts in the same
        // driver.
        if (program_.empty()) program_ = private_program(dir());
        // Removes the previous run's widget list and the cached window id, so neither can be taken
        // for the new launcher's.
        unlink(widgets_path().c_str());
        window_.clear();
        env.push_back({"DISPLAY", x_.display()});
        env.push_back({"SDL_VIDEODRIVER", "x11"});
        env.push_back({"SDL_AUDIODRIVER", "dummy"});
        env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
        env.push_back({"CORVANE_LAUNCHER_WIDGETS", widgets_path()});
        // The caller's variables come first in env, with the display, dummy audio, leak-check and
        // widget-list entries appended after them.
        child_ = start_windowed_program(program_, args, dir(), env);
    }
    int wait(double seconds = 60) {
        const int code = wait_program(child_, seconds);
        err_ = read_whole_file(child_.err_path);
        out_ = read_whole_file(child_.out_path);
        return code;
    }
    const std::string& err() const { return err_; }
    const std::string& out() const { return out_; }
    std::string err_now() const { return read_whole_file(child_.err_path); }
    std::string out_now() const { return read_whole_file(child_.out_path); }
    // Waits until the program's standard output holds `text`.
    bool wait_for_output(const std::string& text, double seconds = 60) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (out_now().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
    // Turns to a launcher the program started by itself (not a child of the test).
    void follow_relaunch() {
        // A relaunched program is not child_, so only the widget list and the cached window id are
        // reset; wait() still refers to the first child.
        unlink(widgets_path().c_str());
        window_.clear();
    }
    // True once no launcher window is left on the display.
    bool wait_no_window(double seconds = 30) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // xdotool's output is empty when no window title matches 'Launcher'.
        while (!xdotool("search --name 'Launcher'").empty()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    std::vector<Widget> widgets() const {
        std::vector<Widget> list;
        std::stringstream stream(read_whole_file(widgets_path()));
        std::string line;
        while (std::getline(stream, line)) {
            const std::vector<std::string> f = split_tabs(line);
            // Widget rows have 8 fields, like glyph rows; std::stoi throws if a numeric field is
            // not a number.
            if (f.size() != 8 || f[0] == "glyph") continue;
            list.push_back({f[0], f[1], f[2], std::stoi(f[3]), std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]),
                            std::stoi(f[7])});
        }
        return list;
    }
    std::vector<GlyphCell> glyphs() const {
        std::vector<GlyphCell> list;
        std::stringstream stream(read_whole_file(widgets_path()));
        std::string line;
        while (std::getline(stream, line)) {
            const std::vector<std::string> f = split_tabs(line);
            if (f.size() != 8 || f[0] != "glyph") continue;
            list.push_back({f[1], f[3], std::stoi(f[2]), std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]),
                            std::stoi(f[7])});
        }
        return list;
    }

    // Waits until a widget of this label (and kind, when given) is listed
    // with its size (a tab has none in the frame it first appears).
    bool wait_for(const std::string& label, Widget* found = nullptr, const std::string& kind = "",
                  double seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Widget& w : widgets())
                if (w.label == label && (kind.empty() || w.kind == kind) && w.x1 > w.x0 && w.y1 > w.y0) {
                    if (found) *found = w;
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits until the widget's selected state is `selected`.
    bool wait_selected(const std::string& label, int selected, double seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Widget& w : widgets())
                if (w.label == label && w.selected == selected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The launcher window's X id, found by its title.
    std::string window(double seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // Searches only while nothing is cached; when several windows match, the first id in the
        // output is taken.
        while (window_.empty() && std::chrono::steady_clock::now() < deadline) {
            std::string id = xdotool("search --name 'Launcher'");
            if (const size_t end = id.find('\n'); end != std::string::npos) id.resize(end);
            if (!id.empty()) window_ = id;
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return window_;
    }
    std::string window_title() { return xdotool("getwindowname " + window()); }

    // Moves the pointer to the widget's middle, lets a frame see it, clicks.
    bool click(const std::string& label, const std::string& kind = "") {
        Widget w;
        if (!wait_for(label, &w, kind)) return false;
        const std::string id = window();
        if (id.empty()) return false;
        // Clicks the middle of the box: a widget from x0=100 to x1=140 is hit at x=120.
        xdotool("mousemove --window " + id + " " + std::to_string((w.x0 + w.x1) / 2) + " " +
                std::to_string((w.y0 + w.y1) / 2));
        // Pauses after moving the pointer so a frame sees it before the click, then again so a
        // frame handles the click.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdotool("click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    }
    void key(const std::string& name) {
        const std::string id = window();
        // Focusing with --sync before the key press makes the key go to the launcher window.
        xdotool("windowfocus --sync " + id);
        xdotool("key " + name);
    }
    RgbImage capture() {
        const std::string path = dir() + "/window.ppm";
        // The old capture is removed first, so a failed import cannot hand back an earlier
        // picture.
        unlink(path.c_str());
        command_output("DISPLAY=" + x_.display() + " import -window " + window() + " -depth 8 " + path + " 2>&1");
        return read_ppm(path);
    }

private:
    std::string xdotool(const std::string& command) const {
        // xdotool's errors are discarded, so a failure shows only as empty output.
        return command_output("DISPLAY=" + x_.display() + " xdotool " + command + " 2>/dev/null");
    }

    TempDir tmp_{CORVANE_BUILD_DIR};
    XServer x_;
    std::string program_, window_;
    BackgroundProgram child_;
    std::string err_, out_;
};
