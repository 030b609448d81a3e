/*
 * Checks that record_fatal keeps its message and logs a FATAL line, and that fatal_error prints
 * the message and exits with code 1.
 */
#include "report/fatal_error.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/stream_capture.h"

TEST(FatalError, RecordKeepsTheMessageAndLogsIt) {
    StreamCapture capture;
    record_fatal("disk on fire");
    EXPECT_STREQ(recorded_fatal_message(), "disk on fire");
    EXPECT_NE(capture.err().find("] FATAL: disk on fire\n"), std::string::npos);
}

TEST(FatalErrorDeathTest, PrintsAndExitsWithOne) {
    // The threadsafe style re-executes the test binary for each EXPECT_EXIT. The dummy video
    // driver keeps SDL away from a real display.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    EXPECT_EXIT(fatal_error("unable to load rom"), ::testing::ExitedWithCode(1), "FATAL: unable to load rom");
    EXPECT_EXIT(fatal_error("No mutex"), ::testing::ExitedWithCode(1), "Error: No mutex");
}
