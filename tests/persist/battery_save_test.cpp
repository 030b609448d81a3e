// Battery saves: first run, backup rotation, the legacy name, short files,
// the backup left by an interrupted write, and a full disk.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "persist/battery_save.h"
#include "persist/state_fixture.h"
#include "persist/state_slots.h"

namespace {

using BatterySave = StateFixture;


TEST_F(BatterySave, FirstRunThenBackupRotation) {
    std::vector<uint8_t> sram(8, 0xAA);
    load_sram(sram.data(), sram.size(), "halvaric");
    EXPECT_EQ(sram, std::vector<uint8_t>(8, 0xAA)) << "nothing to read on the first run";
    ASSERT_TRUE(save_sram(sram.data(), sram.size()));
    EXPECT_EQ(read_bytes("saves/save.srm"), sram);
    EXPECT_FALSE(path_exists("saves/save.srm.bak"));

    const std::vector<uint8_t> second(8, 0x55);
    ASSERT_TRUE(save_sram(second.data(), second.size()));
    EXPECT_EQ(read_bytes("saves/save.srm"), second);
    EXPECT_EQ(read_bytes("saves/save.srm.bak"), sram);
    std::vector<uint8_t> loaded(8, 0);
    load_sram(loaded.data(), loaded.size(), "halvaric");
    EXPECT_EQ(loaded, second);
    EXPECT_TRUE(save_sram(nullptr, 0)) << "no battery RAM: nothing to write";
}

TEST_F(BatterySave, LegacyNameIsCopiedOnce) {
    ensure_save_dirs();
    write_bytes("saves/halvaric.srm", {1, 2, 3, 4});
    std::vector<uint8_t> sram(4, 0);
    testing::internal::CaptureStderr();
    load_sram(sram.data(), sram.size(), "halvaric");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[saves] migrated legacy saves/halvaric.srm -> saves/save.srm\n");
    EXPECT_EQ(sram, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(read_bytes("saves/save.srm"), sram);
    EXPECT_TRUE(path_exists("saves/halvaric.srm"));
    write_bytes("saves/halvaric.srm", {9, 9, 9, 9});
    testing::internal::CaptureStderr();
    load_sram(sram.data(), sram.size(), "halvaric");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sram, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(BatterySave, ShortFileKeepsTheRestOfTheBuffer) {
    ensure_save_dirs();
    write_bytes("saves/save.srm", {7, 7});
    std::vector<uint8_t> sram(4, 0xEE);
    testing::internal::CaptureStderr();
    load_sram(sram.data(), sram.size(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading saves/save.srm\n");
    EXPECT_EQ(sram, (std::vector<uint8_t>{7, 7, 0xEE, 0xEE}));
}

// A write interrupted between rotating the old file away and publishing the
// new one leaves only the backup: it is what the next start reads, the
// legacy file does not replace it, and the next write keeps it until the
// new file is in place.
TEST_F(BatterySave, MissingFileReadsTheBackupOfAnInterruptedWrite) {
    ensure_save_dirs();
    write_bytes("saves/save.srm.bak", {5, 6});
    write_bytes("saves/halvaric.srm", {1, 1});
    std::vector<uint8_t> sram(2, 0);
    testing::internal::CaptureStderr();
    load_sram(sram.data(), sram.size(), "halvaric");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[saves] saves/save.srm is missing; reading its backup saves/save.srm.bak\n");
    EXPECT_EQ(sram, (std::vector<uint8_t>{5, 6}));
    EXPECT_FALSE(path_exists("saves/save.srm"));
    ASSERT_TRUE(save_sram(sram.data(), sram.size()));
    EXPECT_EQ(read_bytes("saves/save.srm.bak"), (std::vector<uint8_t>{5, 6}));
}

// A full disk: the temporary file is a link to /dev/full, so every write
// into it fails with ENOSPC. The failure is reported and the old file stays.
TEST_F(BatterySave, FullDiskReportsAndKeepsTheOldFiles) {
    const std::vector<uint8_t> old_sram(16, 0x11), new_sram(16, 0x22);
    ASSERT_TRUE(save_sram(old_sram.data(), old_sram.size()));
    ASSERT_EQ(symlink("/dev/full", "saves/save.srm.tmp"), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_sram(new_sram.data(), new_sram.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write saves/save.srm.tmp\n");
    EXPECT_EQ(read_bytes("saves/save.srm"), old_sram);
    EXPECT_FALSE(path_exists("saves/save.srm.tmp"));

    run(10);
    const std::vector<uint8_t> old_state = machine_state();
    ASSERT_TRUE(save_state_file("saves/save2.sav"));
    run(10);
    ASSERT_EQ(symlink("/dev/full", "saves/save2.sav.tmp"), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_state_file("saves/save2.sav"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write saves/save2.sav.tmp\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Save write error: saves/save2.sav\n");
    EXPECT_EQ(read_bytes("saves/save2.sav"), old_state);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_state_file("missing-dir/save.sav"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed fopen for save: missing-dir/save.sav\n");
}

}  // namespace
