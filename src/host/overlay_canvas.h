#pragma once
// Software pictures for the overlays: 0xAARRGGBB canvases, the drawing
// primitives (clipped to the canvas), text in the two 8 x 8 fonts, and the
// scaling blit that composites a canvas into a frame.
#include <cstddef>
#include <cstdint>
#include <vector>

struct Canvas {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    void resize(int w, int h);
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

void fill_rect(Canvas& canvas, int x, int y, int w, int h, uint32_t colour);
// One-pixel outline.
void outline_rect(Canvas& canvas, int x, int y, int w, int h, uint32_t colour);
// Points with dx * dx + dy * dy <= r * r around (cx, cy).
void fill_disc(Canvas& canvas, int cx, int cy, int r, uint32_t colour);

// UI font: characters 32..90, lower case drawn as upper case, anything else
// as "?"; each font pixel an s x s block at pixel position (x, y).
void draw_ui_text(Canvas& canvas, int x, int y, const char* text, int scale, uint32_t colour);
// Status font: characters 32..126, anything else as "?", at most 64
// characters, always at scale 2; (x, y) in font units (pixel = 2 * unit).
constexpr int kStatusTextMax = 64;
void draw_status_text(Canvas& canvas, int x, int y, const char* text, uint32_t colour);

// A ring of radius 9 (outer disc in the colour, inner radius 8 in the icon
// background) with the letter inside; (x, y) is the icon's top-left corner.
void draw_button_icon(Canvas& canvas, int x, int y, char letter, uint32_t colour);

// Composites `src` (src_w x src_h, rows src_stride pixels apart) scaled by
// nearest neighbour to w x h at (x, y) of `dst` (dst_w x dst_h, rows
// dst_pitch bytes apart), clipped: alpha 0 leaves the destination, alpha 0xFF
// copies, any other alpha mixes each channel and writes alpha 0xFF.
void blit_scaled(const uint32_t* src, int src_w, int src_h, int src_stride, uint32_t* dst, int dst_pitch, int dst_w,
                 int dst_h, int x, int y, int w, int h);
inline void blit_canvas(const Canvas& canvas, uint32_t* dst, int dst_pitch, int dst_w, int dst_h, int x, int y, int w,
                        int h) {
    blit_scaled(canvas.pixels.data(), canvas.width, canvas.height, canvas.width, dst, dst_pitch, dst_w, dst_h, x, y, w,
                h);
}
