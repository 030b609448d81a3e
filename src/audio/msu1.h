#pragma once
// MSU-1: the cartridge-side interface through which SNES code reads a data
// file and streams CD-quality audio tracks from a pack of files on disk.
// Eight registers at $2000-$2007 (routed here by the bus while a pack is
// known); the playing track is mixed into each host audio block.
//
// Pack files, named from the pack base B: the data file B.msu and the tracks
// B-<n>.pcm: an optional "MSU1" header with a 32-bit loop point (in sample
// frames), then 44.1 kHz stereo signed 16-bit little-endian frames.
//
// Switched on by CORVANE_MSU1: a pack base, a pack folder (its prefix is
// found from the track files in it), a .msu file, or "1"/"on"/"auto"/"true"
// for the ROM's own path without its extension. "0", "off" and "false"
// leave it off. The mods commit sets the variable from an enabled pack.
//
// One unit per process, not part of save states, snapshots, rewind or
// run-ahead: loading a state does not change what plays. Speculative
// run-ahead frames see the registers as they would be but change nothing
// that the rollback cannot restore: the data port position comes back and
// track selection, play, stop and volume are left to the real frames.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/dsp.h"

constexpr int kMsu1SampleRate = 44100;
constexpr size_t kMsu1PackBaseMax = 1023;
constexpr int kMsu1MaxCarried = 8;

// What the guest can see and change through the registers.
struct Msu1Registers {
    uint8_t seek_latch[4];
    uint8_t track_latch;
    uint8_t volume;
    bool playing;
    bool repeat;
    bool track_missing;
    bool track_open;
};

// A numbered track or the data file found in the pack's folder under another
// spelling (zero-padded numbers, any letter case of the extension).
struct Msu1PackFile {
    int track;  // -1: the data file
    std::string path;
};

struct Msu1 {
    bool enabled = false;
    bool awaiting_rom_path = false;
    bool base_set = false;
    std::string pack_base;
    std::vector<Msu1PackFile> pack_files;
    FILE* track = nullptr;
    uint32_t loop_point = 0;  // sample frames
    uint32_t data_start = 0;  // bytes: 8 with a header, else 0
    Msu1Registers regs{};
    FILE* data = nullptr;
    bool data_open_tried = false;
    // Mixer: scratch for one block's source frames, the frames read but not
    // yet consumed, and the position of the next output frame among them.
    std::vector<StereoFrame> mixer_buffer;
    StereoFrame carried[kMsu1MaxCarried]{};
    int carried_count = 0;
    double source_position = 0;
    // Speculative frames work on a copy of the registers; the data port's
    // real position is kept from their first access to it.
    bool speculating = false;
    Msu1Registers speculative_regs{};
    bool data_position_saved = false;
    int64_t data_position = 0;
};

extern Msu1 msu1;

// Start-up, before the ROM path is known: closes the pack's files, clears
// everything and reads CORVANE_MSU1.
void msu1_init();
// Start-up with the chosen ROM: the pack base when the variable asked for it.
void msu1_set_rom_path(const char* path);
// The bus routes $2000-$2007 here only while this holds.
inline bool msu1_active() { return msu1.enabled && msu1.base_set; }

// Run-ahead's speculative frames begin (true) and end (false); the caller
// holds the audio lock. Entering copies the registers the guest sees; leaving
// puts the data port back where the real frames left it.
void msu1_set_speculative(bool speculative);

// Registers by address & 7; both take the audio lock.
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);

// Adds the playing track into `frames` stereo frames at `host_rate` (the
// caller holds the audio lock): resampled linearly, scaled by the volume,
// looping to the loop point with repeat on and stopping at the end without.
void msu1_mix(int16_t* block, int frames, int host_rate);

// The prefix shared by most numbered track files in `directory` (the pack
// base it gives, "" when there are none) and how many tracks carry it.
std::string msu1_detect_pack_base(const std::string& directory, int& tracks);
