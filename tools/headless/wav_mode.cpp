/*
 * Runs a ROM for a fixed number of guest frames with no input and, after every frame, copies the
 * S-DSP's sample ring into a stereo WAV at kNominalGuestRate, holding the audio lock while
 * reading. Frame-relative APU targets are switched on before the first frame. The sample count is
 * taken before wav_close, and every failure exits with status 1.
 */
#include "wav_mode.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_sync.h"
#include "audio/resampler.h"
#include "audio/wav_writer.h"
#include "guest/scheduler.h"

int headless_write_wav(const char* rom_path, int frames, const char* wav_path) {
    std::ifstream in(rom_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "corvane-headless: cannot read %s\n", rom_path);
        return 1;
    }
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Machine* machine = machine_setup(rom.data(), rom.size());
    if (!machine) {
        std::fprintf(stderr, "corvane-headless: the cartridge refused %s\n", rom_path);
        return 1;
    }
    WavWriter wav;
    if (!wav_open(wav, wav_path, kNominalGuestRate, 2)) {
        std::fprintf(stderr, "corvane-headless: cannot write %s\n", wav_path);
        return 1;
    }
    // As in the game window: the APU follows frame-relative guest-clock targets.
    apu_set_frame_relative_targets(true);
    for (int frame = 0; frame < frames; frame++) {
        run_guest_frame(0);
        audio_lock();
        wav_write_ring(wav, machine->apu->dsp);
        audio_unlock();
    }
    const uint32_t written = wav.frames;
    if (!wav_close(wav)) {
        std::fprintf(stderr, "corvane-headless: writing %s failed\n", wav_path);
        return 1;
    }
    std::printf("%d frames: %u samples at %d Hz written to %s\n", frames, written, kNominalGuestRate, wav_path);
    return 0;
}
