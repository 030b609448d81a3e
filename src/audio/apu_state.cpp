/*
 * Saves and loads the audio unit's state through StateStream, each routine naming its fields once,
 * so that the same code reads or writes depending on the stream's direction. The unit, DSP and
 * core blocks keep the header's fixed sizes through explicit padding. The sync block's length
 * depends on how many port writes are pending. After a load, several routines mask or clamp values
 * taken from the stream so that later indexing stays in range, and spc_state links the core back
 * to its Apu.
 */
#include "audio/apu_state.h"

#include <initializer_list>

#include "audio/apu.h"
#include "audio/apu_sync.h"
#include "persist/state_stream.h"

namespace {

// The call order here is the byte layout of every voice, so inserting, removing or reordering a
// field shifts all later bytes of the DSP block.
void voice_fields(StateStream& s, Voice& v) {
    s.u16(v.pitch);
    s.u16(v.pitch_counter);
    s.flag(v.pitch_mod);
    for (int16_t& sample : v.decode_buffer) s.i16(sample);
    s.u8(v.srcn);
    s.u16(v.decode_offset);
    s.u8(v.prev_flags);
    s.i16(v.old);
    s.i16(v.older);
    s.flag(v.use_noise);
    for (uint16_t& rate : v.rates) s.u16(rate);
    s.u16(v.rate_counter);
    s.u8(v.env_state);
    s.u16(v.sustain_level);
    s.flag(v.use_gain);
    s.u8(v.gain_mode);
    s.flag(v.direct_gain);
    s.u16(v.gain_value);
    s.u16(v.gain);
    s.flag(v.key_on);
    s.flag(v.key_off);
    s.i16(v.sample_out);
    s.i8(v.vol_l);
    s.i8(v.vol_r);
    s.flag(v.echo_on);
}

}  // namespace

void apu_unit_state(StateStream& s, Apu& apu) {
    // Full APU RAM, then register bytes whose widths and pads must add up to the header's 40 so
    // the block size stays fixed.
    s.transfer(apu.ram, sizeof apu.ram);
    s.flag(apu.rom_readable);
    s.u8(apu.dsp_adr);
    // Padding keeps later fields at fixed offsets; a load skips these bytes, just as a keep_ring
    // load skips the ring below.
    s.pad(2);
    s.u32(apu.cycles);
    s.transfer(apu.in_ports, 4);
    s.transfer(apu.aux, 2);
    s.transfer(apu.out_ports, 4);
    for (ApuTimer& t : apu.timers) {
        s.u8(t.cycles);
        s.u8(t.divider);
        s.u8(t.target);
        s.u8(t.counter);
        s.flag(t.enabled);
    }
    s.u8(apu.spc_cycles_left);
    s.u8(apu.timer_lead);
    s.pad(5);
    // Only the low 4 bits of a loaded timer counter are kept, so a damaged file cannot leave it
    // outside 0..15.
    if (s.loading())
        for (ApuTimer& t : apu.timers) t.counter &= 15;
}

void dsp_state(StateStream& s, Apu& apu, bool keep_ring) {
    SDsp& d = apu.dsp;
    // The start position lets the padding below size the block to kDspStateSize, however many
    // bytes the fields above take.
    const size_t start = s.position();
    s.transfer(d.regs, sizeof d.regs);
    for (Voice& v : d.voices) voice_fields(s, v);
    s.u16(d.dir_page);
    s.flag(d.even_cycle);
    s.flag(d.mute);
    s.flag(d.reset_flag);
    s.i8(d.master_vol_l);
    s.i8(d.master_vol_r);
    s.i16(d.noise_sample);
    s.u16(d.noise_rate);
    s.u16(d.noise_counter);
    s.flag(d.echo_writes);
    s.i8(d.echo_vol_l);
    s.i8(d.echo_vol_r);
    s.i8(d.feedback);
    s.u16(d.echo_base);
    s.u16(d.echo_delay);
    s.u16(d.echo_remain);
    s.u16(d.echo_index);
    s.u8(d.fir_index);
    for (int8_t& tap : d.fir) s.i8(tap);
    for (int16_t& sample : d.fir_buffer_l) s.i16(sample);
    for (int16_t& sample : d.fir_buffer_r) s.i16(sample);
    // Ring trailer: kSampleRingFrames frames of two 16-bit samples (4 bytes each), plus the two
    // 32-bit positions.
    constexpr size_t kRingBytes = kSampleRingFrames * 4 + 8;
    // Pads up to the trailer so the ring always ends the block; the fields above must stay smaller
    // than kDspStateSize minus kRingBytes, since this is an unsigned subtraction.
    s.pad(kDspStateSize - kRingBytes - (s.position() - start));
    // A keep_ring load skips the trailer so the host's ring and positions stay as they are; a save
    // always writes it, so the block size never changes.
    if (keep_ring && s.loading()) {
        s.pad(kRingBytes);
    } else {
        s.u16_array(reinterpret_cast<uint16_t*>(d.ring), kSampleRingFrames * 2);
        s.u32(d.ring_write);
        s.u32(d.ring_read);
    }
    if (s.loading()) {
        // A damaged file must not index past the FIR ring or leave the sample
        // ring fuller than it can be (every new sample would be dropped).
        for (Voice& v : d.voices) v.pitch &= 0x3FFF;
        d.fir_index &= 7;
        // The unsigned difference copes with wrapped positions: write 10 and read 4294967290 give
        // a fill of 16. An overfull ring has read moved up so that exactly kSampleRingFrames
        // frames remain.
        if (d.ring_write - d.ring_read > kSampleRingFrames) d.ring_read = d.ring_write - kSampleRingFrames;
    }
}

// Four 8-bit registers, the 16-bit pc and nine one-byte flags give the header's 15-byte core
// block.
void spc_state(StateStream& s, Apu& apu) {
    Spc700& c = apu.core;
    s.u8(c.a);
    s.u8(c.x);
    s.u8(c.y);
    s.u8(c.sp);
    s.u16(c.pc);
    for (uint8_t* f : {&c.c, &c.z, &c.v, &c.n, &c.i, &c.h, &c.p, &c.b, &c.halted}) s.flag(*f);
    // The back pointer is not in the stream; it is set on save and load alike, so a loaded core
    // refers to this Apu.
    c.apu = &apu;
}

void apu_sync_state(StateStream& s, Apu& apu) {
    s.u32(apu.queue_head);
    s.u32(apu.queue_tail);
    // Only the writes still pending: the other entries are never read again.
    const uint32_t pending = apu.queue_tail - apu.queue_head;
    // More pending entries than slots cannot be laid out in the queue, so the stream is failed and
    // the rest of the block is not transferred.
    if (pending > kApuQueueSize) {
        s.fail();
        return;
    }
    // Uses != with wrapping 32-bit positions, so a pending range that crosses the wrap is walked
    // correctly; each entry is 8 + 1 + 1 = 10 bytes.
    for (uint32_t i = apu.queue_head; i != apu.queue_tail; ++i) {
        ApuPortWrite& e = apu.queue[i % kApuQueueSize];
        s.u64(e.due);
        s.u8(e.port);
        s.u8(e.value);
        // A loaded port is masked to 0..3, the four input ports.
        if (s.loading()) e.port &= 3;
    }
    s.u64(apu.apu_cycle_count);
    s.u64(apu.anchor_stamp);
    s.u64(apu.anchor_apu);
    s.u64(apu.last_stamp);
    s.u64(apu.last_due);
    s.flag(apu.anchored);
}

void apu_guest_clock_state(StateStream& s, ApuGuestClock& clock, bool with_mode) {
    s.u32(clock.frame_counter);
    // The flag goes through a local so its byte is always transferred but applied only when
    // with_mode is set; otherwise a load leaves the host's current choice in place.
    uint8_t frame_relative = clock.frame_relative;
    s.flag(frame_relative);
    if (with_mode) clock.frame_relative = frame_relative;
    s.flag(clock.guest_clock_mode);
    s.u64(clock.frame_start_master);
    s.u64(clock.frame_start_master_counted);
    s.u64(clock.frame_start_target);
    s.u64(clock.frame_end_target);
    s.u64(clock.last_frame_apu_cycles);
    s.u64(clock.touch_units);
    s.u64(clock.last_touch_units);
    s.u64(clock.last_payment_master);
}
