// A process killed at a random moment while it writes the battery save and a
// slot file leaves each of them holding exactly the old bytes or the new
// ones: never a mix, never nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "persist/battery_save.h"
#include "persist/state_fixture.h"

namespace {

using CrashSafety = StateFixture;

// What the next start would read as the battery save: the file, or the
// backup when a write was cut between its two renames.
std::vector<uint8_t> battery_as_loaded(size_t size) {
    std::vector<uint8_t> sram(size, 0xCC);
    testing::internal::CaptureStderr();
    load_sram(sram.data(), sram.size(), nullptr);
    testing::internal::GetCapturedStderr();
    return sram;
}

TEST_F(CrashSafety, KilledWritersLeaveOldOrNewFiles) {
    // Two battery images and two machine states that differ everywhere they can.
    const std::vector<uint8_t> sram_a(32768, 0xA5), sram_b(32768, 0x5A);
    run(30);
    main_wram[0x1234] = 1;
    const std::vector<uint8_t> state_a = machine_state();
    main_wram[0x1234] = 2;
    const std::vector<uint8_t> state_b = machine_state();
    ensure_save_dirs();
    ASSERT_TRUE(save_sram(sram_a.data(), sram_a.size()));
    ASSERT_TRUE(save_state_file("saves/save4.sav"));

    std::mt19937 random(20240601);
    for (int round = 0; round < 50; ++round) {
        fflush(stdout);
        fflush(stderr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (uint8_t n = 0;; ++n) {
                const bool odd = n & 1;
                save_sram((odd ? sram_b : sram_a).data(), sram_a.size());
                main_wram[0x1234] = odd ? 2 : 1;
                save_state_file("saves/save4.sav");
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::vector<uint8_t> battery = battery_as_loaded(sram_a.size());
        EXPECT_TRUE(battery == sram_a || battery == sram_b) << "round " << round;
        const std::vector<uint8_t> slot = read_bytes("saves/save4.sav");
        EXPECT_TRUE(slot == state_a || slot == state_b) << "round " << round << ", " << slot.size() << " bytes";
    }
}

}  // namespace
