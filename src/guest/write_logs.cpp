/*
 * Implements developer write logging through a bus write hook. The settings are read from the
 * environment on the first write_log_hook call; after that, write_hook routes each write to the
 * function log and the address log. The function log records writes only between the push of a
 * name matching the prefix and the pop of that same stack index, up to max_calls recorded calls.
 * The address log filters by offset range and a line cap, can append registers and direct-page
 * bytes, and can end the process when a watched work-RAM byte receives a value at or above a
 * threshold. Both logs ignore writes made while the APU reports speculative run-ahead.
 */
#include "guest/write_logs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/apu_sync.h"
#include "guest/bridge.h"
#include "guest/guest_cpu.h"
#include "guest/recomp_stack.h"
#include "guest/scheduler.h"

// Stays false when CORVANE_WLOG is unset or its file fails to open.
bool function_write_log_on = false;

namespace {

// Holds the function log's configuration and the entry registers captured for the one call
// currently being logged.
struct FunctionLog {
    FILE* file = nullptr;
    int max_calls = 3;
    char prefix[128] = "vram_payload_handler_M";
    int logged_calls = 0;
    bool active = false;
    bool header_written = false;
    int index = -1;  // the logged call's recomp call stack entry
    uint16_t a = 0, x = 0, y = 0;
    uint8_t m = 0, xf = 0, db = 0, pb = 0;
    char name[80] = "";
};

// Holds the address log's offset range and file. cap bounds the number of lines written, and
// halt_index with halt_min give the watched work-RAM byte and its threshold.
struct AddressLog {
    FILE* file = nullptr;
    uint16_t low = 0, high = 0;
    uint64_t cap = 2000000;
    uint64_t lines = 0;
    bool with_state = false;
    bool halt = false;
    uint32_t halt_index = 0;
    uint32_t halt_min = 0;
};

struct Settings {
    bool loaded = false;
    FunctionLog function;
    AddressLog address;
};

Settings settings;

void load_settings() {
    settings.loaded = true;
    FunctionLog& f = settings.function;
    if (const char* path = std::getenv("CORVANE_WLOG"); path && *path) {
        f.file = std::fopen(path, "w");
        // A non-numeric MAXCALLS gives 0 through atoi, so no call is logged.
        if (const char* max = std::getenv("CORVANE_WLOG_MAXCALLS")) f.max_calls = std::atoi(max);
        if (const char* prefix = std::getenv("CORVANE_WLOG_FUNC_PREFIX"))
            std::snprintf(f.prefix, sizeof f.prefix, "%s", prefix);
        function_write_log_on = f.file != nullptr;
    }
    AddressLog& a = settings.address;
    if (const char* range = std::getenv("CORVANE_WLOG_ADDR")) {
        unsigned low = 0, high = 0;
        char path[512] = "";
        // Example: "100:1FF:/tmp/w.log" gives low 0x0100, high 0x01FF and that path. Without all
        // three fields no file opens and the address log stays off, although the cap, state and
        // halt variables below are still read.
        if (std::sscanf(range, "%x:%x:%511[^\n]", &low, &high, path) == 3 && path[0]) {
            a.low = uint16_t(low);
            a.high = uint16_t(high);
            a.file = std::fopen(path, "w");
            // The file is unbuffered, so each line reaches it as soon as it is written.
            if (a.file) std::setvbuf(a.file, nullptr, _IONBF, 0);
        }
        if (const char* cap = std::getenv("CORVANE_WLOG_ADDR_CAP")) a.cap = std::strtoull(cap, nullptr, 10);
        a.with_state = std::getenv("CORVANE_WLOG_STATE") != nullptr;
        if (const char* halt = std::getenv("CORVANE_WLOG_ADDR_HALT")) {
            unsigned index = 0, min = 0;
            // Both numbers are hex: "10:80" watches work-RAM index 0x10 for values of 0x80 and up.
            if (std::sscanf(halt, "%x:%x", &index, &min) == 2) {
                a.halt = true;
                a.halt_index = index;
                a.halt_min = min;
            }
        }
    }
}

// A byte of bank 0 for the report, without a bus access: work RAM and plain
// ROM are read directly; anything else (I/O) reads as the open-bus byte.
uint8_t peek_bank0(uint16_t offset) {
    if (offset < 0x2000) return main_cpu.wram ? main_cpu.wram[offset] : 0;
    if (main_cpu.machine && main_cpu.machine->cart) {
        if (const uint8_t* rom = bus_rom_byte(*main_cpu.machine->cart, offset)) return *rom;
    }
    return main_cpu.open_bus;
}

// Little-endian: the byte at offset + 1 is the high byte, and offset + 1 wraps within bank 0.
uint16_t peek_word_bank0(uint16_t offset) {
    return uint16_t(peek_bank0(offset) | peek_bank0(uint16_t(offset + 1)) << 8);
}

void write_register_state(FILE* out) {
    const GuestCpu& c = main_cpu;
    // D plus the offset is truncated to uint16_t, so direct-page addresses wrap at 16 bits.
    const auto dp = [&](uint16_t offset) { return uint16_t(c.d + offset); };
    std::fprintf(out,
                 " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X p3C=%04X "
                 "p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X p56=%02X p57=%02X",
                 c.a, c.x, c.y, c.s, c.d, c.db, c.flag_m, c.flag_x, bridge.interp_pc, peek_bank0(dp(0x36)),
                 peek_word_bank0(dp(0x34)), peek_word_bank0(dp(0x38)), peek_word_bank0(dp(0x3C)),
                 peek_word_bank0(dp(0x3E)), peek_bank0(dp(0x42)), peek_bank0(dp(0x46)), peek_bank0(dp(0x4A)),
                 peek_bank0(dp(0x4E)), peek_bank0(dp(0x52)), peek_bank0(dp(0x53)), peek_word_bank0(dp(0x54)),
                 peek_bank0(dp(0x56)), peek_bank0(dp(0x57)));
}

// Work-RAM index of a CPU-bus address, or -1 outside work RAM.
long wram_index(uint8_t bank, uint16_t offset) {
    // Banks 7E and 7F map onto indices 0..0x1FFFF (7F:0010 gives 0x10010). Any bank with bit 6
    // clear mirrors the first 0x2000 bytes (80:1234 gives 0x1234). C0:0010 gives -1.
    if ((bank & 0xFE) == 0x7E) return long(bank & 1) << 16 | offset;
    if (!(bank & 0x40) && offset < 0x2000) return offset;
    return -1;
}

[[noreturn]] void halt_for_post_mortem(uint8_t value, long index) {
    std::fprintf(stderr,
                 "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting for "
                 "post-mortem\n",
                 value, index, int(scheduler.frame_counter), recomp_stack.last_name, bridge.interp_pc);
    dump_recent_steps(512, stderr);
    std::fflush(nullptr);
    std::exit(kWriteLogHaltStatus);
}

void check_halt(const AddressLog& a, uint8_t bank, uint16_t offset, uint16_t value, int width) {
    const long low_index = wram_index(bank, offset);
    // A word write stores its low byte at offset and its high byte at offset + 1, so each byte is
    // checked against its own index. The first match exits.
    if (low_index == long(a.halt_index) && uint8_t(value) >= a.halt_min)
        halt_for_post_mortem(uint8_t(value), low_index);
    if (width == 2) {
        const long high_index = wram_index(bank, uint16_t(offset + 1));
        const uint8_t high = uint8_t(value >> 8);
        if (high_index == long(a.halt_index) && high >= a.halt_min) halt_for_post_mortem(high, high_index);
    }
}

void log_address_write(uint8_t bank, uint16_t offset, uint16_t value, int width, const char* tag) {
    AddressLog& a = settings.address;
    // The range filters on offset alone, so every bank with an in-range offset is logged. Once
    // lines reaches cap, further writes are dropped without notice.
    if (!a.file || offset < a.low || offset > a.high || a.lines >= a.cap) return;
    a.lines++;
    const char* name = recomp_stack.last_name ? recomp_stack.last_name : "?";
    // %0*X pads the value to width * 2 hex digits: 2 for a byte write, 4 for a word.
    std::fprintf(a.file, "f%-6d %02X:%04X=%0*X w%d %s%s%s", int(scheduler.frame_counter), bank, offset, width * 2,
                 value, width, name, tag ? " via=" : "", tag ? tag : "");
    if (a.with_state) write_register_state(a.file);
    std::fputc('\n', a.file);
    if (a.halt) check_halt(a, bank, offset, value, width);
}

void log_function_write(uint8_t bank, uint16_t offset, uint16_t value, int width) {
    FunctionLog& f = settings.function;
    // Push sets active only when the file is open, so passing this test also means the file
    // exists.
    if (!f.active) return;
    // The header waits for the first write, so a call that makes no writes leaves nothing in the
    // file.
    if (!f.header_written) {
        f.header_written = true;
        std::fprintf(f.file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n", f.logged_calls, f.name,
                     f.a, f.x, f.y, f.m, f.xf, f.db, f.pb);
    }
    std::fprintf(f.file, "%02X:%04X=%0*X w%d\n", bank, offset, width * 2, value, width);
}

}  // namespace

BusWriteHook write_log_hook() {
    if (!settings.loaded) load_settings();
    // Returning null means the bus calls no hook at all when neither log has an open file.
    return settings.function.file || settings.address.file ? write_hook : nullptr;
}

void write_hook(uint8_t bank, uint16_t offset, uint16_t value, int width, const char* tag) {
    // Run-ahead's speculative frames are taken back; their writes never happened.
    if (apu_speculative()) return;
    // Only CPU-bus writes belong to a logged call; the machine bus's own
    // work-RAM stores (DMA, the port) come tagged.
    if (!tag) log_function_write(bank, offset, value, width);
    log_address_write(bank, offset, value, width, tag);
}

void function_write_log_push(const char* name, int index) {
    FunctionLog& f = settings.function;
    // Only one call is logged at a time: while one is active, nested calls with matching names are
    // ignored.
    if (f.active || !f.file || f.logged_calls >= f.max_calls || !name || apu_speculative()) return;
    // This is a prefix match: any name that starts with the prefix qualifies, and an empty prefix
    // matches every name.
    if (std::strncmp(name, f.prefix, std::strlen(f.prefix)) != 0) return;
    f.active = true;
    f.header_written = false;
    f.index = index;
    const GuestCpu& c = main_cpu;
    f.a = c.a;
    f.x = c.x;
    f.y = c.y;
    f.m = c.flag_m;
    f.xf = c.flag_x;
    f.db = c.db;
    f.pb = c.pb;
    std::snprintf(f.name, sizeof f.name, "%s", name);
}

void function_write_log_pop(int index) {
    FunctionLog& f = settings.function;
    // Only the pop of the stack index stored at push ends the call, so pops of nested entries pass
    // through.
    if (!f.active || index != f.index || apu_speculative()) return;
    f.active = false;
    // A call that made no writes returns here without advancing logged_calls, so max_calls counts
    // only calls that wrote at least once.
    if (!f.header_written) return;
    const GuestCpu& c = main_cpu;
    std::fprintf(f.file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", f.logged_calls, c.a, c.x, c.y,
                 c.flag_m, c.flag_x, c.db);
    f.logged_calls++;
    // Flushing at each exit means every finished call is complete in the file.
    std::fflush(f.file);
}
