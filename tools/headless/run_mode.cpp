/*
 * Runs the full frame mode. It reads the ROM, optionally configures coverage capture, sets up the
 * machine and opens every requested output before the first frame, so a bad path fails with status
 * 1 before any emulation. Each loop step takes buttons from the script if one is loaded, then
 * either lets run-ahead take the frame or runs and optionally draws a plain frame. After that it
 * writes the trace line, drains audio into the WAV, and writes the shot and the save state when
 * the guest frame counter matches. render_every_frame is the state shared with the run-ahead
 * callback.
 */
#include "run_mode.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_sync.h"
#include "audio/resampler.h"
#include "audio/wav_writer.h"
#include "gen/display_modes.h"
#include "guest/coverage_capture.h"
#include "guest/cpu65816.h"
#include "guest/scheduler.h"
#include "guest/state_trace.h"
#include "app/frame_loop.h"
#include "host/config.h"
#include "host/console_control.h"
#include "host/script_runner.h"
#include "machine/cartridge.h"
#include "machine/machine.h"
#include "persist/run_ahead.h"
#include "persist/save_state.h"
#include "video/frame_png.h"
#include "video/render_frame.h"
#include "video/widescreen.h"

namespace {

// Closes the trace file on every return path, including the early error returns in the frame loop.
struct OpenFile {
    FILE* file = nullptr;
    ~OpenFile() {
        if (file) std::fclose(file);
    }
};

// Sets up the output frame for the title's display mode; returns the side margin.
int prepare_output(Ppu& ppu, std::vector<uint32_t>& picture) {
    int width = 256, height = 224;
    title_frame_size(&width, &height);
    // Half the extra width goes on each side: a 352-pixel-wide frame gives a margin of 48, and the
    // default 256 gives 0.
    const int margin = (width - 256) / 2;
    title_video_setup(&ppu, 0);
    set_margins(ppu, margin);
    // One 32-bit pixel per output column for 224 rows; the byte stride passed to begin_output is
    // the row width times 4.
    picture.assign(size_t(output_row_width(ppu)) * 224, 0);
    int flags = 0;
    if (g_settings.new_renderer) flags |= kRenderNewRenderer;
    if (g_settings.no_sprite_limits) flags |= kRenderNoSpriteLimits;
    begin_output(ppu, picture.data(), output_row_width(ppu) * 4, flags);
    return margin;
}

// Read by run_ahead_capture, which is called through a plain function pointer and has no other way
// to learn whether this run draws. Set in headless_run before the callback is installed.
bool render_every_frame = false;

// Run-ahead's pictures: the real frame is drawn as a plain run draws it, and
// the last frame ahead draws the picture the shot takes.
void run_ahead_capture(int stage) {
    // Draws only at the kRunAheadDraw stage and only when the run renders, so non-rendering runs
    // pay nothing here.
    if (stage == kRunAheadDraw && render_every_frame) render_frame(*main_machine);
}

// Writes --save-state when one was asked for; false after saying why not.
bool save_state(const HeadlessRun& run) {
    // An empty path means no state was asked for, which counts as success.
    if (run.save_state.empty() || save_state_file(run.save_state.c_str())) return true;
    std::fprintf(stderr, "corvane-headless: cannot write the state %s\n", run.save_state.c_str());
    return false;
}

}  // namespace

int headless_run(const HeadlessRun& run) {
    std::ifstream in(run.rom_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "corvane-headless: cannot read %s\n", run.rom_path.c_str());
        return 1;
    }
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    set_coprocessor_rom_path(run.rom_path.c_str());
    if (!run.coverage_dir.empty()) {
        // As --coverage-capture=on does for the program, with its own directory.
        coverage_set_directory(run.coverage_dir.c_str());
        coverage_configure(0, -1, 1);
    }
    Machine* machine = machine_setup(rom.data(), rom.size());
    if (!machine) {
        std::fprintf(stderr, "corvane-headless: the cartridge refused %s\n", run.rom_path.c_str());
        return 1;
    }
    if (const char* problem = coprocessor_setup_error(*machine->cart)) {
        std::fprintf(stderr, "corvane-headless: %s\n", problem);
        return 1;
    }
    OpenFile trace;
    if (!run.trace_path.empty() && !(trace.file = std::fopen(run.trace_path.c_str(), "w"))) {
        std::fprintf(stderr, "corvane-headless: cannot write %s\n", run.trace_path.c_str());
        return 1;
    }
    WavWriter wav;
    if (!run.wav_path.empty()) {
        if (!wav_open(wav, run.wav_path.c_str(), kNominalGuestRate, 2)) {
            std::fprintf(stderr, "corvane-headless: cannot write %s\n", run.wav_path.c_str());
            return 1;
        }
        // As in the game window: the APU follows frame-relative guest-clock targets.
        apu_set_frame_relative_targets(true);
    }
    g_settings.display_aspect = uint8_t(run.display_aspect);
    // A shot needs every frame drawn, because the picture buffer is filled only by render_frame.
    const bool render = run.render || !run.shot_path.empty();
    render_every_frame = render;
    std::vector<uint32_t> picture;
    if (render) prepare_output(*machine->ppu, picture);
    if (!run.load_state.empty() && !load_state_file(run.load_state.c_str())) {
        std::fprintf(stderr, "corvane-headless: cannot load the state %s\n", run.load_state.c_str());
        return 1;
    }

    if (!run.script_path.empty() && !load_script(run.script_path.c_str())) {
        std::fprintf(stderr, "corvane-headless: cannot read the script %s\n", run.script_path.c_str());
        return 1;
    }
    set_run_ahead_capture(run_ahead_capture);
    set_run_ahead(run.run_ahead);

    // The printed instruction count is the difference from this snapshot, so it covers only the
    // timed loop.
    const uint64_t interpreted_before = cpu_instructions_executed;
    const auto start = std::chrono::steady_clock::now();
    int ran = 0;
    for (int i = 1; i <= run.frames; i++) {
        // host_frame is 0-based while i counts from 1.
        host_frame = uint32_t(i - 1);
        const uint32_t input = script_active() ? script_frame() : 0;
        // script_frame is read before the finished check, so a quit takes effect on its own frame:
        // that frame is not run and ran keeps the last frame that was.
        if (script_active() && script_finished()) break;
        // When run_ahead_frame does not take the frame, it is run and drawn here as a plain frame.
        if (!run_ahead_frame(input)) {
            run_guest_frame(input);
            if (render) render_frame(*machine);
        }
        ran = i;
        const uint32_t frame = scheduler.frame_counter;
        if (trace.file) write_state_trace_line(trace.file, frame, main_cpu);
        if (wav.file) {
            // The lock is held while the S-DSP's sample ring is copied out.
            audio_lock();
            wav_write_ring(wav, machine->apu->dsp);
            audio_unlock();
        }
        // shot_frame 0 means the last loop step. A positive value is compared with the guest
        // counter, not with i, so no shot is written if the counter never equals it during the
        // run.
        if (!run.shot_path.empty() && (run.shot_frame > 0 ? frame == uint32_t(run.shot_frame) : i == run.frames)) {
            const int width = output_row_width(*machine->ppu);
            if (!write_frame_png(run.shot_path.c_str(), picture.data(), width, 224, width * 4)) {
                std::fprintf(stderr, "corvane-headless: cannot write %s\n", run.shot_path.c_str());
                return 1;
            }
        }
        // A positive save_at saves inside the loop on the matching guest frame. With 0, the save
        // happens after the loop instead, including when a script quit ended the run early.
        if (run.save_at > 0 && frame == uint32_t(run.save_at) && !save_state(run)) return 1;
    }
    if (run.save_at == 0 && !save_state(run)) return 1;
    // The elapsed time includes any save-state writes but not closing the WAV.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (wav.file && !wav_close(wav)) {
        std::fprintf(stderr, "corvane-headless: writing %s failed\n", run.wav_path.c_str());
        return 1;
    }
    // The rate uses ran, not run.frames, because a script can end the run early.
    std::printf("%d frames in %.3f s: %.1f frames per second\n", ran, seconds, seconds > 0 ? ran / seconds : 0.0);
    std::printf("interpreted instructions: %llu\n",
                static_cast<unsigned long long>(cpu_instructions_executed - interpreted_before));
    return 0;
}
