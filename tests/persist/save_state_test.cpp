// Save states in one process: the stream's layout, exact continuation, older
// versions, the integrity envelope and the states that must be refused
// without touching the machine.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_sync.h"
#include "host/console_control.h"
#include "machine/cartridge.h"
#include "machine/machine.h"
#include "persist/state_stream.h"
#include "persist/state_snapshot.h"
#include "persist/state_fixture.h"
#include "video/dma.h"
#include "video/ppu.h"

namespace {

// Block offsets of a stream for a cartridge without battery RAM.
constexpr size_t kCpuRegsAt = 8, kApuAt = 32, kDspAt = 65608, kSpcAt = 99272, kDmaAt = 99287, kPpuAt = 99509,
                 kPpuMemoryAt = 99581, kIoAt = 166173, kWramAt = 166269, kWramPortAt = 297341,
                 kLatchesAt = 297345, kPortsAt = 297352, kMachineFlagAt = 297410, kResumptionAt = 297411;

// Reads a little-endian word; the caller must keep at + 4 within the vector.
uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// Writes the least significant byte first, matching le32.
void set_le32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// The bytes are taken as they are, NULs included, so tags and padding compare exactly.
std::string text(const std::vector<uint8_t>& bytes, size_t at, size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), length);
}

bool load(const std::vector<uint8_t>& bytes) { return load_state_bytes(bytes.data(), bytes.size()); }

// The same stream in an older version's shape: without the blocks that
// version lacks and, for `legacy_dma`, with the 216-byte DMA and 40-byte I/O blocks.
std::vector<uint8_t> older_stream(const std::vector<uint8_t>& current, uint32_t version, bool legacy_dma) {
    // Cuts the stream off at the machine flag, dropping that byte and the resumption block. Blocks
    // are erased from the back towards the front, so the offsets still to be used stay valid.
    std::vector<uint8_t> old(current.begin(), current.begin() + kMachineFlagAt);
    if (version < 8) old.erase(old.begin() + kPortsAt, old.begin() + kMachineFlagAt);
    if (version < 7) old.erase(old.begin() + kLatchesAt, old.begin() + kPortsAt);
    if (legacy_dma) {
        // The I/O block lies after the DMA block, so it is shortened first, from 96 bytes to 40.
        // Shortening the DMA block first, from 222 to 216, would shift the I/O offsets by 6.
        old.erase(old.begin() + kIoAt + 40, old.begin() + kIoAt + 96);
        old.erase(old.begin() + kDmaAt + 216, old.begin() + kDmaAt + 222);
    }
    set_le32(old, 4, version);
    return old;
}

using SaveState = StateFixture;

TEST_F(SaveState, StreamFollowsTheBlockTable) {
    run(120);
    const std::vector<uint8_t> bytes = machine_state();
    const Machine& m = *main_machine;
    EXPECT_EQ(text(bytes, 0, 4), "SLTR");
    EXPECT_EQ(le32(bytes, 4), 10u);
    EXPECT_EQ(std::memcmp(&bytes[kCpuRegsAt], m.cpu_regs, 24), 0);
    EXPECT_EQ(std::memcmp(&bytes[kApuAt], m.apu->ram, 65536), 0);
    EXPECT_EQ(text(bytes, kPpuAt, 4), "PPU0");
    // The length counts the bytes after the 8-byte tag and length: 99509 + 8 + 66656 = 166173,
    // which is where the I/O block starts.
    EXPECT_EQ(le32(bytes, kPpuAt + 4), 66656u);
    EXPECT_EQ(bytes[kPpuAt + 8], m.ppu->regs.inidisp);
    EXPECT_EQ(std::memcmp(&bytes[kPpuMemoryAt], m.ppu->vram, 65536), 0);
    EXPECT_EQ(std::memcmp(&bytes[kPpuMemoryAt + 65536], m.ppu->cgram, 512), 0);
    EXPECT_EQ(std::memcmp(&bytes[kWramAt], main_wram, kWramSize), 0);
    EXPECT_EQ(le32(bytes, kWramPortAt), m.wram_port);
    EXPECT_EQ(bytes[kLatchesAt + 1], m.mul_a);
    EXPECT_EQ(bytes[kPortsAt + 16], m.ports.seat_connected[0]);
    EXPECT_EQ(bytes[kMachineFlagAt], 1);
    EXPECT_EQ(text(bytes, kResumptionAt, 4), "RSM1");
    // The low 16 bits of the first resumption word hold the CPU's A register.
    EXPECT_EQ(le32(bytes, kResumptionAt + 4) & 0xFFFF, main_cpu.a);
}

TEST_F(SaveState, LoadedStateContinuesExactly) {
    run(150);
    const std::vector<uint8_t> saved = machine_state();
    const std::string first = run(90);
    const uint32_t write = main_machine->apu->dsp.ring_write;
    ASSERT_TRUE(load(saved));
    EXPECT_EQ(machine_state(), saved) << "save, load, save gives the same bytes";
    EXPECT_EQ(run(90), first);
    // After the replay the sample ring's write position matches the first run's, so the replay
    // produced the same number of samples.
    EXPECT_EQ(main_machine->apu->dsp.ring_write, write);
}

// A state saved while the main thread is busy resumes the thread where it
// was, with its registers, not with those of the moment of loading.
TEST_F(SaveState, ResumesTheMainThreadWhereItStopped) {
    run(40);
    const GuestCpu cpu = main_cpu;
    const uint32_t resume = scheduler.resume_pc;
    const std::vector<uint8_t> saved = machine_state();
    // Running on after saving moves the registers and clocks away, so the checks below can only
    // pass if the load restored them.
    run(33);
    ASSERT_TRUE(load(saved));
    EXPECT_EQ(scheduler.resume_pc, resume);
    EXPECT_EQ(main_cpu.a, cpu.a);
    EXPECT_EQ(main_cpu.s, cpu.s);
    EXPECT_EQ(main_cpu.p, cpu.p);
    EXPECT_EQ(main_cpu.master, cpu.master);
    EXPECT_EQ(main_machine->master_clock, int64_t(cpu.master));
    EXPECT_EQ(scheduler.frame_counter, 40u);
}

// The frame-relative rule is the host's choice, not the state's: a state
// saved under the frame-counter rule keeps the audio unit running when a
// frame-relative host loads it.
TEST_F(SaveState, StateFromTheOtherTargetRuleKeepsTheApuRunning) {
    // The host's rule is restored at the end, so later tests keep the rule they expect.
    const bool was_relative = apu_guest_clock().frame_relative;
    apu_set_frame_relative_targets(false);
    run(60);
    const std::vector<uint8_t> counted = machine_state();
    apu_set_frame_relative_targets(true);
    ASSERT_TRUE(load(counted));
    EXPECT_TRUE(apu_guest_clock().frame_relative);
    const uint64_t cycles = main_machine->apu->apu_cycle_count;
    run(10);
    // At least ten frames' worth of audio cycles must pass, which shows the unit did not stall
    // under the foreign rule.
    EXPECT_GE(main_machine->apu->apu_cycle_count, cycles + 10 * kApuCyclesPerFrame);
    apu_set_frame_relative_targets(was_relative);
}

TEST_F(SaveState, LoadRaisesTheGenerationAndAFailedLoadDoesNot) {
    const std::vector<uint8_t> saved = machine_state();
    const uint32_t before = state_generation();
    ASSERT_TRUE(load(saved));
    EXPECT_EQ(state_generation(), before + 1);
    // The stream is one byte short, so the load is refused without counting.
    EXPECT_FALSE(load(std::vector<uint8_t>(saved.begin(), saved.end() - 1)));
    EXPECT_EQ(state_generation(), before + 1);
    testing::internal::CaptureStderr();
    // A console reset also counts as a state change; its output is captured only to keep it quiet.
    console_reset();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(state_generation(), before + 2);
}

TEST_F(SaveState, BadStatesAreRefusedAndLeaveTheMachineAlone) {
    run(150);
    const std::vector<uint8_t> good = machine_state();
    const std::string expected = run(30);
    ASSERT_TRUE(load(good));

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    std::vector<uint8_t> bad = good;
    std::memcpy(bad.data(), "SLTX", 4);
    cases.push_back({"wrong magic", bad});
    // The DSP-1 magic is refused on a board without a DSP, just as the test below refuses SLTR on
    // a DSP board.
    std::memcpy(bad.data(), "SLP1", 4);
    cases.push_back({"DSP-1 magic on another board", bad});
    bad = good;
    // The versions that load elsewhere in these tests run from 6 to 10, so 5 and 11 lie on either
    // side.
    set_le32(bad, 4, 5);
    cases.push_back({"version 5", bad});
    set_le32(bad, 4, 11);
    cases.push_back({"version 11", bad});
    bad = good;
    bad.push_back(0);
    cases.push_back({"a trailing byte", bad});
    bad = good;
    std::memcpy(&bad[kPpuAt], "PPU1", 4);
    cases.push_back({"PPU tag", bad});
    // The cuts fall at each block boundary and a few bytes inside blocks, so every reader stage
    // meets a short stream.
    for (size_t cut : {size_t(3), size_t(8), kApuAt, kDspAt, kSpcAt, kDmaAt, kPpuAt, kPpuAt + 8, kPpuMemoryAt, kIoAt,
                       kWramAt, kWramPortAt, kLatchesAt, kPortsAt, kMachineFlagAt, kResumptionAt,
                       kResumptionAt + 4, kResumptionAt + 62, good.size() - 1})
        cases.push_back({"cut", std::vector<uint8_t>(good.begin(), good.begin() + cut)});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
        const uint32_t generation = state_generation();
        EXPECT_FALSE(load_state_bytes(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(state_generation(), generation);
        // Each refusal must leave the machine byte for byte as it was before the offer.
        ASSERT_EQ(machine_state(), good);
    }

    // Files: none at all, empty, and one byte over 16 MiB are refused unread.
    EXPECT_FALSE(load_state_file("missing.sav"));
    write_bytes("empty.sav", {});
    EXPECT_FALSE(load_state_file("empty.sav"));
    {
        FILE* big = fopen("big.sav", "wb");
        ASSERT_NE(big, nullptr);
        fwrite(good.data(), 1, good.size(), big);
        fclose(big);
        // truncate extends the file with zeros to one byte over the limit.
        ASSERT_EQ(truncate("big.sav", off_t(kMaxStateFileSize) + 1), 0);
    }
    EXPECT_FALSE(load_state_file("big.sav"));
    EXPECT_EQ(run(30), expected) << "the trace goes on as if nothing had been offered";
}

TEST_F(SaveState, DspBoardsWriteTheirOwnMagic) {
    std::vector<uint8_t> image = rom_;
    image[0x7FD6] = 0x03;  // ROM with a DSP
    boot_image(image);
    ASSERT_EQ(main_machine->cart->board_type, kBoardDsp1);
    run(10);
    const std::vector<uint8_t> dsp = machine_state();
    // A DSP board writes SLP1 in place of SLTR, and the loader requires the magic that matches the
    // board.
    EXPECT_EQ(text(dsp, 0, 4), "SLP1");
    ASSERT_TRUE(load(dsp));
    std::vector<uint8_t> plain = dsp;
    std::memcpy(plain.data(), "SLTR", 4);
    EXPECT_FALSE(load(plain));
}

TEST_F(SaveState, OlderVersionsLoadWithTheirMissingBlocksCleared) {
    run(120);
    const std::vector<uint8_t> saved = machine_state();
    const GuestCpu cpu_before = main_cpu;
    const uint8_t mul_a = main_machine->mul_a;
    run(17);
    const GuestCpu cpu_at_load = main_cpu;

    // Version 6: the I/O block is there, the latches and ports are not.
    ASSERT_TRUE(load(older_stream(saved, 6, false)));
    EXPECT_EQ(std::memcmp(main_wram, &saved[kWramAt], kWramSize), 0);
    // Version 6 has no latches, so mul_a loads as zero. mul_a was nonzero when saved, which makes
    // the check meaningful.
    EXPECT_EQ(main_machine->mul_a, 0) << "a missing block loads as zeros";
    EXPECT_NE(mul_a, 0);
    EXPECT_EQ(main_machine->ports.seat_connected[0], 1) << "controllers stay plugged in";
    // No resumption block: the CPU keeps the registers of the moment of loading.
    EXPECT_EQ(main_cpu.master, cpu_at_load.master);
    EXPECT_EQ(main_machine->master_clock, int64_t(cpu_at_load.master));
    // The CPU's master clock at saving differs from the one at loading, so keeping the loading
    // moment's value is visible.
    EXPECT_NE(cpu_before.master, cpu_at_load.master);

    // Version 7 with the 216-byte DMA block: the I/O block is its 40-byte form.
    main_machine->irq_stats.fired = 77;
    main_machine->dma->hdmaInitPending = 0x0F;
    ASSERT_TRUE(load(older_stream(saved, 7, true)));
    // The vertical position is read from bytes 14 and 15 of the I/O block, little-endian.
    EXPECT_EQ(main_machine->v_pos, saved[kIoAt + 14] | saved[kIoAt + 15] << 8);
    EXPECT_EQ(main_machine->irq_stats.fired, 0u) << "the widened part of the I/O block is zero";
    EXPECT_EQ(main_machine->dma->hdmaInitPending, 0);
    EXPECT_EQ(main_machine->mul_a, mul_a);

    // Version 8 carries the ports; version 9 and 10 without the machine byte's flag load the same way.
    ASSERT_TRUE(load(older_stream(saved, 8, false)));
    std::vector<uint8_t> plain_10 = older_stream(saved, 10, false);
    // older_stream stops before the machine flag byte, so appending 0 gives a version-10 stream
    // with no resumption block. Setting the flag to 1 then claims a block that is not there, and
    // the load is refused.
    plain_10.push_back(0);
    ASSERT_TRUE(load(plain_10));
    plain_10.back() = 1;
    EXPECT_FALSE(load(plain_10)) << "a flagged resumption block must be there";
}

TEST_F(SaveState, EnvelopeWrapsTheStreamWhenTheTitleHasAnIdentity) {
    static GameInfo guarded = title_game_info;
    guarded.save_identity = [] { return "corvane-test-identity"; };
    set_scheduler_game_info(&guarded);
    run(30);
    const std::vector<uint8_t> sealed = machine_state();
    ASSERT_GT(sealed.size(), 52u);
    EXPECT_EQ(text(sealed, 0, 8), std::string("RSGUARD\x01", 8));
    // The payload length leaves out the 48-byte header and the 4-byte CRC at the end: total - 52.
    EXPECT_EQ(le32(sealed, 8), sealed.size() - 52);
    EXPECT_EQ(text(sealed, 16, 21), "corvane-test-identity");
    // The identity is NUL-padded, so byte 37 ends the 21 characters that start at byte 16.
    EXPECT_EQ(sealed[37], 0);
    EXPECT_EQ(text(sealed, 48, 4), "SLTR");
    ASSERT_TRUE(load(sealed));

    std::vector<uint8_t> bad = sealed;
    bad[48 + 1000] ^= 1;
    EXPECT_FALSE(load(bad)) << "a flipped payload byte";
    bad = sealed;
    bad.back() ^= 0x80;
    EXPECT_FALSE(load(bad)) << "a damaged CRC";
    bad = sealed;
    // Byte 20 lies inside the identity field.
    bad[20] = 'X';
    EXPECT_FALSE(load(bad)) << "another identity";
    bad = sealed;
    bad.pop_back();
    EXPECT_FALSE(load(bad)) << "a cut envelope";
    // The bare stream is the payload between the 48-byte header and the CRC.
    const std::vector<uint8_t> plain(sealed.begin() + 48, sealed.end() - 4);
    EXPECT_FALSE(load(plain)) << "no envelope with an identity";
    EXPECT_EQ(machine_state(), sealed);

    set_scheduler_game_info(&title_game_info);
    EXPECT_FALSE(load(sealed)) << "an envelope without an identity";
    EXPECT_TRUE(load(plain));

    // The identity field runs from byte 16 to the payload at 48, which is 32 bytes including its
    // terminator. A 33-byte identity cannot fit, so saving fails.
    guarded.save_identity = [] { return "an identity of more than 31 bytes"; };
    set_scheduler_game_info(&guarded);
    std::vector<uint8_t> none;
    EXPECT_FALSE(save_state_bytes(none));
}

TEST_F(SaveState, TitleHooksDecideAndAreTold) {
    static GameInfo hooked = title_game_info;
    static bool allowed;
    static uint32_t loaded_version;
    static uint8_t extra_byte;
    hooked.state_allowed = [] { return allowed; };
    hooked.state_min_version = [] { return uint32_t(8); };
    hooked.state_loaded = [](uint32_t version) { loaded_version = version; };
    // The same u8 call writes the byte when saving and reads it back when loading.
    hooked.state_extra = [](StateStream& s) { s.u8(extra_byte); };
    set_scheduler_game_info(&hooked);

    allowed = false;
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(save_state_bytes(bytes));
    allowed = true;
    extra_byte = 0x5A;
    ASSERT_TRUE(save_state_bytes(bytes));
    EXPECT_EQ(bytes.back(), 0x5A) << "the title's own state closes the stream";
    extra_byte = 0;
    allowed = false;
    // The permission hook gates loading as well as saving.
    EXPECT_FALSE(load(bytes));
    allowed = true;
    ASSERT_TRUE(load(bytes));
    EXPECT_EQ(extra_byte, 0x5A);
    // The title is told the version of the stream it loaded, here the current version 10.
    EXPECT_EQ(loaded_version, 10u);
    // Version 7 is below the title's minimum of 8.
    EXPECT_FALSE(load(older_stream(bytes, 7, false))) << "below the title's oldest version";
}

TEST_F(SaveState, InMemorySnapshotRollsBackAndKeepsTheSampleRing) {
    run(100);
    const size_t size = snapshot_size();
    std::vector<uint8_t> buffer(size + 100);
    // The buffer is 100 bytes larger than needed, yet the snapshot uses exactly snapshot_size
    // bytes.
    const size_t length = snapshot_to_memory(buffer.data(), buffer.size());
    ASSERT_EQ(length, size);
    EXPECT_EQ(text(buffer, length - kHostRecordSize, 4), "RBRS");
    EXPECT_EQ(le32(buffer, length - kHostRecordSize + 4), 7u);
    // The trailer's word is the length of the title's extra state, which is 0 for a title without
    // one.
    EXPECT_EQ(le32(buffer, length - kSnapshotTrailerSize), 0u);
    // A buffer one byte too small gives 0, meaning nothing was written.
    EXPECT_EQ(snapshot_to_memory(buffer.data(), length - 1), 0u);

    const std::string first = run(20);
    const uint32_t ring_write = main_machine->apu->dsp.ring_write;
    const uint32_t generation = state_generation();
    ASSERT_TRUE(snapshot_from_memory(buffer.data(), length));
    // Unlike a file load, restoring a snapshot neither rewinds the host's sample write position
    // nor raises the generation.
    EXPECT_EQ(main_machine->apu->dsp.ring_write, ring_write) << "the host's sample stream is not disturbed";
    EXPECT_EQ(state_generation(), generation);
    EXPECT_EQ(scheduler.frame_counter, 100u);
    EXPECT_EQ(run(20), first);

    std::vector<uint8_t> damaged(buffer.begin(), buffer.begin() + length);
    // Damaging the host record's tag makes the restore refuse the whole snapshot.
    damaged[length - kHostRecordSize] = 'X';
    EXPECT_FALSE(snapshot_from_memory(damaged.data(), damaged.size()));
    // A buffer that holds only the trailer is refused.
    EXPECT_FALSE(snapshot_from_memory(buffer.data(), kSnapshotTrailerSize));
}

TEST_F(SaveState, SnapshotCarriesTheTitlesExtraState) {
    static GameInfo extra = title_game_info;
    static uint32_t value;
    static bool restore_ok;
    extra.snapshot_extra_size = [] { return sizeof value; };
    extra.snapshot_extra_capture = [](uint8_t* out, size_t capacity) {
        if (capacity < sizeof value) return size_t(0);
        std::memcpy(out, &value, sizeof value);
        return sizeof value;
    };
    extra.snapshot_extra_restore = [](const uint8_t* data, size_t length) {
        if (length != sizeof value || !restore_ok) return false;
        std::memcpy(&value, data, sizeof value);
        return true;
    };
    set_scheduler_game_info(&extra);
    value = 0xC0FFEE;
    std::vector<uint8_t> buffer(snapshot_size());
    const size_t length = snapshot_to_memory(buffer.data(), buffer.size());
    ASSERT_EQ(length, buffer.size());
    // The trailer records the 4 bytes of the title's value.
    EXPECT_EQ(le32(buffer, length - kSnapshotTrailerSize), 4u);
    value = 0;
    restore_ok = false;
    // A refusal from the title's restore hook fails the whole snapshot restore.
    EXPECT_FALSE(snapshot_from_memory(buffer.data(), length));
    restore_ok = true;
    ASSERT_TRUE(snapshot_from_memory(buffer.data(), length));
    EXPECT_EQ(value, 0xC0FFEEu);
}

}  // namespace
