/*
 * Software drawing on Canvas: row-major width x height pixels in 0xAARRGGBB. Every shape reaches
 * the pixels through fill_rect, which clips to the canvas; outlines, discs and font pixels are all
 * built from it. Text looks up 8 x 8 rows in kOverlayFont. blit_scaled is separate: it composites
 * any pixel buffer, a canvas or a thumbnail, into another with nearest-neighbour scaling and
 * alpha.
 */
#include "host/overlay_canvas.h"

#include <algorithm>

#include "host/overlay_font.h"

namespace {

constexpr uint32_t kIconBackground = 0xFF171B25;

// Characters outside 32..last draw as '?'; the UI font passes 'Z' (90) as last, the status font
// '~' (126).
const uint8_t* glyph(int c, int last) {
    if (c < kOverlayFontFirst || c > last) c = '?';
    return kOverlayFont[c - kOverlayFontFirst];
}

// Bit 0 of a row byte is the leftmost column; each set bit becomes a scale x scale block.
void draw_glyph(Canvas& canvas, int x, int y, const uint8_t* rows, int scale, uint32_t colour) {
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            if (rows[row] >> column & 1) fill_rect(canvas, x + column * scale, y + row * scale, scale, scale, colour);
}

// Straight alpha per channel: a source channel 255 at alpha 128 over 0 gives 255*128/255 = 128.
// The result is always opaque.
uint32_t mix(uint32_t src, uint32_t dst) {
    const uint32_t alpha = src >> 24;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = src >> shift & 0xFF, d = dst >> shift & 0xFF;
        out |= ((s * alpha + d * (255 - alpha)) / 255) << shift;
    }
    return out;
}

}  // namespace

void Canvas::resize(int w, int h) {
    width = w;
    height = h;
    // Every pixel starts as 0, which is fully transparent.
    pixels.assign(size_t(w) * size_t(h), 0);
}

void fill_rect(Canvas& canvas, int x, int y, int w, int h, uint32_t colour) {
    // Clipping example: x -3, w 10 on a 5-wide canvas gives columns 0..4; a rectangle entirely
    // outside draws nothing.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, canvas.width), y1 = std::min(y + h, canvas.height);
    if (x0 >= x1 || y0 >= y1) return;
    for (int row = y0; row < y1; ++row) {
        uint32_t* line = canvas.pixels.data() + size_t(row) * size_t(canvas.width);
        std::fill(line + x0, line + x1, colour);
    }
}

void outline_rect(Canvas& canvas, int x, int y, int w, int h, uint32_t colour) {
    if (w < 1 || h < 1) return;
    fill_rect(canvas, x, y, w, 1, colour);
    fill_rect(canvas, x, y + h - 1, w, 1, colour);
    fill_rect(canvas, x, y, 1, h, colour);
    fill_rect(canvas, x + w - 1, y, 1, h, colour);
}

void fill_disc(Canvas& canvas, int cx, int cy, int r, uint32_t colour) {
    // Plots single pixels through fill_rect so edges clip; r 0 draws one pixel and a negative r
    // draws nothing.
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (dx * dx + dy * dy <= r * r) fill_rect(canvas, cx + dx, cy + dy, 1, 1, colour);
}

void draw_ui_text(Canvas& canvas, int x, int y, const char* text, int scale, uint32_t colour) {
    for (int i = 0; text[i]; ++i) {
        int c = static_cast<unsigned char>(text[i]);
        // Lower case is mapped to upper case because glyph lookup stops at 'Z'.
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        // Characters advance 8*scale pixels with no wrapping or clipping beyond the canvas edge.
        draw_glyph(canvas, x + i * 8 * scale, y, glyph(c, 'Z'), scale, colour);
    }
}

void draw_status_text(Canvas& canvas, int x, int y, const char* text, uint32_t colour) {
    for (int i = 0; text[i] && i < kStatusTextMax; ++i)
        draw_glyph(canvas, (x + i * 8) * 2, y * 2, glyph(static_cast<unsigned char>(text[i]), '~'), 2, colour);
}

void draw_button_icon(Canvas& canvas, int x, int y, char letter, uint32_t colour) {
    // The inner disc of radius 8 overdraws the outer one, leaving a one-pixel ring; the 8-pixel
    // letter at offset 5 sits near the 19-pixel icon's centre.
    fill_disc(canvas, x + 9, y + 9, 9, colour);
    fill_disc(canvas, x + 9, y + 9, 8, kIconBackground);
    const char text[2] = {letter, 0};
    draw_ui_text(canvas, x + 5, y + 5, text, 1, colour);
}

void blit_scaled(const uint32_t* src, int src_w, int src_h, int src_stride, uint32_t* dst, int dst_pitch, int dst_w,
                 int dst_h, int x, int y, int w, int h) {
    if (w < 1 || h < 1 || src_w < 1 || src_h < 1) return;
    // Only rows and columns that land inside the destination are visited; y -4 starts at row 4 of
    // the scaled picture.
    const int row0 = std::max(0, -y), row1 = std::min(h, dst_h - y);
    const int col0 = std::max(0, -x), col1 = std::min(w, dst_w - x);
    for (int i = row0; i < row1; ++i) {
        // Source row is src_h*i/h in 64 bits; src_h 112 scaled to h 63 maps row 62 to source row
        // 110.
        const uint32_t* source = src + size_t(int64_t(src_h) * i / h) * size_t(src_stride);
        uint32_t* target = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(dst_pitch) * size_t(y + i));
        for (int k = col0; k < col1; ++k) {
            const uint32_t pixel = source[int64_t(src_w) * k / w];
            // A pixel no greater than 0x00FFFFFF has alpha 0 and leaves the destination untouched.
            if (pixel <= 0x00FFFFFF) continue;
            uint32_t& out = target[x + k];
            out = pixel >= 0xFF000000u ? pixel : mix(pixel, out);
        }
    }
}
