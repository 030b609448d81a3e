/*
 * Saves and loads the main machine's state as a byte stream. The stream holds a board magic, the
 * format version and every machine block, and it is wrapped in the integrity envelope when the
 * title has a save identity. Saving makes a counting pass under the audio lock to learn the size,
 * then writes into a buffer of exactly that size. Loading checks permission, envelope, magic and
 * version, and takes a backup stream unless this is a run-ahead rollback. It then reads every
 * block at the file's version, puts the backup back if the read fails, and raises the generation
 * counter that state_generation reports.
 */
#include "persist/save_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/apu_sync.h"
#include "audio/host_audio.h"
#include "gen/game_info.h"
#include "guest/scheduler.h"
#include "machine/machine.h"
#include "persist/snapshot_stream.h"
#include "persist/state_envelope.h"
#include "persist/state_replaced.h"
#include "persist/state_stream.h"
#include "persist/write_file_atomic.h"

namespace {

// Shared counter read by state_generation and bumped by raise_state_generation; it is unsigned, so
// it wraps to 0 after 2^32 raises.
uint32_t generation = 0;

// Saving and loading are refused only when the title supplies a state_allowed hook and that hook
// returns false; with no game info, or no hook, they are allowed.
bool state_permitted(const GameInfo* info) { return !info || !info->state_allowed || info->state_allowed(); }

// Null means the title uses the bare stream; non-null means every state file must carry the
// envelope with this identity.
const char* save_identity(const GameInfo* info) { return info && info->save_identity ? info->save_identity() : nullptr; }

// Reads the whole of a regular file of 1 byte to 16 MiB.
bool read_state_file(const char* path, std::vector<uint8_t>& bytes) {
    // O_CLOEXEC keeps the descriptor from leaking into child processes.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    // Measuring the open descriptor checks the same file that is then read; an empty file or one
    // over 16 MiB is refused before any byte is read.
    bool ok = fstat(fd, &info) == 0 && info.st_size >= 1 && uint64_t(info.st_size) <= kMaxStateFileSize;
    if (ok) {
        bytes.resize(size_t(info.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
            // A read cut short by a signal is retried. A zero return means end of file before the
            // expected size, for example a file that shrank, and it leaves `ok` false.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += size_t(got);
        }
        ok = done == bytes.size();
    }
    close(fd);
    return ok;
}

// The stream proper, inside or without the envelope as the title asks.
bool unwrap(const uint8_t* data, size_t length, const GameInfo* info, const uint8_t** stream, size_t* stream_length) {
    const char* identity = save_identity(info);
    // The four cases: envelope with identity goes to open_envelope; envelope without identity, or
    // identity without envelope, is refused; neither passes the data through unchanged.
    const bool enveloped = has_envelope(data, length);
    if (enveloped && identity) return open_envelope(data, length, identity, stream, stream_length);
    if (enveloped || identity) return false;
    *stream = data;
    *stream_length = length;
    return true;
}

uint32_t stream_version(const uint8_t* stream) {
    // Little-endian u32 in bytes 4..7, right after the 4-byte magic; the caller has already
    // checked that the length is at least kStreamHeaderSize. Bytes 0A 00 00 00 give version 10.
    return uint32_t(stream[4]) | uint32_t(stream[5]) << 8 | uint32_t(stream[6]) << 16 | uint32_t(stream[7]) << 24;
}

// Puts back the state taken before a load that failed part-way.
void restore_backup(Machine& machine, const std::vector<uint8_t>& backup) {
    // The backup came from stream_into(backup, 0, 0), so it begins with the 8-byte header, which
    // is skipped here. It was written at the current version by this program and so always carries
    // exact resumption, hence `true`.
    StateStream reader = StateStream::memory_reader(backup.data() + kStreamHeaderSize, backup.size() - kStreamHeaderSize);
    machine_blocks(reader, machine, StreamLayout{});
    machine_state_replaced(machine, true);
}

// Counts, then writes, the main machine's stream into `out` at `offset`.
bool stream_into(std::vector<uint8_t>& out, size_t offset, size_t tail) {
    // A writer with no buffer only counts bytes. The second pass writes into a region of exactly
    // that size, and both positions must agree or the result is refused.
    StateStream counter = StateStream::memory_writer(nullptr, 0);
    if (!stream_main_machine(counter)) return false;
    // Zero-filled so that the `tail` bytes (the envelope's CRC slot) exist before the envelope is
    // sealed.
    out.assign(offset + counter.position() + tail, 0);
    StateStream writer = StateStream::memory_writer(out.data() + offset, counter.position());
    return stream_main_machine(writer) && writer.position() == counter.position();
}

}  // namespace

bool stream_main_machine(StateStream& s) {
    if (!main_machine || !main_machine->cart) return false;
    Machine& m = *main_machine;
    char magic[4];
    // The 8-byte header: the 4-byte board magic followed by the u32 format version.
    std::memcpy(magic, state_magic(*m.cart), 4);
    s.transfer(magic, 4);
    uint32_t version = state_format_version();
    s.u32(version);
    machine_blocks(s, m, StreamLayout{});
    return s.ok();
}

bool save_state_bytes(std::vector<uint8_t>& out) {
    const GameInfo* info = scheduler_game_info();
    if (!state_permitted(info)) return false;
    const char* identity = save_identity(info);
    if (identity && !save_identity_valid(identity)) return false;
    audio_lock();
    // When enveloped, the payload starts 48 bytes in and 4 bytes are left for the CRC. For a
    // 1000-byte payload `out` holds 1052 bytes, and seal gets 1052 - 52 = 1000.
    const bool ok = identity ? stream_into(out, kEnvelopeHeaderSize, 4) : stream_into(out, 0, 0);
    audio_unlock();
    if (!ok) return false;
    if (identity) seal_envelope(out.data(), out.size() - kEnvelopeOverhead, identity);
    return true;
}

size_t state_to_memory(uint8_t* buffer, size_t capacity) {
    const char* identity = save_identity(scheduler_game_info());
    if (!buffer || (identity && !save_identity_valid(identity))) return 0;
    // Header 48 and footer 4 when enveloped, both 0 otherwise. The writer is bounded to the room
    // between them, so a stream that does not fit fails and returns 0.
    const size_t header = identity ? kEnvelopeHeaderSize : 0, footer = identity ? kEnvelopeOverhead - header : 0;
    if (capacity < header + footer) return 0;
    audio_lock();
    StateStream writer = StateStream::memory_writer(buffer + header, capacity - header - footer);
    const bool streamed = stream_main_machine(writer);
    audio_unlock();
    if (!streamed) return 0;
    if (identity) seal_envelope(buffer, writer.position(), identity);
    return header + writer.position() + footer;
}

size_t state_size() {
    const bool enveloped = save_identity(scheduler_game_info()) != nullptr;
    audio_lock();
    StateStream counter = StateStream::memory_writer(nullptr, 0);
    const bool ok = stream_main_machine(counter);
    audio_unlock();
    // Payload length plus the 52 bytes of envelope overhead when the title has an identity.
    return ok ? counter.position() + (enveloped ? kEnvelopeOverhead : 0) : 0;
}

bool load_state_bytes(const uint8_t* data, size_t length, StateLoadKind kind) {
    if (!main_machine || !main_machine->cart || !data || length > kMaxStateFileSize) return false;
    Machine& m = *main_machine;
    const GameInfo* info = scheduler_game_info();
    if (!state_permitted(info)) return false;
    const uint8_t* stream = nullptr;
    size_t stream_length = 0;
    if (!unwrap(data, length, info, &stream, &stream_length)) return false;
    if (stream_length < kStreamHeaderSize || std::memcmp(stream, state_magic(*m.cart), 4) != 0) return false;
    const uint32_t version = stream_version(stream);
    if (version < kOldestStateVersion || version > kStateFormatVersion) return false;
    // Beyond the program's own range of 6..kStateFormatVersion, the title may demand a higher
    // minimum or reject the whole stream (header included) through its own hook.
    if (info && info->state_min_version && version < info->state_min_version()) return false;
    if (info && info->state_validate && !info->state_validate(stream, stream_length)) return false;

    StreamLayout layout;
    layout.legacy_dma = stream_has_legacy_dma(stream, stream_length, version);
    // Rewind and rollback keep the S-DSP's sample ring; only a normal load replaces it.
    layout.keep_ring = kind != StateLoadKind::normal;

    audio_lock();
    // Run-ahead trusts the snapshot it took a moment ago; any other load can
    // meet a damaged file and must be able to put everything back.
    std::vector<uint8_t> backup;
    // The backup is taken under the same audio lock as the load, so nothing runs between the two.
    if (kind != StateLoadKind::rollback && !stream_into(backup, 0, 0)) {
        audio_unlock();
        return false;
    }
    bool exact = false, ok = false;
    {
        // While the scope lives, state_format_version() reports the file's version, which makes
        // machine_blocks choose the per-version blocks. The scope closes before restore_backup, so
        // the backup is read at the current version.
        StateFormatVersionScope scope(version);
        StateStream reader =
            StateStream::memory_reader(stream + kStreamHeaderSize, stream_length - kStreamHeaderSize);
        exact = machine_blocks(reader, m, layout);
        // Bytes left over after the last block count as a failure.
        ok = reader.ok() && reader.remaining() == 0;
    }
    if (!ok) {
        if (!backup.empty()) restore_backup(m, backup);
        audio_unlock();
        return false;
    }
    // Only a file load primes the resampler again; rewind and rollback keep it running.
    if (kind == StateLoadKind::normal) audio_restart_priming();
    machine_state_replaced(m, exact);
    audio_unlock();
    // The title's hook runs after the audio lock is released.
    if (info && info->state_loaded) info->state_loaded(version);
    if (kind != StateLoadKind::rollback) raise_state_generation();
    return true;
}

bool save_state_file(const char* path) {
    std::vector<uint8_t> bytes;
    if (!path || !save_state_bytes(bytes)) return false;
    bool created = false;
    // Which message is printed depends on `created`, as reported by replace_file_atomic.
    if (replace_file_atomic(path, bytes.data(), bytes.size(), &created)) return true;
    printf(created ? "Save write error: %s\n" : "Failed fopen for save: %s\n", path);
    return false;
}

bool load_state_file(const char* path) {
    // Permission is checked before the file is read, so a forbidden load does not touch the disk;
    // the load itself runs as a normal load.
    if (!path || !state_permitted(scheduler_game_info())) return false;
    std::vector<uint8_t> bytes;
    if (!read_state_file(path, bytes)) return false;
    return load_state_bytes(bytes.data(), bytes.size());
}

uint32_t state_generation() { return generation; }

void raise_state_generation() { ++generation; }
