// Frame render time of both line paths, with and without widescreen margins,
// over a mode 1 scene: three BGs, 64 sprites, a window and half colour math.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "video/ppu.h"
#include "video/render_frame.h"
#include "video/widescreen.h"

namespace {

void fill_mode1_scene(Ppu& ppu) {
    std::mt19937 rng(1);
    for (uint16_t& w : ppu.vram) w = static_cast<uint16_t>(rng());
    for (uint16_t& c : ppu.cgram) c = static_cast<uint16_t>(rng() & 0x7FFF);
    auto reg = [&](uint8_t address, uint8_t value) { ppu_write_register(ppu, address, value, kSourceCpu); };
    reg(0x00, 0x0F);
    reg(0x01, 0x03);          // sprites 8/16 at $6000
    reg(0x05, 0x09);          // mode 1, BG3 in front
    reg(0x07, 0x51);          // BG1 map $5000, 64 x 32
    reg(0x08, 0x59);          // BG2 map $5800, 64 x 32
    reg(0x09, 0x7C);          // BG3 map $7C00
    reg(0x0B, 0x20);          // BG1 $0000, BG2 $2000
    reg(0x0C, 0x04);          // BG3 $4000
    for (uint8_t scroll : {0x0D, 0x0F, 0x11}) {
        reg(scroll, static_cast<uint8_t>(rng()));
        reg(scroll, 0);
    }
    // Tile entries keep their priority bits mixed; the top of BG3 is a status bar.
    for (int i = 0; i < 1024; ++i) ppu.vram[0x7C00 + i] = static_cast<uint16_t>(i < 128 ? 0x2000 | (i & 0x3FF) : 0);
    for (int i = 0; i < 128; ++i) {
        const bool on_screen = i < 64;
        ppu.oam[i * 2] = static_cast<uint16_t>((rng() & 0xFF) | (on_screen ? (rng() % 208) : 0xF0) << 8);
        ppu.oam[i * 2 + 1] = static_cast<uint16_t>(rng());
    }
    for (uint8_t& b : ppu.oam_high) b = static_cast<uint8_t>(rng() & 0xAA);
    reg(0x2C, 0x13);          // main: BG1, BG2, OBJ
    reg(0x2D, 0x04);          // sub: BG3
    reg(0x2E, 0x01);          // BG1 windowed
    reg(0x23, 0x02);          // BG1 window 1
    reg(0x26, 40);
    reg(0x27, 200);
    reg(0x30, 0x02);          // sub-screen colour math
    reg(0x31, 0x43);          // add, half, BG1 and BG2
}

void BM_RenderFrame(benchmark::State& state) {
    const int flags = static_cast<int>(state.range(0));
    const int margin = static_cast<int>(state.range(1));
    Ppu* ppu = ppu_create(nullptr);
    fill_mode1_scene(*ppu);
    set_margins(*ppu, margin);
    std::vector<uint32_t> frame(224 * output_row_width(*ppu));
    begin_output(*ppu, frame.data(), output_row_width(*ppu) * 4, flags);
    for (auto _ : state) {
        for (int line = 0; line <= 224; ++line) draw_line(*ppu, line);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetLabel(std::string(flags ? "fast" : "per-pixel") + (margin ? ", margins 64" : ""));
    ppu_destroy(ppu);
}

BENCHMARK(BM_RenderFrame)
    ->Args({0, 0})
    ->Args({kRenderNewRenderer, 0})
    ->Args({0, 64})
    ->Args({kRenderNewRenderer, 64})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
