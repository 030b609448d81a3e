/*
 * Writes the guest-side parts of a crash report, JSON fragments and a plain-text banner, by
 * reading the shared recomp call stack and the main CPU's registers without changing either. Both
 * stack writers use the same depth clamp and the same fallback for unnamed frames, and both list
 * frames from the most recent down.
 */
#include "guest/crash_sections.h"

#include <initializer_list>

#include "guest/coverage_capture.h"
#include "guest/recomp_stack.h"
#include "guest/scheduler.h"
#include "report/report_text.h"

namespace {

// Length bound passed to json_string for each function name.
constexpr size_t kNameRoom = 127;

const char* frame_name(int index) {
    const char* name = recomp_stack.frames[index].name;
    return name ? name : "?";
}

// Clamps the recorded depth into 0..kRecompStackCapacity so a bad counter never indexes past the
// frames; -3 gives 0, and a depth above capacity gives capacity.
int recorded_depth() {
    const int depth = recomp_stack.depth;
    return depth < 0 ? 0 : depth > kRecompStackCapacity ? kRecompStackCapacity : depth;
}

}  // namespace

void write_recomp_stack_section(ReportText& out) {
    const int depth = recorded_depth();
    out.text("  \"recomp_stack\": {\n    \"top\": ").i64(depth);
    const char* last = recomp_stack.last_name ? recomp_stack.last_name : "(none)";
    out.text(",\n    \"last_func\": ").json_string(last, kNameRoom);
    out.text(",\n    \"frames\": [");
    // Walks from depth-1 down to 0, so the innermost frame comes first; the separator goes before
    // every element except the first.
    for (int i = depth - 1; i >= 0; i--) {
        if (i != depth - 1) out.text(", ");
        out.json_string(frame_name(i), kNameRoom);
    }
    out.text("]\n  },\n");
}

void write_guest_diagnostics_sections(ReportText& out) {
    // These keys are always written, with empty or disabled values, so the report keeps the same
    // shape.
    out.text("  \"stack_balance\": [],\n");
    out.text("  \"stack_balance_disabled\": true,\n");
    out.text("  \"unresolved_abandons\": {\n    \"total_hits\": 0,\n    \"distinct_sites\": 0,\n"
             "    \"overflowed_hits\": 0,\n    \"sites\": [\n    ]\n  },\n");
    for (const char* name : {"dispatch_log", "ppu_frames", "wram_probes", "dma_events"})
        out.text("  \"").text(name).text("\": {\"disabled\": true},\n");
    coverage_execution_share(out);
}

void write_crash_banner(ReportText& out, int signal_number) {
    const GuestCpu& c = main_cpu;
    const char* last = recomp_stack.last_name ? recomp_stack.last_name : "(unknown)";
    out.text("\n*** CRASH (signal ").i64(signal_number).text(") in recomp func: ").text(last).text(" ***\n");
    out.text("  CpuState: A=").hex(c.a, 4, true).text(" X=").hex(c.x, 4, true).text(" Y=").hex(c.y, 4, true);
    out.text(" S=").hex(c.s, 4, true).text(" D=").hex(c.d, 4, true).text(" DB=").hex(c.db, 2, true);
    out.text(" PB=").hex(c.pb, 2, true).text(" P=").hex(c.p, 2, true).text(" m=").u64(c.flag_m);
    out.text(" x=").u64(c.flag_x).text(" e=").u64(c.flag_e).text("\n");
    const int depth = recorded_depth();
    out.text("Recomp call stack (").i64(depth).text(" deep):\n");
    // n counts up from 0 while i counts down, so [0] is the top frame.
    for (int i = depth - 1, n = 0; i >= 0; i--, n++) out.text("  [").i64(n).text("] ").text(frame_name(i)).text("\n");
}
