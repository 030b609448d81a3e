/*
 * Emulates the MSU-1 registers and audio. It handles status, data and identification reads, and
 * seek, track, volume and control writes. Tracks stream from <base>-<n>.pcm files and are mixed
 * into host blocks; data comes from <base>.msu. The MSU1 setting turns it off, names a folder (the
 * prefix is detected), a path, or waits for the ROM path. Speculative frames use a copy of the
 * registers, leave the real track alone and restore the data file position on leaving. msu1_mix
 * reads only the real registers.
 */
#include "audio/msu1.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <new>

#include "audio/apu_sync.h"
#include "host/env_setting.h"

Msu1 msu1;

namespace {

// Registers 2..7 read these six characters, index (address & 7) - 2.
constexpr char kIdentification[] = "S-MSU1";
constexpr int kMaxPrefixes = 16;
// The shortest accepted name, such as a-1.pcm.
constexpr size_t kMinTrackNameLength = 7;
constexpr uint32_t kMaxTrack = 65535;
constexpr uint8_t kStatusRevision = 0x01;
constexpr uint8_t kStatusTrackMissing = 0x08, kStatusPlaying = 0x10, kStatusRepeat = 0x20;

// Track frames are read straight into StereoFrame, which needs 4-byte frames on a little-endian
// host.
static_assert(sizeof(StereoFrame) == 4, "track frames are read in place");
static_assert(std::endian::native == std::endian::little, "track frames are little-endian on disk");

bool ends_with_ignoring_case(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// "<prefix>-<digits>.pcm" (any letter case of "pcm"): the prefix and the
// digits' value (capped just above the largest track number).
bool parse_track_name(const std::string& name, std::string& prefix, uint32_t& number) {
    // For example, game-12.PCM gives prefix game and track 12, while game-.pcm and game12.pcm are
    // rejected. The cap stops long digit runs from overflowing.
    if (name.size() < kMinTrackNameLength || !ends_with_ignoring_case(name, ".pcm")) return false;
    const size_t digits_end = name.size() - 4;
    size_t digits = digits_end;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') digits--;
    if (digits == digits_end || digits == 0 || name[digits - 1] != '-') return false;
    number = 0;
    for (size_t i = digits; i < digits_end; i++)
        number = std::min<uint32_t>(number * 10 + uint32_t(name[i] - '0'), kMaxTrack + 1);
    prefix = name.substr(0, digits - 1);
    return true;
}

// Entry names of a directory in name order (none when it cannot be read).
std::vector<std::string> directory_names(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error), end;
    // A read error ends the listing and the names read so far are still returned. Sorting makes
    // order of first appearance follow name order.
    for (; !error && it != end; it.increment(error)) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Splits a pack base into its folder and the file-name prefix.
void split_base(const std::string& base, std::string& directory, std::string& prefix) {
    const size_t slash = base.find_last_of("/\\");
    // For example, /x/pack gives /x and pack, /pack keeps the root /, and a bare pack uses ".".
    directory = slash == std::string::npos ? "." : base.substr(0, slash == 0 ? 1 : slash);
    prefix = slash == std::string::npos ? base : base.substr(slash + 1);
}

// Files of the pack under spellings other than the base's own names.
void index_pack_files() {
    msu1.pack_files.clear();
    std::string directory, prefix;
    split_base(msu1.pack_base, directory, prefix);
    // No extra slash after a folder that already ends in one, such as /.
    const std::string separator = directory.back() == '/' ? "" : "/";
    for (const std::string& name : directory_names(directory)) {
        std::string entry_prefix;
        uint32_t number;
        if (parse_track_name(name, entry_prefix, number) && entry_prefix == prefix && number <= kMaxTrack)
            msu1.pack_files.push_back({int(number), directory + separator + name});
        else if (name.size() == prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
                 ends_with_ignoring_case(name, ".msu"))
            msu1.pack_files.push_back({-1, directory + separator + name});
    }
}

void set_pack_base(const std::string& base) {
    // The base is cut to at most kMsu1PackBaseMax characters.
    msu1.pack_base = base.substr(0, kMsu1PackBaseMax);
    msu1.base_set = true;
    index_pack_files();
}

// The pack's file by its own name, else under another spelling.
FILE* open_pack_file(const std::string& name, int track) {
    // The exact name first, then each indexed spelling for that track; -1 is the data file.
    if (FILE* file = std::fopen(name.c_str(), "rb")) return file;
    for (const Msu1PackFile& entry : msu1.pack_files)
        if (entry.track == track)
            if (FILE* file = std::fopen(entry.path.c_str(), "rb")) return file;
    return nullptr;
}

FILE* open_track(uint32_t n) { return open_pack_file(msu1.pack_base + "-" + std::to_string(n) + ".pcm", int(n)); }

void close_file(FILE*& file) {
    if (file) std::fclose(file);
    file = nullptr;
}

bool means_on(const char* value) {
    for (const char* word : {"1", "on", "auto", "true"})
        if (strcasecmp(value, word) == 0) return true;
    return false;
}

bool means_off(const char* value) {
    for (const char* word : {"0", "off", "false"})
        if (strcasecmp(value, word) == 0) return true;
    return false;
}

Msu1Registers& visible_registers() { return msu1.speculating ? msu1.speculative_regs : msu1.regs; }

// The data file, opened on first use and tried only once; in a speculative
// frame its real position is kept before anything moves it.
FILE* data_file() {
    // The data file is tried only once; a missing file is not looked for again until msu1_init.
    if (!msu1.data && !msu1.data_open_tried) {
        msu1.data_open_tried = true;
        msu1.data = open_pack_file(msu1.pack_base + ".msu", -1);
    }
    // Saved the first time the data file is touched in a speculative frame;
    // msu1_set_speculative(false) seeks back to it.
    if (msu1.data && msu1.speculating && !msu1.data_position_saved) {
        msu1.data_position = ftello(msu1.data);
        msu1.data_position_saved = true;
    }
    return msu1.data;
}

// While speculating, it only probes whether the track opens and sets the visible flags, leaving
// the real file, position and carried frames alone. Otherwise it opens the track and reads an
// 8-byte header: MSU1 then a little-endian loop point in frames. Without that header, data starts
// at byte 0 with loop point 0.
void select_track(uint32_t n) {
    Msu1Registers& r = visible_registers();
    r.playing = false;
    if (msu1.speculating) {
        FILE* probe = open_track(n);
        r.track_missing = probe == nullptr;
        r.track_open = probe != nullptr;
        close_file(probe);
        return;
    }
    close_file(msu1.track);
    r.track_missing = false;
    r.track_open = false;
    msu1.carried_count = 0;
    msu1.source_position = 0;
    msu1.track = open_track(n);
    if (!msu1.track) {
        r.track_missing = true;
        return;
    }
    r.track_open = true;
    uint8_t header[8];
    if (std::fread(header, 1, sizeof header, msu1.track) == sizeof header && std::memcmp(header, "MSU1", 4) == 0) {
        msu1.loop_point = uint32_t(header[4] | header[5] << 8 | header[6] << 16) | uint32_t(header[7]) << 24;
        msu1.data_start = 8;
    } else {
        msu1.loop_point = 0;
        msu1.data_start = 0;
        // Rewinds past the bytes the failed header read consumed.
        fseeko(msu1.track, 0, SEEK_SET);
    }
}

// Reads source frames [have, need) of the block, looping with repeat on. A
// loop that yields no frame (the loop point at or past the end) stops the
// track like its end without repeat; the missing frames are silence.
void read_source_frames(StereoFrame* frames, size_t have, size_t need) {
    bool just_looped = false;
    while (have < need) {
        const size_t got = std::fread(frames + have, sizeof(StereoFrame), need - have, msu1.track);
        have += got;
        if (got > 0) just_looped = false;
        if (have == need) return;
        // Stops on a read error, without repeat, or when a loop just produced nothing, which
        // prevents an endless loop.
        if (!msu1.regs.repeat || just_looped || std::ferror(msu1.track)) break;
        // Loop point in frames of 4 bytes after the header, for example 8 + 100 * 4 = 408.
        const off_t loop = off_t(msu1.data_start) + off_t(msu1.loop_point) * off_t(sizeof(StereoFrame));
        if (fseeko(msu1.track, loop, SEEK_SET) != 0) break;
        just_looped = true;
    }
    msu1.regs.playing = false;
    std::fill(frames + have, frames + need, StereoFrame{});
}

inline int16_t add_scaled(int16_t out, int sample, int volume) {
    // Volume 255 adds the sample at full level and 128 about half; the sum is clamped to 16 bits.
    const int mixed = out + volume * sample / 255;
    return int16_t(std::clamp(mixed, -32768, 32767));
}

}  // namespace

// Counts track-named files per prefix, keeping only the first 16 distinct prefixes in name order,
// and picks the most frequent; ties go to the earlier one. Trailing separators are stripped from
// the folder. With no track files it returns an empty string and 0 tracks.
std::string msu1_detect_pack_base(const std::string& directory, int& tracks) {
    std::string dir = directory;
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    std::vector<std::pair<std::string, int>> prefixes;  // in order of first appearance
    for (const std::string& name : directory_names(directory)) {
        std::string prefix;
        uint32_t number;
        if (!parse_track_name(name, prefix, number)) continue;
        auto found = std::find_if(prefixes.begin(), prefixes.end(), [&](const auto& p) { return p.first == prefix; });
        if (found != prefixes.end())
            found->second++;
        else if (prefixes.size() < size_t(kMaxPrefixes))
            prefixes.push_back({prefix, 1});
    }
    tracks = 0;
    if (prefixes.empty()) return "";
    auto best = prefixes.begin();
    for (auto it = prefixes.begin(); it != prefixes.end(); ++it)
        if (it->second > best->second) best = it;
    tracks = best->second;
    return dir + "/" + best->first;
}

void msu1_init() {
    close_file(msu1.track);
    close_file(msu1.data);
    // The files are closed first, since the reset drops their pointers.
    msu1 = Msu1{};
    msu1.regs.volume = 255;
    const char* value = env_setting("MSU1");
    if (!value || means_off(value)) return;
    msu1.enabled = true;
    if (means_on(value)) {
        msu1.awaiting_rom_path = true;
    } else {
        std::string base = value;
        // A pack named by its data file: the base is the path without ".msu".
        if (base.size() > 4 && ends_with_ignoring_case(base, ".msu")) base.resize(base.size() - 4);
        std::error_code error;
        // If the folder has no track files, the folder path itself stays the base.
        if (std::filesystem::is_directory(base, error)) {
            int tracks = 0;
            const std::string detected = msu1_detect_pack_base(base, tracks);
            if (!detected.empty()) {
                base = detected;
                std::printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", base.c_str(), tracks);
                std::fflush(stdout);
            }
        }
        set_pack_base(base);
    }
    std::printf("[MSU-1] enabled: base='%s'\n", msu1.base_set ? msu1.pack_base.c_str() : "(awaiting ROM path)");
    std::fflush(stdout);
}

void msu1_set_rom_path(const char* path) {
    // Only acts while waiting for a ROM path and before a base is set, so only the first call
    // counts.
    if (!msu1.enabled || !msu1.awaiting_rom_path || msu1.base_set || !path || !*path) return;
    std::string base = path;
    const size_t dot = base.find_last_of('.');
    const size_t separator = base.find_last_of("/\\");
    // Strips the extension only if the dot is after the last separator, for example roms/game.sfc
    // becomes roms/game but roms.v2/game is unchanged.
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) base.resize(dot);
    set_pack_base(base);
}

// Entering copies the real registers into the speculative set, which writes then change. Leaving
// drops that set and seeks the data file back if its position was saved.
void msu1_set_speculative(bool speculative) {
    if (speculative == msu1.speculating) return;
    if (speculative) {
        msu1.speculative_regs = msu1.regs;
        msu1.data_position_saved = false;
    } else if (msu1.data_position_saved && msu1.data) {
        fseeko(msu1.data, off_t(msu1.data_position), SEEK_SET);
    }
    msu1.speculating = speculative;
}

uint8_t msu1_read(uint16_t address) {
    if (!msu1_active()) return 0;
    audio_lock();
    const Msu1Registers& r = visible_registers();
    uint8_t value;
    switch (address & 7) {
    case 0:
        value = uint8_t(kStatusRevision | (r.repeat ? kStatusRepeat : 0) | (r.playing ? kStatusPlaying : 0) |
                        (r.track_missing ? kStatusTrackMissing : 0));
        break;
    case 1: {
        FILE* file = data_file();
        // Reads the next data byte, 0 at end of file or with no data file.
        const int byte = file ? std::fgetc(file) : EOF;
        value = byte == EOF ? 0 : uint8_t(byte);
        break;
    }
    default: value = uint8_t(kIdentification[(address & 7) - 2]); break;
    }
    audio_unlock();
    return value;
}

void msu1_write(uint16_t address, uint8_t value) {
    if (!msu1_active()) return;
    audio_lock();
    Msu1Registers& r = visible_registers();
    switch (address & 7) {
    // Bytes 0..3 latch a 32-bit seek offset, and writing byte 3 seeks the data file.
    case 0: case 1: case 2: r.seek_latch[address & 7] = value; break;
    case 3:
        r.seek_latch[3] = value;
        if (FILE* file = data_file()) {
            const uint32_t offset = uint32_t(r.seek_latch[0] | r.seek_latch[1] << 8 | r.seek_latch[2] << 16) |
                                    uint32_t(r.seek_latch[3]) << 24;
            fseeko(file, off_t(offset), SEEK_SET);
        }
        break;
    case 4: r.track_latch = value; break;
    // The high byte written here joins the low byte latched through register 4.
    case 5: select_track(uint32_t(value) << 8 | r.track_latch); break;
    case 6: r.volume = value; break;
    case 7:
        r.repeat = value & 2;
        // Play only starts with a track open; while speculating, the probed flags decide.
        r.playing = (value & 1) && r.track_open && !r.track_missing;
        break;
    }
    audio_unlock();
}

// Linearly interpolates source frames at step = source rate / host rate from the fractional
// source_position. Frames carried from the last block go first and the rest are read from the
// track. Frames not yet passed are carried over, up to kMsu1MaxCarried, along with the fraction.
void msu1_mix(int16_t* block, int frames, int host_rate) {
    if (!msu1_active() || !msu1.regs.playing || !msu1.track || frames <= 0) return;
    // A host rate below 1 gives step 1.
    const double step = double(kMsu1SampleRate) / (host_rate < 1 ? kMsu1SampleRate : host_rate);
    const double p = msu1.source_position;
    const double last_position = (frames - 1) * step + p;
    const size_t last = last_position < double(INT32_MAX - 2) ? size_t(last_position) : 0;
    // Two more than last, so the right-hand neighbour of the last position exists.
    const size_t need = last + 2;
    std::vector<StereoFrame>& source = msu1.mixer_buffer;
    if (source.size() < need) {
        try {
            source.resize(need);
        } catch (const std::bad_alloc&) {
            // If the buffer cannot grow, this block is left unmixed and the position does not
            // move.
            return;
        }
    }
    const size_t carried = std::min(size_t(msu1.carried_count), need);
    std::copy(msu1.carried, msu1.carried + carried, source.begin());
    read_source_frames(source.data(), carried, need);

    // Volume 0 skips the mixing, but the track is still read and the position advances.
    if (const int volume = msu1.regs.volume) {
        for (int i = 0; i < frames; i++) {
            const double x = i * step + p;
            const size_t k = size_t(x);
            const double f = x - double(k);
            const StereoFrame a = source[std::min(k, last + 1)];
            const StereoFrame b = source[std::min(k + 1, last + 1)];
            block[2 * i] = add_scaled(block[2 * i], int(a.left + (b.left - a.left) * f), volume);
            block[2 * i + 1] = add_scaled(block[2 * i + 1], int(a.right + (b.right - a.right) * f), volume);
        }
    }

    const double end = frames * step + p;
    // For example, step 1.0, p 0.5 and 800 frames give last 799 and need 801. end is 800.5, so 800
    // are used, 1 frame is carried and the position becomes 0.5.
    const size_t used = std::min(need, size_t(end));
    msu1.carried_count = int(std::min(need - used, size_t(kMsu1MaxCarried)));
    std::copy(source.begin() + long(used), source.begin() + long(used) + msu1.carried_count, msu1.carried);
    msu1.source_position = end - double(used);
}
