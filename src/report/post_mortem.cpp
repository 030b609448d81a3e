/*
 * Writes a JSON post-mortem, last_run_report.json, when the process ends: from crash_handler on a
 * fatal signal, from the SIGABRT that terminate_handler raises, and from the atexit hook on an
 * ordinary exit. install_crash_handlers must run first: it gathers facts that cannot be collected
 * inside a handler, makes the first backtrace and dladdr calls, and installs the handler on an
 * alternate stack. write_post_mortem takes a cross-thread lock, formats into a static buffer and
 * publishes through a temporary file, then keeps a timestamped copy when a signal or a recorded
 * fatal message explains the end.
 */
#include "report/post_mortem.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "guest/crash_sections.h"
#include "guest/recomp_stack.h"
#include "guest/scheduler.h"
#include "host/platform.h"
#include "host/sdl_layer.h"
#include "report/build_identity.h"
#include "report/fatal_error.h"
#include "report/host_log.h"
#include "report/report_text.h"

namespace {

// A relative name: the report lands in the process's working directory, as does each preserved
// copy.
constexpr const char* kReportName = "last_run_report.json";
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr unsigned kHandlerSeconds = 5;  // a handler that hangs is ended by SIGALRM
// Upper bounds on reported modules, stack frames and threads; anything beyond them is left out.
constexpr int kMaxModules = 256;
constexpr int kMaxFrames = 64;
constexpr int kMaxThreads = 64;

// Everything the handlers need is reserved up front: they never allocate.
char report_buffer[1 << 20];
// Holds /proc/self/maps for write_modules, and before that the crash banner in crash_handler.
char maps_buffer[256 << 10];
// The handler runs here (SA_ONSTACK), so a fault from an exhausted stack can still be reported.
char alternate_stack[256 << 10];
HostLogEntry breadcrumbs[kHostLogEntries];

// Facts that cannot be gathered safely inside a handler, taken at installation.
struct StaticFacts {
    char executable[1024] = "";
    uint64_t executable_mtime = 0;
    char cpu_brand[128] = "unknown";
    long cpus = 0;
    int sdl_compiled[3] = {};
    int sdl_linked[3] = {};
};
// Filled once by gather_static_facts; the report only reads it.
StaticFacts facts;

std::atomic<int> report_owner{0};  // thread id writing the report; 0: none
// Kernel thread id of the first thread to enter crash_handler; set once and never cleared, since
// that thread goes on to end the process.
volatile sig_atomic_t handler_thread = 0;
// Set by the crash drill in "handler" mode: format_report then faults on purpose halfway through a
// signal report.
std::atomic<bool> handler_fault_drill{false};

// Kernel thread id through the raw syscall, so it matches the numbers listed in /proc/self/task.
pid_t thread_id() { return pid_t(syscall(SYS_gettid)); }

void write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        // Gives up silently on an error or a zero-byte write: a handler has nowhere to report it.
        if (n <= 0) return;
        data += n;
        length -= size_t(n);
    }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Takes the report lock without waiting forever; false when the calling
// thread already holds it (a fault while writing) or it stays held.
bool take_report_lock() {
    const int me = int(thread_id());
    // 200 tries 10 ms apart, so a report held by another thread is waited on for about two
    // seconds.
    for (int attempt = 0; attempt < 200; attempt++) {
        int expected = 0;
        if (report_owner.compare_exchange_strong(expected, me)) return true;
        // This thread already owns the lock, so this is a fault while writing the report; waiting
        // would never end.
        if (expected == me) return false;
        const timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

void release_report_lock() { report_owner.store(0); }

// UTC calendar fields from seconds since 1970, without the time-zone machinery.
struct UtcTime {
    int year, month, day, hour, minute, second;
};

// Example: 0 seconds gives days 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year 306
// and mp 10, so day 1, month 1 and year 369 + 1600 + 1 = 1970. Years here run from March, which is
// why months 1 and 2 add one to the year.
UtcTime utc_now() {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t seconds = now.tv_sec;
    int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    days += 719468;
    const int64_t era = days / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;
    const int day = int(day_of_year - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int year = int(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day, int(rest / 3600), int(rest / 60 % 60), int(rest % 60)};
}

void put_two(ReportText& out, int value) {
    // Only the last two digits: 7 gives "07" and 123 gives "23".
    out.character(char('0' + value / 10 % 10)).character(char('0' + value % 10));
}

// Writes the form YYYY-MM-DDTHH:MM:SSZ.
void iso_timestamp(ReportText& out, const UtcTime& t) {
    out.i64(t.year).character('-');
    put_two(out, t.month);
    out.character('-');
    put_two(out, t.day);
    out.character('T');
    put_two(out, t.hour);
    out.character(':');
    put_two(out, t.minute);
    out.character(':');
    put_two(out, t.second);
    out.character('Z');
}

// Compact form for file names: YYYYMMDD_HHMMSS.
void file_stamp(ReportText& out, const UtcTime& t) {
    out.i64(t.year);
    put_two(out, t.month);
    put_two(out, t.day);
    out.character('_');
    put_two(out, t.hour);
    put_two(out, t.minute);
    put_two(out, t.second);
}

// Reads a small file whole into `buffer` (NUL-terminated); the byte count.
size_t read_small_file(const char* path, char* buffer, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t total = 0;
    // One byte is kept for the terminator, so a file longer than size - 1 bytes is cut short
    // there.
    while (total + 1 < size) {
        const ssize_t n = read(fd, buffer + total, size - 1 - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += size_t(n);
    }
    close(fd);
    buffer[total] = 0;
    return total;
}

// Advances p past the digits it reads; only lowercase hex digits count, and parsing stops at the
// first other character.
uint64_t parse_hex(const char*& p) {
    uint64_t value = 0;
    for (;; p++) {
        const char c = *p;
        if (c >= '0' && c <= '9') value = value << 4 | uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f') value = value << 4 | uint64_t(c - 'a' + 10);
        else return value;
    }
}

uint64_t parse_decimal(const char*& p) {
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + uint64_t(*p++ - '0');
    return value;
}

void write_build_and_os(ReportText& out) {
    const BuildIdentity& build = build_identity();
    out.text("  \"build\": {\"game\": ").json_string(build.game, 63);
    out.text(", \"version\": ").json_string(build.version, 63);
    // pe_timestamp holds the executable's modification time in seconds, or 0 when it could not be
    // read.
    out.text(", \"pe_timestamp\": ").u64(facts.executable_mtime).text("},\n");

    utsname name = {};
    uname(&name);
    const char* release = name.release;
    // A release such as "6.5.0-x" parses as 6, 5 and 0; missing parts read as 0.
    const uint64_t major = parse_decimal(release);
    if (*release == '.') release++;
    const uint64_t minor = parse_decimal(release);
    if (*release == '.') release++;
    const uint64_t patch = parse_decimal(release);
    struct sysinfo memory = {};
    sysinfo(&memory);
    // A zero unit is treated as 1 so the sizes below still come out in bytes before the shift.
    const uint64_t unit = memory.mem_unit ? memory.mem_unit : 1;
    const bool x86_64 = std::strcmp(name.machine, "x86_64") == 0;
    out.text("  \"os\": {\"platform\": \"linux\", \"version\": \"").u64(major).character('.').u64(minor);
    out.character('.').u64(patch).text("\", \"release\": ").json_string(name.release, 64);
    out.text(", \"arch\": ").u64(x86_64 ? 9 : 0).text(", \"machine\": ").json_string(name.machine, 64);
    out.text(", \"cpus\": ").i64(facts.cpus).text(", \"cpu_brand\": ").json_string(facts.cpu_brand, 127);
    // Shifting bytes right by 20 gives whole mebibytes.
    out.text(", \"ram_total_mb\": ").u64(uint64_t(memory.totalram) * unit >> 20);
    // Available memory counts free memory plus buffers.
    out.text(", \"ram_avail_mb\": ").u64(uint64_t(memory.freeram + memory.bufferram) * unit >> 20).text("},\n");

    out.text("  \"sdl\": {\"compiled\": \"").i64(facts.sdl_compiled[0]).character('.').i64(facts.sdl_compiled[1]);
    out.character('.').i64(facts.sdl_compiled[2]).text("\", \"linked\": \"").i64(facts.sdl_linked[0]);
    out.character('.').i64(facts.sdl_linked[1]).character('.').i64(facts.sdl_linked[2]);
    out.text("\", \"video_driver\": ").json_string(sdl_video_driver_name(), 63);
    out.text(", \"audio_driver\": ").json_string(sdl_audio_driver_name(), 63).text("},\n");
}

// Loaded files from /proc/self/maps: base (first mapping), size and path.
void write_modules(ReportText& out) {
    const size_t length = read_small_file("/proc/self/maps", maps_buffer, sizeof maps_buffer);
    if (length == 0) {
        out.text("  \"modules\": [],\n");
        return;
    }
    out.text("  \"modules\": [");
    int count = 0;
    const char* current_path = nullptr;
    size_t current_path_length = 0;
    uint64_t base = 0, end = 0;
    // Emits the run gathered so far as one module; runs after the 256th are dropped, and paths are
    // cut at 1023 bytes.
    auto flush = [&]() {
        if (!current_path || count >= kMaxModules) return;
        char path[1024];
        const size_t n = current_path_length < sizeof path - 1 ? current_path_length : sizeof path - 1;
        std::memcpy(path, current_path, n);
        path[n] = 0;
        out.text(count ? ",\n    " : "\n    ").text("{\"base\": ").u64(base).text(", \"size\": ").u64(end - base);
        out.text(", \"path\": ").json_string(path, sizeof path).text("}");
        count++;
    };
    for (const char* line = maps_buffer; line < maps_buffer + length;) {
        const char* line_end = static_cast<const char*>(std::memchr(line, '\n', size_t(maps_buffer + length - line)));
        if (!line_end) line_end = maps_buffer + length;
        const char* p = line;
        const uint64_t start = parse_hex(p);
        if (*p == '-') p++;
        const uint64_t stop = parse_hex(p);
        // The path is the first field starting with '/'.
        const char* path = static_cast<const char*>(std::memchr(p, '/', size_t(line_end - p)));
        if (path) {
            const size_t path_length = size_t(line_end - path);
            // A line continuing the previous line's path extends the run to its highest end, and
            // the base stays the first mapping's start. The same file reappearing after another
            // path starts a new entry.
            if (current_path && path_length == current_path_length &&
                std::memcmp(path, current_path, path_length) == 0) {
                if (stop > end) end = stop;
            } else {
                flush();
                current_path = path;
                current_path_length = path_length;
                base = start;
                end = stop;
            }
        }
        // Past the last line this points beyond the data and ends the loop.
        line = line_end + 1;
    }
    flush();
    out.text("\n  ],\n");
}

void write_breadcrumbs(ReportText& out) {
    uint32_t write_idx = 0;
    // Never waits: a thread that faulted inside host_log may still hold the log lock.
    const int count = host_log_breadcrumbs_no_wait(breadcrumbs, &write_idx);
    out.text("  \"breadcrumbs\": {\"write_idx\": ").u64(write_idx).text(", \"events\": [");
    for (int i = 0; i < count; i++) {
        out.text(i ? ",\n    " : "\n    ").text("{\"t_ms\": ").u64(breadcrumbs[i].t_ms).text(", \"msg\": ");
        out.json_string(breadcrumbs[i].msg, kHostLogMessageSize - 1).text("}");
    }
    out.text("\n  ]},\n");
}

const char* signal_name(int number) {
    switch (number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

struct MachineRegisters {
    uint64_t pc = 0, sp = 0, fp = 0;
    bool write_fault = false;
    bool known = false;
};

// Registers are read only on x86-64; elsewhere known stays false, addresses report 0 and the
// access kind is "unknown".
MachineRegisters registers_of(const void* context) {
    MachineRegisters r;
#if defined(__x86_64__)
    if (context) {
        const mcontext_t& m = static_cast<const ucontext_t*>(context)->uc_mcontext;
        r.pc = uint64_t(m.gregs[REG_RIP]);
        r.sp = uint64_t(m.gregs[REG_RSP]);
        r.fp = uint64_t(m.gregs[REG_RBP]);
        // Bit 1 of the fault error code is set for a write.
        r.write_fault = (m.gregs[REG_ERR] & 2) != 0;
        r.known = true;
    }
#else
    (void)context;
#endif
    return r;
}

void write_signal(ReportText& out, const siginfo_t* info, const void* context) {
    if (!info) {
        out.text("  \"seh\": null,\n");
        return;
    }
    const MachineRegisters r = registers_of(context);
    const bool memory_fault = info->si_signo == SIGSEGV || info->si_signo == SIGBUS;
    // The "seh" key is always written as null; a report without signal information stops after it.
    out.text("  \"seh\": null,\n  \"signal\": {\n    \"number\": ").i64(info->si_signo);
    out.text(",\n    \"name\": \"").text(signal_name(info->si_signo)).text("\",\n    \"code\": ").i64(info->si_code);
    // address is the program counter at the fault; the faulting data address is fault_addr,
    // written for memory faults.
    out.text(",\n    \"address\": ").u64(r.pc).text(",\n    \"last_recomp_func\": ");
    out.json_string(recomp_stack.last_name ? recomp_stack.last_name : "(unknown)", 127);
    if (memory_fault) {
        out.text(",\n    \"access\": \"").text(r.known ? (r.write_fault ? "write" : "read") : "unknown");
        out.text("\",\n    \"fault_addr\": ").u64(uint64_t(reinterpret_cast<uintptr_t>(info->si_addr)));
    }
    out.text("\n  },\n");
}

void write_status_and_cpu(ReportText& out) {
    const GuestCpu& c = main_cpu;
    // The frame counter is reported as a signed 32-bit value.
    out.text("  \"status\": {\n    \"frame\": ").i64(int32_t(scheduler.frame_counter));
    out.text(",\n    \"main_cycles\": ").u64(c.master);
    // These two counters are written as fixed zeros.
    out.text(",\n    \"trace_write_idx\": 0,\n    \"dbpb_write_idx\": 0\n  },\n");
    out.text("  \"cpu\": {\n    \"A\": ").u64(c.a).text(", \"X\": ").u64(c.x).text(", \"Y\": ").u64(c.y);
    out.text(", \"S\": ").u64(c.s).text(", \"D\": ").u64(c.d).text(",\n    \"DB\": ").u64(c.db);
    out.text(", \"PB\": ").u64(c.pb).text(", \"P\": ").u64(c.p).text(",\n    \"m_flag\": ").u64(c.flag_m);
    out.text(", \"x_flag\": ").u64(c.flag_x).text(", \"emulation\": ").u64(c.flag_e).text("\n  },\n");

    struct Probe {
        const char* name;
        uint32_t offset;
        uint32_t length;
    };
    // Each probe dumps `length` bytes of work RAM starting at `offset`, under the given key.
    static const Probe probes[] = {
        {"GameMode_0100", 0x0100, 16},      {"DP_0080", 0x0080, 32},           {"DP_low_0000", 0x0000, 32},
        {"sprite_type_009E", 0x009E, 12},   {"sprite_status_14C8", 0x14C8, 12}, {"player_state_1925", 0x1925, 32},
        {"init_sig_7F8000", 0x18000, 4},
    };
    // Work RAM is read directly: a report never touches the bus.
    out.text("  \"wram\": {");
    for (size_t i = 0; i < sizeof probes / sizeof probes[0]; i++) {
        const Probe& probe = probes[i];
        out.text(i ? ",\n    \"" : "\n    \"").text(probe.name).text("\": [");
        // With no work RAM the probe arrays come out empty.
        for (uint32_t b = 0; c.wram && b < probe.length; b++) out.text(b ? ", " : "").u64(c.wram[probe.offset + b]);
        out.text("]");
    }
    out.text("\n  },\n");
}

void write_frame(ReportText& out, int index, void* address) {
    Dl_info where = {};
    const bool found = dladdr(address, &where) != 0;
    const uint64_t pc = uint64_t(reinterpret_cast<uintptr_t>(address));
    const uint64_t base = found ? uint64_t(reinterpret_cast<uintptr_t>(where.dli_fbase)) : 0;
    out.text(index ? ",\n      " : "\n      ").text("{\"i\":").i64(index).text(",\"pc\":").u64(pc);
    out.text(",\"name\":").json_string(found && where.dli_sname ? where.dli_sname : "", 255);
    out.text(",\"file\":").json_string(found && where.dli_fname ? where.dli_fname : "", 1023);
    // module_offset is the address minus the base of the loaded file containing it; line is always
    // 0.
    out.text(",\"line\":0,\"module_offset\":").u64(found ? pc - base : 0).text("}");
}

// Thread ids from /proc/self/task, read with getdents64 (no allocation).
int list_threads(pid_t* out, int capacity) {
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // -1 only when the directory cannot be opened; threads beyond capacity are not listed.
    if (fd < 0) return -1;
    int count = 0;
    char buffer[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            // Mirrors the kernel's getdents64 record: the length field is the record size, used to
            // step to the next entry.
            struct Entry {
                uint64_t inode;
                int64_t next;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const Entry* entry = reinterpret_cast<const Entry*>(buffer + offset);
            const char* p = entry->name;
            // Only names starting with a digit are thread ids; this skips "." and "..".
            if (*p >= '0' && *p <= '9' && count < capacity) out[count++] = pid_t(parse_decimal(p));
            offset += entry->length;
        }
    }
    close(fd);
    return count;
}

void write_threads(ReportText& out, const void* context) {
    pid_t threads[kMaxThreads];
    const int count = list_threads(threads, kMaxThreads);
    if (count < 0) {
        out.text("  \"threads\": [],\n  \"threads_error\": \"snapshot_failed\"\n");
        return;
    }
    const pid_t me = thread_id();
    const MachineRegisters r = registers_of(context);
    out.text("  \"threads\": [\n");
    for (int t = 0; t < count; t++) {
        char path[64];
        ReportText path_text(path, sizeof path);
        path_text.text("/proc/self/task/").i64(threads[t]).text("/comm");
        char name[64] = "";
        const size_t length = read_small_file(path, name, sizeof name);
        // comm ends with a newline, dropped here.
        if (length > 0 && name[length - 1] == '\n') name[length - 1] = 0;
        out.text(t ? ",\n    " : "    ").text("{\"tid\":").i64(threads[t]).text(",\"name\":").json_string(name, 63);
        // Only the thread running the handler gets registers and a stack; the others report zeros
        // and no frames.
        const bool current = threads[t] == me;
        out.text(",\"rip\":").u64(current ? r.pc : 0).text(",\"rsp\":").u64(current ? r.sp : 0);
        out.text(",\"rbp\":").u64(current ? r.fp : 0).text(",\"frames\":[");
        // Other threads' stacks cannot be walked from here; the core file has them.
        if (current) {
            void* frames[kMaxFrames];
            const int depth = backtrace(frames, kMaxFrames);
            for (int i = 0; i < depth; i++) write_frame(out, i, frames[i]);
        }
        out.text("]}");
    }
    out.text("\n  ]\n");
}

// Sections are written in a fixed order; the drill sits between the signal section and the CPU
// section, so its fault hits a half-written report.
void format_report(ReportText& out, const char* reason, const siginfo_t* info, const void* context) {
    out.text("{\n  \"reason\": ").json_string(reason, 31).text(",\n  \"timestamp\": \"");
    iso_timestamp(out, utc_now());
    out.text("\",\n");
    write_build_and_os(out);
    write_modules(out);
    write_breadcrumbs(out);
    if (const char* fatal = recorded_fatal_message_no_wait())
        out.text("  \"fatal\": ").json_string(fatal, 511).text(",\n");
    write_signal(out, info, context);
    // Only on the signal path: the null write re-enters crash_handler on the same thread, which
    // then takes the default action at once.
    if (handler_fault_drill.load() && info) crash_drill_null_write();
    write_status_and_cpu(out);
    write_recomp_stack_section(out);
    write_guest_diagnostics_sections(out);
    out.text("  \"trace_recent\": {\"disabled\": true},\n  \"dbpb_recent\": {\"disabled\": true},\n");
    out.text("  \"scoped_tripwire\": {\"disabled\": true},\n  \"px_tripwire\": {\"disabled\": true},\n");
    write_threads(out, context);
    out.text("}\n");
}

// Writes `data` to `path` through a temporary file in the same directory.
bool publish(const char* path, const char* data, size_t length) {
    char temporary[1200];
    ReportText name(temporary, sizeof temporary);
    // The temporary name is the path plus the process id and ".tmp", so two processes writing the
    // same report do not share a temporary file.
    name.text(path).text(".").i64(getpid()).text(".tmp");
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        char line[1400];
        ReportText message(line, sizeof line);
        message.text("[post_mortem] cannot write ").text(path).text(": ").text(strerrordesc_np(errno)).text("\n");
        write_text(2, line);
        return false;
    }
    write_all(fd, data, length);
    const bool ok = fsync(fd) == 0;
    close(fd);
    // The rename happens only after a successful fsync; otherwise the temporary file is removed
    // and the previous report stays.
    if (!ok || rename(temporary, path) != 0) {
        unlink(temporary);
        return false;
    }
    return true;
}

void crash_handler(int number, siginfo_t* info, void* context) {
    const int me = int(thread_id());
    // SA_NODEFER lets a second fault enter here, on this thread or another one.
    if (handler_thread != 0) {
        // A fault inside the handler ends the process at once; another
        // thread's fault waits for the report in progress (the time limit
        // ends the process should that never finish).
        if (handler_thread == me) {
            signal(number, SIG_DFL);
            raise(number);
            _exit(128 + number);
        }
        // Loops so a thread woken by some other signal goes back to sleep.
        for (;;) pause();
    }
    // Claimed before anything can fault, so a fault inside the handler is recognised by the check
    // above.
    handler_thread = me;
    // If the report stalls, SIGALRM's default action ends the process after 5 seconds.
    alarm(kHandlerSeconds);
    // The banner goes into maps_buffer and must be written out before write_post_mortem reads
    // /proc/self/maps into the same buffer.
    ReportText banner(maps_buffer, sizeof maps_buffer);
    write_crash_banner(banner, number);
    // Flushes whatever stdio still holds for stderr so it comes before the banner, but skips this
    // if another thread holds the stream lock.
    if (ftrylockfile(stderr) == 0) {
        fflush_unlocked(stderr);
        funlockfile(stderr);
    }
    write_all(2, banner.data, banner.length);
    write_post_mortem("signal", info, context);
    // The default action now: the kernel writes a core file where allowed.
    signal(number, SIG_DFL);
    raise(number);
    // Reached only if raise returns; the status follows the shell's 128 + signal convention.
    _exit(128 + number);
}

void terminate_handler() {
    char message[400] = "std::terminate called";
    // Rethrown only to learn its type and message; without an active exception the default text
    // stays.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            std::snprintf(message, sizeof message, "std::terminate: uncaught exception: %s", e.what());
        } catch (...) {
            std::snprintf(message, sizeof message, "std::terminate: uncaught exception of unknown type");
        }
    }
    record_fatal(message);
    std::abort();  // the SIGABRT handler writes the report
}

// Runs on ordinary exits, including fatal_error's exit(1); a recorded fatal message then also
// earns a preserved copy.
void report_at_exit() { write_post_mortem("atexit", nullptr, nullptr); }

void gather_static_facts() {
    // Gathered here because fopen and fgets allocate and take locks; the report only reads the
    // stored values.
    if (platform_executable_path(facts.executable, sizeof facts.executable)) {
        struct stat info;
        if (stat(facts.executable, &info) == 0) facts.executable_mtime = uint64_t(info.st_mtime);
    }
    facts.cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (FILE* cpuinfo = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, cpuinfo)) {
            // Takes the first "model name" line: the value after the colon, with leading spaces
            // and the newline removed.
            if (std::strncmp(line, "model name", 10) != 0) continue;
            const char* value = std::strchr(line, ':');
            if (!value) break;
            value++;
            while (*value == ' ') value++;
            std::snprintf(facts.cpu_brand, sizeof facts.cpu_brand, "%s", value);
            facts.cpu_brand[std::strcspn(facts.cpu_brand, "\n")] = 0;
            break;
        }
        std::fclose(cpuinfo);
    }
    sdl_versions(facts.sdl_compiled, facts.sdl_linked);
}

}  // namespace

void install_crash_handlers() {
    static bool installed = false;
    // Runs once; later calls return at once.
    if (installed) return;
    installed = true;
    gather_static_facts();
    // backtrace() loads its unwinder on first use; do that now, not in a handler.
    void* warm[4];
    backtrace(warm, 4);
    Dl_info where;
    // A first dladdr call is made here as well, so the ones in write_frame are not the first.
    dladdr(reinterpret_cast<void*>(&install_crash_handlers), &where);

    stack_t alternate = {};
    alternate.ss_sp = alternate_stack;
    alternate.ss_size = sizeof alternate_stack;
    // Registers the alternate stack for the calling thread only; sigaltstack is per thread.
    sigaltstack(&alternate, nullptr);
    struct sigaction action = {};
    action.sa_sigaction = crash_handler;
    // SA_NODEFER keeps the signal unblocked inside its handler, so a fault while reporting
    // re-enters crash_handler.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int number : kFatalSignals) sigaction(number, &action, nullptr);
    std::set_terminate(terminate_handler);
    // Registered last so an ordinary exit also leaves a report.
    std::atexit(report_at_exit);
}

void write_post_mortem(const char* reason, const siginfo_t* info, const void* context) {
    // No report when this thread already holds the lock or it stays busy for the whole wait.
    if (!take_report_lock()) return;
    ReportText out(report_buffer, sizeof report_buffer);
    format_report(out, reason, info, context);
    // The timestamped copy is kept only for signals or a recorded fatal message, so a clean exit
    // just refreshes last_run_report.json.
    if (publish(kReportName, out.data, out.length) && (info || recorded_fatal_message_no_wait())) {
        char copy[128];
        ReportText name(copy, sizeof copy);
        name.text("crash_report_");
        file_stamp(name, utc_now());
        // Name form: crash_report_YYYYMMDD_HHMMSS_<pid>.json.
        name.text("_").i64(getpid()).text(".json");
        if (publish(copy, out.data, out.length)) {
            char line[256];
            ReportText message(line, sizeof line);
            message.text("[post_mortem] crash report preserved: ").text(copy).text("\n");
            write_text(2, line);
        }
    }
    release_report_lock();
}

// The pointer itself is volatile so that the compiler cannot see the null
// and turn the store into a trap instruction; sanitizers leave it alone so
// that the drill is a real memory fault in every build.
__attribute__((noinline, no_sanitize("address", "undefined"))) void crash_drill_null_write() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

void crash_drill_tick() {
    // The environment is read once, on the first call; an empty value counts as unset.
    static const char* mode = [] {
        const char* value = std::getenv("CORVANE_CRASH_TEST");
        return value && *value ? value : nullptr;
    }();
    static int calls = 0;
    // Fires on the 120th call only; every other call returns.
    if (!mode || ++calls != 120) return;
    host_log("CORVANE_CRASH_TEST firing (mode=%s)", mode);
    // Three outcomes: "die" ends through fatal_error, "handler" also arms a second fault inside
    // the report, and any other value just writes through null.
    if (std::strcmp(mode, "die") == 0) fatal_error("CORVANE_CRASH_TEST=die drill");
    if (std::strcmp(mode, "handler") == 0) handler_fault_drill.store(true);
    crash_drill_null_write();
}
