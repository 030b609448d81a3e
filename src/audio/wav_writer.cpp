/*
 * Streams interleaved 16-bit samples into a PCM WAV file: wav_open writes a header whose sizes are
 * zero, wav_write and wav_write_ring append little-endian samples while counting frames, and
 * wav_close rebuilds the header from that count and writes it over the start of the file. Any
 * failed write sets the shared failed flag, which only wav_close reports.
 */
#include "audio/wav_writer.h"

#include <cstring>

#include "audio/dsp.h"

namespace {

constexpr uint32_t kHeaderBytes = 44;

// Little-endian: the low byte goes first.
void put_u16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    put_u16(p, v & 0xFFFF);
    put_u16(p + 2, v >> 16);
}

// The RIFF header of a PCM file with `data_bytes` of samples.
void build_header(uint8_t (&h)[kHeaderBytes], int rate, int channels, uint32_t data_bytes) {
    // Bytes per frame, which is 2 per channel. A 1000-frame stereo file has 4000 data bytes and a
    // RIFF size of 4036.
    const uint32_t block_align = uint32_t(channels) * 2;
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 4, 36 + data_bytes);
    put_u32(h + 16, 16);  // fmt chunk size
    put_u16(h + 20, 1);   // PCM
    put_u16(h + 22, uint32_t(channels));
    put_u32(h + 24, uint32_t(rate));
    put_u32(h + 28, uint32_t(rate) * block_align);
    put_u16(h + 32, block_align);
    put_u16(h + 34, 16);
    put_u32(h + 40, data_bytes);
}

}  // namespace

bool wav_open(WavWriter& wav, const char* path, int rate, int channels) {
    wav = WavWriter{};
    wav.file = std::fopen(path, "wb");
    if (wav.file == nullptr) return false;
    wav.rate = rate;
    wav.channels = channels;
    uint8_t header[kHeaderBytes];
    build_header(header, rate, channels, 0);
    // A failed header write still returns true. Only wav_close reports it.
    wav.failed = std::fwrite(header, 1, sizeof header, wav.file) != sizeof header;
    return true;
}

void wav_write(WavWriter& wav, const int16_t* samples, uint32_t frames) {
    if (wav.file == nullptr) return;
    const uint32_t count = frames * uint32_t(wav.channels);
    for (uint32_t i = 0; i < count; i++) {
        uint8_t bytes[2];
        put_u16(bytes, uint16_t(samples[i]));
        if (std::fwrite(bytes, 1, 2, wav.file) != 2) wav.failed = true;
    }
    // Counted whether or not the writes succeeded.
    wav.frames += frames;
}

void wav_write_ring(WavWriter& wav, SDsp& dsp) {
    // Only the frames counted here are written and then advanced past in the ring.
    const uint32_t fill = dsp_ring_fill(dsp);
    for (uint32_t i = 0; i < fill; i++) {
        const StereoFrame f = dsp_ring_peek(dsp, i);
        const int16_t samples[2] = {f.left, f.right};
        wav_write(wav, samples, 1);
    }
    dsp_ring_advance(dsp, fill);
}

bool wav_close(WavWriter& wav) {
    if (wav.file == nullptr) return false;
    uint8_t header[kHeaderBytes];
    build_header(header, wav.rate, wav.channels, wav.frames * uint32_t(wav.channels) * 2);
    // The file is closed even when the header rewrite is skipped or fails.
    bool ok = !wav.failed && std::fseek(wav.file, 0, SEEK_SET) == 0 &&
              std::fwrite(header, 1, sizeof header, wav.file) == sizeof header;
    ok = std::fclose(wav.file) == 0 && ok;
    wav.file = nullptr;
    return ok;
}
