/*
 * Keeps in-memory snapshots for run-ahead rollback. A snapshot is the state stream (enveloped as a
 * file would be), then the title's extra bytes, then a trailer holding the extra length as a u32
 * and a fixed-size host record. snapshot_to_memory writes these in that order.
 * snapshot_from_memory works back from the end: it checks the record's tag and version, reads the
 * extra length just before the record, loads the stream as a rollback, hands the extras to the
 * title, and restores the host record last. snapshot_size gives the buffer size these need.
 */
#include "persist/state_snapshot.h"

#include "audio/apu.h"
#include "audio/apu_state.h"
#include "audio/apu_sync.h"
#include "audio/shadow_mixer.h"
#include "gen/game_info.h"
#include "guest/scheduler.h"
#include "machine/machine.h"
#include "persist/save_state.h"
#include "persist/state_stream.h"

namespace {

constexpr uint32_t kHostRecordVersion = 7;

// The stream carries everything the machine needs to continue exactly; the
// record adds the host's own choices that a rollback keeps: the guest-clock
// state with its frame-relative mode, and the shadow mixer's windows, so that
// speculative frames leave no trace in its verdicts.
void host_record(StateStream& s) {
    // The record is padded to kHostRecordSize from its start, so a reader can always find it at a
    // fixed distance from the buffer's end.
    const size_t start = s.position();
    s.tag("RBRS");
    uint32_t version = kHostRecordVersion;
    s.u32(version);
    // When loading, `version` is read from the stream; any other value fails the stream.
    if (version != kHostRecordVersion) s.fail();
    ApuGuestClock clock = apu_guest_clock();
    apu_guest_clock_state(s, clock, true);
    ShadowMixer* shadow = main_machine && main_machine->apu ? main_machine->apu->dsp.shadow : nullptr;
    bool with_shadow = shadow != nullptr;
    s.flag(with_shadow);
    if (with_shadow && shadow) shadow_mixer_state(s, *shadow);
    s.pad(kHostRecordSize - (s.position() - start));
    // The guest clock is applied only after the whole record has read correctly.
    if (s.loading() && s.ok()) apu_set_guest_clock(clock);
}

const GameInfo* title_info() { return scheduler_game_info(); }

size_t extra_size(const GameInfo* info) {
    return info && info->snapshot_extra_size ? info->snapshot_extra_size() : 0;
}

}  // namespace

size_t snapshot_size() {
    const size_t stream = state_size();
    // Zero when there is no machine to stream.
    return stream ? stream + extra_size(title_info()) + kSnapshotTrailerSize : 0;
}

size_t snapshot_to_memory(uint8_t* buffer, size_t capacity) {
    if (!buffer || capacity < kSnapshotTrailerSize) return 0;
    // The trailer's bytes are held back from the stream's capacity so that they always fit.
    const size_t stream_length = state_to_memory(buffer, capacity - kSnapshotTrailerSize);
    if (stream_length == 0) return 0;
    const GameInfo* info = title_info();
    const size_t room = capacity - stream_length - kSnapshotTrailerSize;
    size_t extra = 0;
    if (info && info->snapshot_extra_capture) {
        extra = info->snapshot_extra_capture(buffer + stream_length, room);
        // A title hook that captured nothing, or claims more than the remaining room, fails the
        // whole snapshot.
        if (extra == 0 || extra > room) return 0;
    }
    StateStream trailer = StateStream::memory_writer(buffer + stream_length + extra, kSnapshotTrailerSize);
    uint32_t extra_length = uint32_t(extra);
    trailer.u32(extra_length);
    audio_lock();
    host_record(trailer);
    audio_unlock();
    return trailer.ok() ? stream_length + extra + kSnapshotTrailerSize : 0;
}

bool snapshot_from_memory(const uint8_t* buffer, size_t length) {
    if (!buffer || length <= kSnapshotTrailerSize) return false;
    const uint8_t* record = buffer + length - kHostRecordSize;
    StateStream check = StateStream::memory_reader(record, kHostRecordSize);
    check.tag("RBRS");
    uint32_t version = 0;
    check.u32(version);
    if (!check.ok() || version != kHostRecordVersion) return false;
    StateStream extra_reader = StateStream::memory_reader(record - 4, 4);
    uint32_t extra = 0;
    extra_reader.u32(extra);
    // The bound keeps stream_length from going below zero.
    if (extra > length - kSnapshotTrailerSize) return false;
    const size_t stream_length = length - kSnapshotTrailerSize - extra;
    // As a rollback this load takes no backup and keeps the sample ring, the resampler and the
    // generation.
    if (!load_state_bytes(buffer, stream_length, StateLoadKind::rollback)) return false;
    const GameInfo* info = title_info();
    // Extra bytes with no restore hook, or a hook that fails, return false even though the stream
    // is already loaded.
    if (extra > 0 && (!info || !info->snapshot_extra_restore ||
                      !info->snapshot_extra_restore(buffer + stream_length, extra)))
        return false;
    audio_lock();
    StateStream reader = StateStream::memory_reader(record, kHostRecordSize);
    // The host record is read last, after the stream load, and under the audio lock.
    host_record(reader);
    audio_unlock();
    return reader.ok();
}
