#include "audio/apu_state.h"

#include <cstring>

#include "audio/apu.h"

namespace {

struct ByteWriter {
    std::vector<uint8_t>& out;
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    void zeros(size_t n) { out.insert(out.end(), n, 0); }
    void bytes(const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }
};

struct ByteReader {
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint16_t u16() {
        uint16_t lo = u8();
        return uint16_t(lo | u8() << 8);
    }
    uint32_t u32() {
        uint32_t lo = u16();
        return lo | uint32_t(u16()) << 16;
    }
    uint64_t u64() {
        uint64_t lo = u32();
        return lo | uint64_t(u32()) << 32;
    }
    void skip(size_t n) { p += n; }
    void bytes(uint8_t* dst, size_t n) {
        std::memcpy(dst, p, n);
        p += n;
    }
};

// One field list drives both directions so the layouts cannot drift apart.
template <class Io, class V>
void voice_fields(Io& io, V& v) {
    io.u16(v.pitch);
    io.u16(v.pitch_counter);
    io.flag(v.pitch_mod);
    for (auto& s : v.decode_buffer) io.s16(s);
    io.u8(v.srcn);
    io.u16(v.decode_offset);
    io.u8(v.prev_flags);
    io.s16(v.old);
    io.s16(v.older);
    io.flag(v.use_noise);
    for (auto& r : v.rates) io.u16(r);
    io.u16(v.rate_counter);
    io.u8(v.env_state);
    io.u16(v.sustain_level);
    io.flag(v.use_gain);
    io.u8(v.gain_mode);
    io.flag(v.direct_gain);
    io.u16(v.gain_value);
    io.u16(v.gain);
    io.flag(v.key_on);
    io.flag(v.key_off);
    io.s16(v.sample_out);
    io.s8(v.vol_l);
    io.s8(v.vol_r);
    io.flag(v.echo_on);
}

template <class Io, class D>
void dsp_fields(Io& io, D& d, bool with_ring) {
    for (auto& r : d.regs) io.u8(r);
    for (auto& v : d.voices) voice_fields(io, v);
    io.u16(d.dir_page);
    io.flag(d.even_cycle);
    io.flag(d.mute);
    io.flag(d.reset_flag);
    io.s8(d.master_vol_l);
    io.s8(d.master_vol_r);
    io.s16(d.noise_sample);
    io.u16(d.noise_rate);
    io.u16(d.noise_counter);
    io.flag(d.echo_writes);
    io.s8(d.echo_vol_l);
    io.s8(d.echo_vol_r);
    io.s8(d.feedback);
    io.u16(d.echo_base);
    io.u16(d.echo_delay);
    io.u16(d.echo_remain);
    io.u16(d.echo_index);
    io.u8(d.fir_index);
    for (auto& f : d.fir) io.s8(f);
    for (auto& s : d.fir_buffer_l) io.s16(s);
    for (auto& s : d.fir_buffer_r) io.s16(s);
    if (with_ring) {
        for (auto& f : d.ring) {
            io.s16(f.left);
            io.s16(f.right);
        }
        io.u32(d.ring_write);
        io.u32(d.ring_read);
    } else {
        io.skip(kSampleRingFrames * 4 + 8);
    }
}

struct SaveIo {
    ByteWriter w;
    void u8(uint8_t v) { w.u8(v); }
    void s8(int8_t v) { w.u8(uint8_t(v)); }
    void flag(bool v) { w.u8(v ? 1 : 0); }
    void u16(uint16_t v) { w.u16(v); }
    void s16(int16_t v) { w.u16(uint16_t(v)); }
    void u32(uint32_t v) { w.u32(v); }
    void skip(size_t n) { w.zeros(n); }
};

struct LoadIo {
    ByteReader r;
    void u8(uint8_t& v) { v = r.u8(); }
    void s8(int8_t& v) { v = int8_t(r.u8()); }
    void flag(bool& v) { v = r.u8() != 0; }
    void u16(uint16_t& v) { v = r.u16(); }
    void s16(int16_t& v) { v = int16_t(r.u16()); }
    void u32(uint32_t& v) { v = r.u32(); }
    void skip(size_t n) { r.skip(n); }
};

struct SizeIo {
    size_t n = 0;
    void u8(uint8_t) { n += 1; }
    void s8(int8_t) { n += 1; }
    void flag(bool) { n += 1; }
    void u16(uint16_t) { n += 2; }
    void s16(int16_t) { n += 2; }
    void u32(uint32_t) { n += 4; }
    void skip(size_t k) { n += k; }
};

}  // namespace

void apu_unit_state_save(const Apu& apu, std::vector<uint8_t>& out) {
    ByteWriter w{out};
    w.bytes(apu.ram, sizeof apu.ram);
    w.u8(apu.rom_readable);
    w.u8(apu.dsp_adr);
    w.zeros(2);
    w.u32(apu.cycles);
    w.bytes(apu.in_ports, 4);
    w.bytes(apu.aux, 2);
    w.bytes(apu.out_ports, 4);
    for (const ApuTimer& t : apu.timers) {
        w.u8(t.cycles);
        w.u8(t.divider);
        w.u8(t.target);
        w.u8(t.counter);
        w.u8(t.enabled);
    }
    w.u8(apu.spc_cycles_left);
    w.zeros(6);
}

bool apu_unit_state_load(Apu& apu, const uint8_t* data, size_t size) {
    if (size != kApuUnitStateSize) return false;
    ByteReader r{data};
    r.bytes(apu.ram, sizeof apu.ram);
    apu.rom_readable = r.u8() != 0;
    apu.dsp_adr = r.u8();
    r.skip(2);
    apu.cycles = r.u32();
    r.bytes(apu.in_ports, 4);
    r.bytes(apu.aux, 2);
    r.bytes(apu.out_ports, 4);
    for (ApuTimer& t : apu.timers) {
        t.cycles = r.u8();
        t.divider = r.u8();
        t.target = r.u8();
        t.counter = r.u8() & 15;
        t.enabled = r.u8() != 0;
    }
    apu.spc_cycles_left = r.u8();
    return true;
}

size_t dsp_state_size() {
    SizeIo io;
    SDsp scratch{};
    dsp_fields(io, scratch, true);
    return io.n;
}

void dsp_state_save(const Apu& apu, std::vector<uint8_t>& out) {
    SaveIo io{ByteWriter{out}};
    dsp_fields(io, apu.dsp, true);
}

bool dsp_state_load(Apu& apu, const uint8_t* data, size_t size, bool keep_ring) {
    if (size != dsp_state_size()) return false;
    LoadIo io{ByteReader{data}};
    SDsp& dsp = apu.dsp;
    dsp_fields(io, dsp, !keep_ring);
    // A damaged file must not index past the FIR ring or leave the sample
    // ring fuller than it can be (every new sample would be dropped).
    for (Voice& v : dsp.voices) v.pitch &= 0x3FFF;
    dsp.fir_index &= 7;
    if (dsp.ring_write - dsp.ring_read > kSampleRingFrames) dsp.ring_read = dsp.ring_write - kSampleRingFrames;
    return true;
}

void spc_state_save(const Apu& apu, std::vector<uint8_t>& out) {
    ByteWriter w{out};
    const Spc700& c = apu.core;
    w.u8(c.a);
    w.u8(c.x);
    w.u8(c.y);
    w.u8(c.sp);
    w.u16(c.pc);
    for (uint8_t f : {c.c, c.z, c.v, c.n, c.i, c.h, c.p, c.b, c.halted}) w.u8(f ? 1 : 0);
}

bool spc_state_load(Apu& apu, const uint8_t* data, size_t size) {
    if (size != kSpcStateSize) return false;
    ByteReader r{data};
    Spc700& c = apu.core;
    c.a = r.u8();
    c.x = r.u8();
    c.y = r.u8();
    c.sp = r.u8();
    c.pc = r.u16();
    for (uint8_t* f : {&c.c, &c.z, &c.v, &c.n, &c.i, &c.h, &c.p, &c.b, &c.halted}) *f = r.u8() != 0;
    c.apu = &apu;
    return true;
}

size_t apu_sync_state_size() { return kApuQueueSize * 16 + 4 + 4 + 8 * 5 + 1; }

void apu_sync_state_save(const Apu& apu, std::vector<uint8_t>& out) {
    ByteWriter w{out};
    for (const ApuPortWrite& e : apu.queue) {
        w.u64(e.due);
        w.u8(e.port);
        w.u8(e.value);
        w.zeros(6);
    }
    w.u32(apu.queue_head);
    w.u32(apu.queue_tail);
    w.u64(apu.apu_cycle_count);
    w.u64(apu.anchor_stamp);
    w.u64(apu.anchor_apu);
    w.u64(apu.last_stamp);
    w.u64(apu.last_due);
    w.u8(apu.anchored);
}

bool apu_sync_state_load(Apu& apu, const uint8_t* data, size_t size) {
    if (size != apu_sync_state_size()) return false;
    ByteReader r{data};
    for (ApuPortWrite& e : apu.queue) {
        e.due = r.u64();
        e.port = r.u8() & 3;
        e.value = r.u8();
        r.skip(6);
    }
    apu.queue_head = r.u32();
    apu.queue_tail = r.u32();
    if (apu.queue_tail - apu.queue_head > kApuQueueSize) apu.queue_head = apu.queue_tail;
    apu.apu_cycle_count = r.u64();
    apu.anchor_stamp = r.u64();
    apu.anchor_apu = r.u64();
    apu.last_stamp = r.u64();
    apu.last_due = r.u64();
    apu.anchored = r.u8() != 0;
    return true;
}
