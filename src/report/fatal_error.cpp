/*
 * Keeps the last fatal message in a static buffer under a mutex for the post-mortem; fatal_error
 * records it, shows it in a message box titled with the current window title or a fixed fallback,
 * prints it, flushes both streams and exits with status 1.
 */
#include "report/fatal_error.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "gen/current_title.h"
#include "host/platform.h"
#include "report/host_log.h"

namespace {

std::mutex fatal_lock;
char fatal_message[kFatalMessageSize];
bool fatal_recorded;

}  // namespace

void record_fatal(const char* message) {
    {
        std::lock_guard<std::mutex> guard(fatal_lock);
        snprintf(fatal_message, sizeof fatal_message, "%s", message);
        fatal_recorded = true;
    }
    host_log("FATAL: %s", message);
}

const char* recorded_fatal_message() {
    std::lock_guard<std::mutex> guard(fatal_lock);
    return fatal_recorded ? fatal_message : nullptr;
}

const char* recorded_fatal_message_no_wait() {
    // A fault handler may have interrupted the lock's holder, so without the lock the buffer is
    // read as it stands.
    const bool locked = fatal_lock.try_lock();
    const char* message = fatal_recorded ? fatal_message : nullptr;
    if (locked) fatal_lock.unlock();
    return message;
}

void fatal_error(const char* message) {
    record_fatal(message);
    const char* title = g_title.window_title[0] ? g_title.window_title : "corvane";
    platform_show_error_box(title, message);
    fprintf(stderr, "Error: %s\n", message);
    fflush(stdout);
    fflush(stderr);
    exit(1);
}
