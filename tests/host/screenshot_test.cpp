// BMP screenshots whose write fails: reported, removed, never "saved".
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/stream_capture.h"
#include "host/screenshot.h"

namespace {

// The file name write_bmp_screenshot picks at `when`.
std::string screenshot_name(time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    char name[96];
    snprintf(name, sizeof name, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d.bmp", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

TEST(BmpScreenshot, FailedWriteIsReportedNotSaved) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "needs /dev/full";
    TempDir dir;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Every name the next few seconds can produce opens fine but cannot take the bytes.
    mkdir("screenshots", 0777);
    const time_t now = time(nullptr);
    for (time_t when = now; when < now + 10; ++when)
        ASSERT_EQ(symlink("/dev/full", screenshot_name(when).c_str()), 0);

    const std::vector<uint8_t> pixels(64 * 48 * 4, 0x7F);
    char path[128] = "";
    StreamCapture capture;
    const bool saved = write_bmp_screenshot(pixels.data(), 64, 48, path, sizeof path);
    const std::string out = capture.out(), err = capture.err();
    EXPECT_FALSE(saved);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, std::string("Screenshot: couldn't open '") + path + "' for writing\n");
    EXPECT_FALSE(path_exists(path)) << "a failed screenshot leaves no file behind";
    ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
