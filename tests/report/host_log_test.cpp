/*
 * Checks host_log. Each line goes to stderr behind a prefix that has_host_log_prefix recognises
 * and without_host_log strips. Each line is also kept in a ring of kHostLogEntries breadcrumbs,
 * whose contents and running total host_log_breadcrumbs copies out.
 */
#include "report/host_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/stream_capture.h"
#include "report/build_identity.h"

TEST(HostLog, LineFormatOnStderr) {
    StreamCapture capture;
    host_log("value %d and %s", 42, "text");
    // set_build_identity logs its own host_report line, so stderr ends up with two prefixed lines.
    set_build_identity("Aldmere", "1.0.0");
    EXPECT_EQ(capture.out(), "");
    const std::string& err = capture.err();
    size_t second = err.find('\n') + 1;
    EXPECT_TRUE(has_host_log_prefix(err)) << err;
    EXPECT_TRUE(has_host_log_prefix(err.substr(second))) << err;
    // The message body starts after the first "] ", which closes the prefix.
    EXPECT_EQ(err.substr(err.find("] ") + 2, second - err.find("] ") - 2), "value 42 and text\n");
    EXPECT_EQ(without_host_log(err), "");
    EXPECT_EQ(err.substr(err.find("] ", second) + 2), "host_report: Aldmere 1.0.0\n");
    EXPECT_STREQ(build_identity().game, "Aldmere");
    EXPECT_STREQ(build_identity().version, "1.0.0");
}

TEST(HostLog, KeepsTheLatest160AndCountsAll) {
    uint32_t before = 0;
    std::vector<HostLogEntry> entries(kHostLogEntries);
    host_log_breadcrumbs(entries.data(), &before);
    {
        StreamCapture quiet;
        for (int i = 0; i < 200; i++) host_log("line %d", i);
        host_log("%s", std::string(300, 'x').c_str());
    }
    uint32_t after = 0;
    ASSERT_EQ(host_log_breadcrumbs(entries.data(), &after), kHostLogEntries);
    EXPECT_EQ(after, before + 201);
    EXPECT_STREQ(entries[0].msg, "line 41");
    EXPECT_STREQ(entries[158].msg, "line 199");
    EXPECT_EQ(std::string(entries[159].msg), std::string(kHostLogMessageSize - 1, 'x'));
    for (int i = 1; i < kHostLogEntries; i++) EXPECT_LE(entries[i - 1].t_ms, entries[i].t_ms);
}

// Four threads of 50 lines each must yield 200 whole lines on stderr and raise the total by
// exactly 200.
TEST(HostLog, ConcurrentWritersLoseNoLine) {
    uint32_t before = 0;
    std::vector<HostLogEntry> entries(kHostLogEntries);
    host_log_breadcrumbs(entries.data(), &before);
    {
        StreamCapture quiet;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([t] {
                for (int i = 0; i < 50; i++) host_log("thread %d line %d", t, i);
            });
        for (std::thread& thread : threads) thread.join();
        std::string text = quiet.err();
        size_t lines = 0;
        for (char c : text) lines += c == '\n';
        EXPECT_EQ(lines, 200u);
    }
    uint32_t after = 0;
    host_log_breadcrumbs(entries.data(), &after);
    EXPECT_EQ(after, before + 200);
}
