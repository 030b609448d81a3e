// APU synchronisation with the guest clock: the port queue, catch-up, frame
// boundaries and the IPL boot handshake driven the way the CPU drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_port_events.h"
#include "audio/apu_ports.h"
#include "audio/apu_sync.h"
#include "audio/upload_patch.h"
#include "guest/guest_cpu.h"
#include "machine/machine.h"

namespace {

class ApuSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        cpu_.master = 5000000;
        machine_.cpu = &cpu_;
        machine_.apu = apu_create();
        apu_sync_reset(machine_);
        apu_set_frame_relative_targets(true);
    }
    void TearDown() override {
        apu_destroy(machine_.apu);
        apu_set_frame_relative_targets(false);
    }
    Apu& apu() { return *machine_.apu; }
    void advance(uint64_t master) { cpu_.master += master; }
    // Polls a port like a CPU wait loop until it shows `value`.
    bool wait_port(uint8_t port, uint8_t value, uint64_t step = 64) {
        for (int k = 0; k < 200000; k++) {
            advance(step);
            if (apu_port_read(machine_, port) == value) return true;
        }
        return false;
    }
    // The IPL upload: signature, destination, bytes, then the jump.
    void ipl_upload(uint16_t dest, const std::vector<uint8_t>& bytes, uint16_t entry) {
        // Before the first queued write the APU runs on the interpreter's owed cycles.
        bool signature = false;
        for (int k = 0; k < 1000 && !signature; k++) {
            advance(1024);
            apu_flush_interp_cycles(machine_, 1024);
            signature = apu_port_read16(machine_, 0x40) == 0xBBAA;
        }
        ASSERT_TRUE(signature);
        apu_port_write16(machine_, 0x42, dest);
        apu_port_write(machine_, 0x41, 0x01);
        apu_port_write(machine_, 0x40, 0xCC);
        ASSERT_TRUE(wait_port(0, 0xCC));
        for (size_t i = 0; i < bytes.size(); i++) {
            apu_port_write(machine_, 0x41, bytes[i]);
            apu_port_write(machine_, 0x40, uint8_t(i));
            ASSERT_TRUE(wait_port(0, uint8_t(i))) << "byte " << i;
        }
        apu_port_write16(machine_, 0x42, entry);
        apu_port_write(machine_, 0x41, 0x00);
        apu_port_write(machine_, 0x40, uint8_t(bytes.size() + 1));
    }

    GuestCpu cpu_{};
    Machine machine_{};
};

TEST_F(ApuSyncTest, IplBootHandshakeUploadsAndJumps) {
    apu_frame_begin(machine_, 0);
    // MOV A,#$5A; MOV $F7,A; BRA *
    const std::vector<uint8_t> program = {0xE8, 0x5A, 0xC4, 0xF7, 0x2F, 0xFE};
    uint64_t events_before = apu_port_event_count();
    ipl_upload(0x0300, program, 0x0300);
    ASSERT_TRUE(wait_port(3, 0x5A));
    for (size_t i = 0; i < program.size(); i++) EXPECT_EQ(apu().ram[0x0300 + i], program[i]);
    EXPECT_TRUE(apu().anchored);

    std::vector<ApuPortEvent> events(kApuPortEventCapacity);
    size_t n = apu_port_events_since(events_before, events.data(), events.size());
    bool spc_wrote_signature = false, cpu_read_answer = false, cpu_wrote_kick = false;
    for (size_t k = 0; k < n; k++) {
        const ApuPortEvent& e = events[k];
        spc_wrote_signature |= e.kind == kApuEventSpcWrite && e.port == 0 && e.value == 0xAA;
        cpu_read_answer |= e.kind == kApuEventCpuRead && e.port == 3 && e.value == 0x5A;
        cpu_wrote_kick |= e.kind == kApuEventCpuWrite && e.port == 0 && e.value == 0xCC;
    }
    EXPECT_TRUE(spc_wrote_signature);
    EXPECT_TRUE(cpu_read_answer);
    EXPECT_TRUE(cpu_wrote_kick);
    EXPECT_STREQ(apu_port_event_name(kApuEventSpcRead), "spc_rd");
    EXPECT_STREQ(apu_port_event_name(3), "?");
}

TEST_F(ApuSyncTest, CoarseRegimeWritesReachThePortsAtOnce) {
    apu_port_write(machine_, 0x41, 0x77);
    EXPECT_EQ(apu().in_ports[1], 0x77);
    EXPECT_EQ(apu().queue_tail, 0u);
    apu_frame_begin(machine_, 0);
    apu_port_write(machine_, 0x41, 0x78);
    EXPECT_EQ(apu().in_ports[1], 0x77);  // queued now
    EXPECT_EQ(apu().queue_tail, 1u);
}

TEST_F(ApuSyncTest, InterpreterFlushPaysOwedCyclesUntilAnchored) {
    // Coarse regime: a frame's worth of master cycles is owed, at most 10000 paid at once.
    apu_flush_interp_cycles(machine_, 357368);
    EXPECT_EQ(apu().apu_cycle_count, 10000u);
    EXPECT_EQ(machine_.apu_owed, 0.0);
    machine_.apu_owed = 123.75;
    apu_run_owed(machine_);
    EXPECT_EQ(apu().apu_cycle_count, 10123u);
    EXPECT_DOUBLE_EQ(machine_.apu_owed, 0.75);

    // Anchored in guest-clock mode: the flush only brings the APU to the guest clock.
    machine_.apu_owed = 0;
    apu_frame_begin(machine_, 0);
    apu_port_write(machine_, 0x40, 1);
    uint64_t anchor = apu().apu_cycle_count;
    advance(35736);
    apu_flush_interp_cycles(machine_, 35736);
    EXPECT_EQ(machine_.apu_owed, 0.0);
    EXPECT_EQ(apu().apu_cycle_count, anchor + 1708);
}

TEST_F(ApuSyncTest, OwedCyclesFollowTheExactRatioHoweverTheTimeIsSplit) {
    // Unanchored, the APU runs on the interpreter's owed cycles: after every
    // flush it has run exactly the whole cycles of the master time flushed so
    // far, whatever the pieces (flushes after each instruction or in bulk).
    apu_frame_begin(machine_, 0);
    const uint64_t start = apu().apu_cycle_count;
    uint64_t flushed = 0;
    uint32_t seed = 12345;
    while (flushed < 3 * kMasterCyclesPerApuFrame) {
        seed = seed * 1103515245u + 12345u;
        const uint64_t piece = flushed < kMasterCyclesPerApuFrame ? 8 : 1 + (seed >> 16) % 300;
        advance(piece);
        apu_flush_interp_cycles(machine_, piece);
        flushed += piece;
        ASSERT_EQ(apu().apu_cycle_count - start, flushed * kApuCyclesPerFrame / kMasterCyclesPerApuFrame)
            << "after " << flushed << " master cycles";
    }
    EXPECT_FALSE(apu().anchored);
}

TEST_F(ApuSyncTest, WordWriteQueuesHighByteFirst) {
    apu_frame_begin(machine_, 0);
    apu_port_write16(machine_, 0x40, 0x1234);
    ASSERT_EQ(apu().queue_tail, 2u);
    EXPECT_EQ(apu().queue[0].port, 1);
    EXPECT_EQ(apu().queue[0].value, 0x12);
    EXPECT_EQ(apu().queue[1].port, 0);
    EXPECT_EQ(apu().queue[1].value, 0x34);
    EXPECT_EQ(apu().queue[0].due, apu().queue[1].due);
}

TEST_F(ApuSyncTest, QueuedWritesKeepTheirOrder) {
    apu_frame_begin(machine_, 0);
    advance(20000);
    apu_port_write(machine_, 0x40, 1);
    apu_port_write(machine_, 0x40, 2);  // same stamp: same cycle, in order
    advance(3000);
    apu_port_write(machine_, 0x41, 3);
    cpu_.master -= 10000;  // time runs backwards (a state load): re-anchored
    apu_port_write(machine_, 0x42, 4);
    const ApuPortWrite* q = apu().queue;
    EXPECT_EQ(q[0].due, q[1].due);
    EXPECT_GT(q[2].due, q[1].due);
    EXPECT_EQ(q[3].due, q[2].due);  // never before the previous write
    EXPECT_EQ(apu().anchor_apu, apu().apu_cycle_count);
    advance(20000);
    apu_port_read(machine_, 0);
    EXPECT_EQ(apu().in_ports[0], 2);
    EXPECT_EQ(apu().in_ports[1], 3);
    EXPECT_EQ(apu().in_ports[2], 4);
    EXPECT_EQ(apu().queue_head, apu().queue_tail);
}

TEST_F(ApuSyncTest, WriteAlreadyInThePastIsAppliedNow) {
    apu_frame_begin(machine_, 0);
    apu_port_write(machine_, 0x40, 1);
    advance(357368);
    apu_port_read(machine_, 0);
    uint64_t now = apu().apu_cycle_count;
    // The APU has run past this write's stamp: the write re-anchors to now.
    apu_run(apu(), 5000);
    apu_port_write(machine_, 0x40, 2);
    EXPECT_EQ(apu().queue[1].due, now + 5000);
    EXPECT_EQ(apu().anchor_apu, now + 5000);
}

TEST_F(ApuSyncTest, FullQueueNeverLosesAWrite) {
    apu_frame_begin(machine_, 0);
    uint64_t start = apu().apu_cycle_count;
    for (int k = 0; k < 1100; k++) apu_port_write(machine_, 0x40 | (k & 3), uint8_t(k));
    EXPECT_LE(apu().queue_tail - apu().queue_head, kApuQueueSize);
    EXPECT_EQ(apu().apu_cycle_count, start + 1);  // one cycle drained every due entry
    apu_port_read(machine_, 0);
    EXPECT_EQ(apu().in_ports[3], uint8_t(1099));
    EXPECT_EQ(apu().in_ports[0], uint8_t(1096));
}

TEST_F(ApuSyncTest, FrameEndAdvancesAtLeastOneFrame) {
    apu_frame_begin(machine_, 0);
    apu_port_write(machine_, 0x40, 1);  // anchors
    uint64_t start = apu().apu_cycle_count;
    advance(357368 / 2);
    apu_frame_end(machine_, 1);
    EXPECT_EQ(apu().apu_cycle_count, start + 17088);
    EXPECT_DOUBLE_EQ(apu_frame_length_ratio(), 1.0);
    apu_frame_begin(machine_, 1);
    advance(357368 + 357368 / 2);
    apu_frame_end(machine_, 2);
    EXPECT_EQ(apu().apu_cycle_count, start + 17088 + 25632);
    EXPECT_DOUBLE_EQ(apu_frame_length_ratio(), 1.5);
    EXPECT_EQ(apu().dsp.ring_write, uint32_t((start + 17088 + 25632 + 31) / 32));
}

TEST_F(ApuSyncTest, SpeculativeFramesSkipTheCatchUpAndOutput) {
    apu_frame_begin(machine_, 0);
    apu_port_write(machine_, 0x40, 1);
    apu_set_speculative(machine_, true);
    uint64_t start = apu().apu_cycle_count;
    advance(357368);
    apu_frame_end(machine_, 1);
    EXPECT_EQ(apu().apu_cycle_count, start);
    uint32_t ring = apu_ring_write_index(machine_);
    apu_port_read(machine_, 0);  // a read still catches up, silently
    EXPECT_GT(apu().apu_cycle_count, start);
    EXPECT_EQ(apu_ring_write_index(machine_), ring);
    apu_set_speculative(machine_, false);
    EXPECT_FALSE(apu_speculative());
}

// The APU's answer appears at the same guest time however often the CPU looks.
TEST_F(ApuSyncTest, AnswerTimingDoesNotDependOnPolling) {
    auto run = [&](uint64_t poll_step) {
        TearDown();
        SetUp();
        apu_frame_begin(machine_, 0);
        ipl_upload(0x0300, {0xE8, 0x5A, 0xC4, 0xF7, 0x2F, 0xFE}, 0x0300);
        uint64_t kick = cpu_.master;
        for (uint64_t t = 0; t < 20000; t += poll_step) {
            advance(poll_step);
            apu_port_read(machine_, 3);
        }
        uint64_t cycles_since_kick = apu().apu_cycle_count - apu().anchor_apu;
        std::vector<uint8_t> ram(apu().ram, apu().ram + 65536);
        return std::tuple(cpu_.master - kick, cycles_since_kick, ram);
    };
    auto fine = run(10);
    auto coarse = run(20000);
    EXPECT_EQ(std::get<0>(fine), std::get<0>(coarse));
    EXPECT_EQ(std::get<1>(fine), std::get<1>(coarse));
    EXPECT_TRUE(std::get<2>(fine) == std::get<2>(coarse));
}

// The paced emulation thread waits for the listener to drain the ring below
// 4097 frames, but a listener slower than real time only gets the wait budget.
TEST_F(ApuSyncTest, AudioPacingWaitIsBoundedByItsBudget) {
    auto drain = [&](uint32_t frames_per_ms, std::atomic<bool>& stop) {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            audio_lock();
            if (apu().dsp.ring_write - apu().dsp.ring_read >= frames_per_ms) apu().dsp.ring_read += frames_per_ms;
            audio_unlock();
        }
    };
    struct Case {
        uint32_t frames_per_ms;
        double budget;
        bool drained;  // the wait ends because the level fell below 4097
    } cases[] = {{200, 5.0, true}, {1, 0.02, false}, {0, 0.02, false}};
    for (const Case& c : cases) {
        apu().dsp.ring_read = 0;
        apu().dsp.ring_write = 4097 + 1000;
        std::atomic<bool> stop{false};
        std::thread listener(drain, c.frames_per_ms, std::ref(stop));
        apu_set_audio_paced(&apu(), c.budget);
        const auto start = std::chrono::steady_clock::now();
        audio_lock();
        audio_unlock();
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        apu_set_audio_paced(nullptr, 0);
        audio_lock();
        const uint32_t level = apu().dsp.ring_write - apu().dsp.ring_read;
        audio_unlock();
        stop = true;
        listener.join();
        EXPECT_EQ(level < 4097, c.drained) << c.frames_per_ms;
        // The slow listener would take a second to drain 1000 frames, the stuck one a quarter.
        if (!c.drained) {
            EXPECT_LT(waited, 0.2) << c.frames_per_ms;
        }
    }
}

// Once the listener has stalled for 250 ms the thread stops waiting, and it
// stays that way over later frames until the listener reads again.
TEST_F(ApuSyncTest, AudioPacingGivesUpUntilTheListenerMoves) {
    auto unlock_wait = [&] {
        const auto start = std::chrono::steady_clock::now();
        audio_lock();
        audio_unlock();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    apu().dsp.ring_read = 0;
    apu().dsp.ring_write = 4097 + 1000;
    apu_set_audio_paced(&apu(), 5.0);
    const double first = unlock_wait();
    EXPECT_GE(first, 0.25);
    EXPECT_LT(first, 2.0);
    apu_set_audio_paced(&apu(), 5.0);  // the next frame
    EXPECT_LT(unlock_wait(), 0.1);
    apu().dsp.ring_read += 1;  // the listener reads again: pacing resumes
    apu_set_audio_paced(&apu(), 0.05);
    EXPECT_GE(unlock_wait(), 0.04);
    apu_set_audio_paced(nullptr, 0);
}

TEST(SoundDriverUploadPatch, SwapsAcknowledgeAndRead) {
    const uint8_t loop[15] = {0x2F, 0x1E, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4,
                              0xD0, 0x10, 0xCB, 0xF4, 0xE4, 0xF5, 0xD6};
    std::vector<uint8_t> rom(1024, 0xEA);
    std::copy(loop, loop + 15, rom.begin() + 100);
    std::copy(loop, loop + 15, rom.begin() + 500);
    testing::internal::CaptureStdout();
    sound_driver_upload_patch(rom.data(), uint32_t(rom.size()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[apu] Patched sound driver upload handshake at ROM 0x00006E\n");
    const uint8_t patched[4] = {0xE4, 0xF5, 0xCB, 0xF4};
    EXPECT_TRUE(std::equal(patched, patched + 4, rom.begin() + 110));
    EXPECT_TRUE(std::equal(loop, loop + 15, rom.begin() + 500));  // only the first match
    EXPECT_EQ(rom[109], 0x10);
    EXPECT_EQ(rom[114], 0xD6);

    // A match ending exactly at the last byte is outside the scanned range.
    std::vector<uint8_t> tail(32, 0);
    std::copy(loop, loop + 15, tail.end() - 15);
    testing::internal::CaptureStdout();
    sound_driver_upload_patch(tail.data(), uint32_t(tail.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
