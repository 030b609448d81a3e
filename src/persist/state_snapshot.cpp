#include "persist/state_snapshot.h"

#include "audio/apu.h"
#include "audio/apu_state.h"
#include "audio/apu_sync.h"
#include "audio/shadow_mixer.h"
#include "gen/game_info.h"
#include "guest/scheduler.h"
#include "machine/machine.h"
#include "persist/save_state.h"
#include "persist/state_envelope.h"
#include "persist/state_stream.h"

namespace {

constexpr uint32_t kHostRecordVersion = 7;

// The stream carries everything the machine needs to continue exactly; the
// record adds the host's own choices that a rollback keeps: the guest-clock
// state with its frame-relative mode, and the shadow mixer's windows, so that
// speculative frames leave no trace in its verdicts.
void host_record(StateStream& s) {
    const size_t start = s.position();
    s.tag("RBRS");
    uint32_t version = kHostRecordVersion;
    s.u32(version);
    if (version != kHostRecordVersion) s.fail();
    ApuGuestClock clock = apu_guest_clock();
    apu_guest_clock_state(s, clock, true);
    ShadowMixer* shadow = main_machine && main_machine->apu ? main_machine->apu->dsp.shadow : nullptr;
    bool with_shadow = shadow != nullptr;
    s.flag(with_shadow);
    if (with_shadow && shadow) shadow_mixer_state(s, *shadow);
    s.pad(kHostRecordSize - (s.position() - start));
    if (s.loading() && s.ok()) apu_set_guest_clock(clock);
}

const GameInfo* title_info() { return scheduler_game_info(); }

size_t extra_size(const GameInfo* info) {
    return info && info->snapshot_extra_size ? info->snapshot_extra_size() : 0;
}

}  // namespace

size_t snapshot_size() {
    const GameInfo* info = title_info();
    const bool enveloped = info && info->save_identity && info->save_identity();
    audio_lock();
    StateStream counter = StateStream::memory_writer(nullptr, 0);
    const bool ok = stream_main_machine(counter);
    audio_unlock();
    if (!ok) return 0;
    return counter.position() + (enveloped ? kEnvelopeOverhead : 0) + extra_size(info) + kSnapshotTrailerSize;
}

size_t snapshot_to_memory(uint8_t* buffer, size_t capacity) {
    const GameInfo* info = title_info();
    const char* identity = info && info->save_identity ? info->save_identity() : nullptr;
    if (!buffer || (identity && !save_identity_valid(identity))) return 0;
    // With a save identity the stream sits in the envelope, as in a file.
    const size_t header = identity ? kEnvelopeHeaderSize : 0, footer = identity ? kEnvelopeOverhead - header : 0;
    if (capacity < header + footer + kSnapshotTrailerSize) return 0;
    audio_lock();
    StateStream writer = StateStream::memory_writer(buffer + header, capacity - header - footer - kSnapshotTrailerSize);
    const bool streamed = stream_main_machine(writer);
    audio_unlock();
    if (!streamed) return 0;
    if (identity) seal_envelope(buffer, writer.position(), identity);
    const size_t stream_length = header + writer.position() + footer;
    const size_t room = capacity - stream_length - kSnapshotTrailerSize;
    size_t extra = 0;
    if (info && info->snapshot_extra_capture) {
        extra = info->snapshot_extra_capture(buffer + stream_length, room);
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
    if (extra > length - kSnapshotTrailerSize) return false;
    const size_t stream_length = length - kSnapshotTrailerSize - extra;
    if (!load_state_bytes(buffer, stream_length, StateLoadKind::rollback)) return false;
    const GameInfo* info = title_info();
    if (extra > 0 && (!info || !info->snapshot_extra_restore ||
                      !info->snapshot_extra_restore(buffer + stream_length, extra)))
        return false;
    audio_lock();
    StateStream reader = StateStream::memory_reader(record, kHostRecordSize);
    host_record(reader);
    audio_unlock();
    return reader.ok();
}
