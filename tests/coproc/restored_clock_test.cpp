// After a state is restored each chip's clock follows the machine's: a clock
// restored in step with it keeps its phase, any other starts over at the
// machine's time owing nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "coproc/cx4/cx4.h"
#include "coproc/dsp1/dsp1.h"
#include "coproc/sa1/sa1.h"
#include "coproc/superfx/gsu.h"

namespace {

constexpr uint64_t kFrame = 357368;
constexpr uint64_t kRestored = 50 * kFrame;  // the chip's clock as the state carried it

struct ChipClock {
    const char* chip;
    uint64_t* mark;                  // the chip's clock
    std::function<int64_t()> owed;   // work it still owes (0 for a chip that keeps none)
    std::function<void(int64_t)> set_owed;
    std::function<void(uint64_t)> resync;
};

struct Chips {
    std::vector<uint8_t> rom = std::vector<uint8_t>(1 << 20, 0x01);
    std::vector<uint8_t> sa1_rom = std::vector<uint8_t>(1 << 20, 0xEA);  // NOP
    std::vector<uint8_t> ram = std::vector<uint8_t>(1 << 17, 0);
    std::unique_ptr<Dsp1, void (*)(Dsp1*)> dsp{dsp1_create(), dsp1_destroy};
    std::unique_ptr<Cx4, void (*)(Cx4*)> cx4{cx4_create(rom.data(), uint32_t(rom.size()), nullptr, 0), cx4_destroy};
    std::unique_ptr<Gsu, void (*)(Gsu*)> gsu{
        gsu_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size())), gsu_destroy};
    std::unique_ptr<Sa1, void (*)(Sa1*)> sa1{
        sa1_create(sa1_rom.data(), uint32_t(sa1_rom.size()), ram.data(), uint32_t(ram.size())), sa1_destroy};

    std::vector<ChipClock> clocks() {
        return {
            {"DSP-1", &dsp->last_sync, [this] { return int64_t(dsp->owed); },
             [this](int64_t owed) { dsp->owed = uint64_t(owed); }, [this](uint64_t t) { dsp1_resync(*dsp, t); }},
            {"Cx4", &cx4->last_sync, [this] { return cx4->owed; }, [this](int64_t owed) { cx4->owed = owed; },
             [this](uint64_t t) { cx4_resync(*cx4, t); }},
            {"SuperFX", &gsu->last_sync, [this] { return gsu->credit; }, [this](int64_t owed) { gsu->credit = owed; },
             [this](uint64_t t) { gsu_resync(*gsu, t); }},
            {"SA-1", &sa1->time, [] { return int64_t(0); }, [](int64_t) {},
             [this](uint64_t t) { sa1_resync(*sa1, t); }},
        };
    }
};

TEST(RestoredClock, InStepKeepsItsPhaseAndOtherTimelinesStartOverOwingNothing) {
    struct Case {
        const char* what;
        uint64_t machine;  // the machine's clock after the restore
        bool kept;
    } const cases[] = {
        {"the same time (an exact state or a rollback)", kRestored, true},
        {"a few cycles either way", kRestored - 17, true},
        {"a frame behind the machine", kRestored + kFrame, true},
        {"far behind the machine: no hours of catch-up", kRestored + 3600 * 60 * kFrame, false},
        {"far ahead of the machine: no wait for a time it never reaches", kRestored - 10 * kFrame, false},
        {"a machine clock near zero", 12, false},
    };
    for (const Case& c : cases) {
        Chips chips;
        for (ChipClock& clock : chips.clocks()) {
            *clock.mark = kRestored;
            clock.set_owed(5);
            const int64_t owed = clock.owed();
            clock.resync(c.machine);
            EXPECT_EQ(*clock.mark, c.kept ? kRestored : c.machine) << clock.chip << ": " << c.what;
            EXPECT_EQ(clock.owed(), c.kept ? owed : 0) << clock.chip << ": " << c.what;
        }
    }
}

// A resync far from the chip's clock followed by a sync runs only the time
// since the resync.
TEST(RestoredClock, TheFirstSyncAfterAFarResyncRunsOnlyNewTime) {
    Chips chips;
    gsu_write(*chips.gsu, 0x3039, 1, 0);  // 21 MHz: a NOP ($01) from ROM costs 5 cycles
    gsu_write(*chips.gsu, 0x301E, 0x00, 0);
    gsu_write(*chips.gsu, 0x301F, 0x80, 0);
    gsu_resync(*chips.gsu, 1000 * kFrame);
    gsu_sync(*chips.gsu, 1000 * kFrame + 60);
    EXPECT_LE(chips.gsu->steps, 12u);

    sa1_cpu_write(*chips.sa1, 0x00, 0x2203, 0x00);
    sa1_cpu_write(*chips.sa1, 0x00, 0x2204, 0x80);
    sa1_cpu_write(*chips.sa1, 0x00, 0x2200, 0x00);  // release the SA-1 at $8000
    sa1_resync(*chips.sa1, 1000 * kFrame);
    sa1_sync(*chips.sa1, 1000 * kFrame + 60, 0);
    EXPECT_LE(chips.sa1->instructions, 15u);
}

}  // namespace
