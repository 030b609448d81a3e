/*
 * Checks write_file_atomic and replace_file_atomic. Both write to the path plus ".tmp" first. The
 * former keeps the previous contents as ".bak" and the latter keeps no backup. On failure the
 * earlier file survives and one stderr line names the step that failed.
 */
#include "persist/write_file_atomic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/stream_capture.h"

namespace {

// lstat also reports a directory or a dangling symlink in the way as present.
bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool write_string(const std::string& path, const std::string& text) {
    return write_file_atomic(path.c_str(), text.data(), text.size());
}

}  // namespace

// The first write has nothing to rotate, so no backup appears. Each later write moves the current
// file to ".bak", replacing the older backup. An empty payload is a valid write.
TEST(WriteFileAtomic, FirstWriteThenBackupRotation) {
    TempDir dir;
    std::string path = dir / "save.srm";
    ASSERT_TRUE(write_string(path, "first"));
    EXPECT_EQ(read_whole_file(path), "first");
    EXPECT_FALSE(exists(path + ".bak"));
    EXPECT_FALSE(exists(path + ".tmp"));

    ASSERT_TRUE(write_string(path, "second"));
    EXPECT_EQ(read_whole_file(path), "second");
    EXPECT_EQ(read_whole_file(path + ".bak"), "first");

    ASSERT_TRUE(write_string(path, ""));
    EXPECT_EQ(read_whole_file(path), "");
    EXPECT_EQ(read_whole_file(path + ".bak"), "second");
    EXPECT_FALSE(exists(path + ".tmp"));
}

// A null or empty path fails, and so does a null buffer with a nonzero size, which leaves no
// temporary file behind. A null buffer of size zero is accepted as an empty write.
TEST(WriteFileAtomic, RejectsBadArguments) {
    EXPECT_FALSE(write_file_atomic(nullptr, "x", 1));
    EXPECT_FALSE(write_file_atomic("", "x", 1));
    TempDir dir;
    EXPECT_FALSE(write_file_atomic((dir / "f").c_str(), nullptr, 3));
    EXPECT_FALSE(exists(dir / "f.tmp"));
    EXPECT_TRUE(write_file_atomic((dir / "f").c_str(), nullptr, 0));
}

// Each failure is forced by putting a directory where a file must go. In each case the error text
// is checked and the earlier contents must survive.
TEST(WriteFileAtomic, FailuresLeaveTheOldFile) {
    TempDir dir;
    std::string path = dir / "save.srm";
    ASSERT_TRUE(write_string(path, "old"));

    // The temporary file cannot be created: a directory stands in its place.
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
    {
        StreamCapture capture;
        EXPECT_FALSE(write_string(path, "new"));
        EXPECT_EQ(capture.err(), "Unable to write " + path + ".tmp\n");
    }
    EXPECT_EQ(read_whole_file(path), "old");
    ASSERT_EQ(rmdir((path + ".tmp").c_str()), 0);

    // The target cannot be rotated: a non-empty directory stands in the backup's place.
    ASSERT_EQ(mkdir((path + ".bak").c_str(), 0755), 0);
    ASSERT_TRUE(write_string(path + ".bak/keep", "x"));
    {
        StreamCapture capture;
        EXPECT_FALSE(write_string(path, "new"));
        EXPECT_EQ(capture.err(), "Unable to rotate " + path + " to " + path + ".bak\n");
    }
    EXPECT_EQ(read_whole_file(path), "old");
    EXPECT_FALSE(exists(path + ".tmp"));

    // In a missing directory nothing is written at all.
    StreamCapture capture;
    // The temporary name is what gets opened, so a missing directory is reported against the
    // ".tmp" path.
    EXPECT_FALSE(write_string(dir / "missing/save.srm", "new"));
    EXPECT_EQ(capture.err(), "Unable to write " + (dir / "missing/save.srm.tmp") + "\n");
}

TEST(ReplaceFileAtomic, NoBackupAndNoTemporaryLeft) {
    TempDir dir;
    const std::string path = dir / "slot.sav";
    ASSERT_TRUE(replace_file_atomic(path.c_str(), "old", 3));
    ASSERT_TRUE(replace_file_atomic(path.c_str(), "newer", 5));
    EXPECT_EQ(read_whole_file(path), "newer");
    EXPECT_FALSE(path_exists(path + ".bak"));
    EXPECT_FALSE(path_exists(path + ".tmp"));
    // created starts true so that the failing call is shown to set it to false.
    bool created = true;
    StreamCapture capture;
    EXPECT_FALSE(replace_file_atomic((dir / "no/such/dir").c_str(), "x", 1, &created));
    EXPECT_FALSE(created);
    EXPECT_EQ(capture.err(), "Unable to write " + (dir / "no/such/dir.tmp") + "\n");
}
