// Saved-state blocks of the audio unit: a restored unit runs on identically.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_state.h"
#include "persist/state_stream.h"

namespace {

// Lets `ApuPtr` release a unit through `apu_destroy` instead of `delete`.
struct ApuDeleter {
    void operator()(Apu* apu) const { apu_destroy(apu); }
};
using ApuPtr = std::unique_ptr<Apu, ApuDeleter>;

// One serialized byte block per state section, in the order `save_all` writes them and `load_all`
// reads them back.
struct Blocks {
    std::vector<uint8_t> unit, dsp, spc, sync;
};

// Runs `fields` twice. The first pass uses a memory writer with no buffer, so only `position()`
// counts the bytes. The second pass writes into a vector of exactly that size. `fields` must emit
// the same bytes on both passes, or the second pass overruns the buffer and `writer.ok()` fails.
template <class Fields>
std::vector<uint8_t> save_block(Fields fields) {
    StateStream counter = StateStream::memory_writer(nullptr, 0);
    fields(counter);
    std::vector<uint8_t> block(counter.position());
    StateStream writer = StateStream::memory_writer(block.data(), block.size());
    fields(writer);
    EXPECT_TRUE(writer.ok());
    return block;
}

// A load passes only if the reader stays ok and consumes every byte. A block that is one byte
// short, or has bytes left over, is rejected.
template <class Fields>
bool load_block(const std::vector<uint8_t>& block, Fields fields) {
    StateStream reader = StateStream::memory_reader(block.data(), block.size());
    fields(reader);
    return reader.ok() && reader.remaining() == 0;
}

Blocks save_all(Apu& apu) {
    Blocks b;
    b.unit = save_block([&](StateStream& s) { apu_unit_state(s, apu); });
    b.dsp = save_block([&](StateStream& s) { dsp_state(s, apu, false); });
    b.spc = save_block([&](StateStream& s) { spc_state(s, apu); });
    b.sync = save_block([&](StateStream& s) { apu_sync_state(s, apu); });
    return b;
}

// The `&&` chain stops at the first block that fails to load, leaving later sections untouched.
// `keep_ring` reaches only the DSP section.
bool load_all(Apu& apu, const Blocks& b, bool keep_ring = false) {
    return load_block(b.unit, [&](StateStream& s) { apu_unit_state(s, apu); }) &&
           load_block(b.dsp, [&](StateStream& s) { dsp_state(s, apu, keep_ring); }) &&
           load_block(b.spc, [&](StateStream& s) { spc_state(s, apu); }) &&
           load_block(b.sync, [&](StateStream& s) { apu_sync_state(s, apu); });
}

// A unit mid-song: a voice playing with echo, timers running, a queued write pending.
ApuPtr busy_apu() {
    ApuPtr apu(apu_create());
    Apu& a = *apu;
    const uint8_t program[] = {0x8F, 0x10, 0xFA, 0x8F, 0x01, 0xF1, 0xE4, 0xFD, 0xC4, 0x30,
                               0xE4, 0xF4, 0xC4, 0x36, 0x2F, 0xF6};
    std::memcpy(&a.ram[0x0200], program, sizeof program);
    a.core.pc = 0x0200;
    a.spc_cycles_left = 0;
    a.ram[0x1000] = 0x00;  // directory: sample at $2000
    a.ram[0x1001] = 0x20;
    a.ram[0x1002] = 0x00;
    a.ram[0x1003] = 0x20;
    a.ram[0x2000] = 0xB3;
    std::memset(&a.ram[0x2001], 0x37, 8);
    const uint8_t regs[][2] = {{0x5D, 0x10}, {0x03, 0x0C}, {0x05, 0x8F}, {0x07, 0x7F}, {0x00, 0x50},
                               {0x01, 0x50}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x6D, 0x60}, {0x7D, 0x01},
                               {0x4D, 0x01}, {0x0D, 0x30}, {0x7F, 0x40}, {0x2C, 0x40}, {0x6C, 0x00},
                               {0x4C, 0x01}};
    for (const auto& r : regs) dsp_write(a.dsp, r[0], r[1]);
    apu_run(a, 3000);
    // Pushes a port write by hand, due 700 cycles after now, at slot `queue_tail` modulo the queue
    // size. `last_due` is set to the same stamp so that later writes are ordered after it.
    a.queue[a.queue_tail % kApuQueueSize] = ApuPortWrite{a.apu_cycle_count + 700, 0, 0x5C};
    a.queue_tail++;
    a.anchored = 1;
    a.last_due = a.apu_cycle_count + 700;
    return apu;
}

TEST(ApuState, BlockSizes) {
    ApuPtr apu(apu_create());
    Blocks b = save_all(*apu);
    EXPECT_EQ(b.unit.size(), kApuUnitStateSize);
    EXPECT_EQ(b.spc.size(), kSpcStateSize);
    EXPECT_EQ(b.dsp.size(), kDspStateSize);
    // With an empty queue the sync block is 4 + 4 + 8 * 5 + 1 = 49 bytes.
    EXPECT_EQ(b.sync.size(), 4 + 4 + 8 * 5 + 1u) << "an empty queue carries no entries";
    // Drops the last byte of the SPC block, so `load_block` must report failure.
    std::vector<uint8_t> cut(b.spc.begin(), b.spc.end() - 1);
    EXPECT_FALSE(load_block(cut, [&](StateStream& s) { spc_state(s, *apu); }));
}

TEST(ApuState, RestoredUnitRunsOnIdentically) {
    ApuPtr original = busy_apu();
    Blocks b = save_all(*original);
    ApuPtr restored(apu_create());
    ASSERT_TRUE(load_all(*restored, b));
    // Saving the restored unit again must reproduce the DSP block byte for byte.
    EXPECT_TRUE(save_all(*restored).dsp == b.dsp);

    // Both units run the same 5000 cycles. The queued write, due at +700, is applied inside this
    // run, and all four sections must then match.
    apu_run(*original, 5000);
    apu_run(*restored, 5000);
    Blocks after_original = save_all(*original);
    Blocks after_restored = save_all(*restored);
    EXPECT_TRUE(after_original.unit == after_restored.unit);
    EXPECT_TRUE(after_original.dsp == after_restored.dsp);
    EXPECT_TRUE(after_original.spc == after_restored.spc);
    EXPECT_TRUE(after_original.sync == after_restored.sync);
    EXPECT_EQ(restored->ram[0x0036], 0x5C);  // the queued write arrived after the load
    EXPECT_NE(restored->dsp.voices[0].gain, 0);
}

TEST(ApuState, SnapshotLoadKeepsTheSampleRing) {
    ApuPtr apu = busy_apu();
    Blocks b = save_all(*apu);
    apu_run(*apu, 2000);
    uint32_t write = apu->dsp.ring_write, read = apu->dsp.ring_read;
    // Unsigned subtraction plus the modulo picks the newest frame even when `ring_write` has
    // wrapped.
    StereoFrame last = apu->dsp.ring[(write - 1) % kSampleRingFrames];
    // With `keep_ring` true, loading an older DSP block leaves the ring indices and the newest
    // frame as they were after the extra 2000 cycles.
    ASSERT_TRUE(load_block(b.dsp, [&](StateStream& s) { dsp_state(s, *apu, true); }));
    EXPECT_EQ(apu->dsp.ring_write, write);
    EXPECT_EQ(apu->dsp.ring_read, read);
    EXPECT_EQ(apu->dsp.ring[(write - 1) % kSampleRingFrames].left, last.left);
}

// A damaged state must not send the echo unit past its FIR ring, nor leave the
// sample ring fuller than it can be.
TEST(ApuState, DamagedDspStateIsBroughtInBounds) {
    ApuPtr apu = busy_apu();
    // `ring_write` minus `ring_read` is 99995, far beyond the ring's capacity.
    apu->dsp.fir_index = 200;
    apu->dsp.ring_write = 100000;
    apu->dsp.ring_read = 5;
    const std::vector<uint8_t> block = save_block([&](StateStream& s) { dsp_state(s, *apu, false); });
    ApuPtr loaded = busy_apu();
    ASSERT_TRUE(load_block(block, [&](StateStream& s) { dsp_state(s, *loaded, false); }));
    // 200 & 7 = 0, so the FIR index wraps into the 8-entry ring.
    EXPECT_EQ(loaded->dsp.fir_index, 200 & 7);
    // The fill level is clamped to exactly `kSampleRingFrames`.
    EXPECT_EQ(loaded->dsp.ring_write - loaded->dsp.ring_read, kSampleRingFrames);
    const uint64_t dropped = loaded->dsp.samples_dropped;
    // With the ring full, one more sample is dropped and counted, rather than stored past the
    // limit.
    dsp_sample(loaded->dsp);
    EXPECT_EQ(loaded->dsp.samples_dropped, dropped + 1);  // full, not beyond full
}

}  // namespace
