/*
 * Keeps the shared recomp_stack of active compiled bodies (pushed by stack_push_call) and bridge
 * calls (pushed by stack_push_bridge), each push matched by one stack_pop. Each frame stores the
 * guest stack pointer at entry and the call kind, so ancestor_for_return and ancestor_for_stack
 * can count how many native frames lie between the innermost frame and an outer caller matching a
 * given stack pointer. Pushes past the capacity are only counted, and their pops only decrement
 * that count. An optional trap, set through the environment, prints the stack when an ancestor
 * search runs while a named function is active.
 */
#include "guest/recomp_stack.h"

#include <cstdlib>
#include <cstring>

#include "guest/guest_cpu.h"
#include "guest/scheduler.h"
#include "guest/write_logs.h"

// Depth 0, no unrecorded pushes and "(none)" as the last name: the same state stack_clear leaves.
RecompStack recomp_stack = {{}, 0, "(none)", 0};

namespace {

// Up to 16 comma-separated name fragments, each cut to 63 characters, plus an optional inclusive
// frame range.
struct AncestorTrap {
    bool loaded = false;
    int fragment_count = 0;
    char fragments[16][64] = {};
    bool frame_limited = false;
    int first_frame = 0, last_frame = 0;
};

AncestorTrap& ancestor_trap() {
    static AncestorTrap trap;
    // Read on first use only, so later changes to the environment have no effect.
    if (!trap.loaded) {
        trap.loaded = true;
        if (const char* list = std::getenv("CORVANE_TRAP_ANCESTOR")) {
            const char* p = list;
            while (*p && trap.fragment_count < 16) {
                const char* end = std::strchr(p, ',');
                size_t len = end ? size_t(end - p) : std::strlen(p);
                if (len > 63) len = 63;
                // Empty pieces, as in "a,,b", are skipped and use no slot.
                if (len > 0) {
                    std::memcpy(trap.fragments[trap.fragment_count], p, len);
                    trap.fragments[trap.fragment_count][len] = 0;
                    trap.fragment_count++;
                }
                if (!end) break;
                p = end + 1;
            }
        }
        if (const char* frames = std::getenv("CORVANE_TRAP_ANCESTOR_FRAMES")) {
            // Frame limiting is on only when both numbers parse: "100-200" limits the trap to
            // frames 100 through 200, while "100" alone leaves it off.
            trap.frame_limited = std::sscanf(frames, "%d-%d", &trap.first_frame, &trap.last_frame) == 2;
        }
    }
    return trap;
}

// Substring match: the fragment "Load" matches any active frame whose name contains it. Unnamed
// frames are skipped.
bool stack_names_match(const AncestorTrap& trap) {
    for (int i = 0; i < recomp_stack.depth; i++) {
        const char* name = recomp_stack.frames[i].name;
        if (!name || !*name) continue;
        for (int f = 0; f < trap.fragment_count; f++) {
            if (std::strstr(name, trap.fragments[f])) return true;
        }
    }
    return false;
}

// Prints only when fragments are set, the frame is in range and an active frame matches. Frames
// are listed innermost first, and the frame whose entry S equals j is marked.
void report_ancestor_trap(uint16_t j, int result) {
    const AncestorTrap& trap = ancestor_trap();
    if (trap.fragment_count == 0) return;
    int frame = int(scheduler.frame_counter);
    if (trap.frame_limited && (frame < trap.first_frame || frame > trap.last_frame)) return;
    if (!stack_names_match(trap)) return;
    std::fprintf(stderr, "[trap-anc] f%d ret_s=$%04X top=%d -> skip=%d\n", frame, j, recomp_stack.depth, result);
    for (int i = recomp_stack.depth - 1; i >= 0; i--) {
        const RecompFrame& f = recomp_stack.frames[i];
        std::fprintf(stderr, "    [%2d] entry_s=$%04X hrv=%u %s%s%s%s\n", i, f.entry_s, f.ret_bytes,
                     f.name ? f.name : "?", "", i == recomp_stack.depth - 1 ? "   <- innermost" : "",
                     (j != 0 && j == f.entry_s) ? "   <== MATCH" : "");
    }
    std::fflush(stderr);
}

void push(const char* name, bool by_call) {
    if (recomp_stack.depth < kRecompStackCapacity) {
        RecompFrame& f = recomp_stack.frames[recomp_stack.depth++];
        f.name = name;
        uint8_t kind = main_cpu.call_kind;
        // ret_bytes keeps call_kind only when it is 2 or 3. ancestor_for_stack adds it to entry_s.
        f.ret_bytes = (kind == 2 || kind == 3) ? kind : 0;
        f.entry_s = main_cpu.s;
        f.by_call = by_call ? 1 : 0;
        if (function_write_log_on) function_write_log_push(name, recomp_stack.depth - 1);
    } else {
        // Past the capacity the frame is not stored but counted, so the matching stack_pop removes
        // nothing. last_name is still updated below.
        recomp_stack.unrecorded++;
        // Read once. When set, the first overflowing push dumps the stack and aborts.
        static const bool abort_on_cap = std::getenv("CORVANE_STACK_CAP_ABORT") != nullptr;
        if (abort_on_cap) {
            std::fprintf(stderr, "\n[recomp-stack-cap] next=%s depth=%d\n", name ? name : "(null)", recomp_stack.depth);
            stack_dump(stderr);
            std::fflush(stderr);
            std::abort();
        }
    }
    recomp_stack.last_name = name;
}

}  // namespace

void stack_push_call(const char* name) { push(name, true); }
void stack_push_bridge(const char* name) { push(name, false); }

void stack_pop() {
    // Unrecorded pushes are always the innermost, so they are popped first, and last_name returns
    // to the top stored frame.
    if (recomp_stack.unrecorded > 0) {
        recomp_stack.unrecorded--;
        recomp_stack.last_name = recomp_stack.frames[recomp_stack.depth - 1].name;
        return;
    }
    if (recomp_stack.depth <= 0) return;
    // The write log is popped with the same index the push used, before depth drops.
    if (function_write_log_on) function_write_log_pop(recomp_stack.depth - 1);
    recomp_stack.depth--;
    recomp_stack.last_name = recomp_stack.depth > 0 ? recomp_stack.frames[recomp_stack.depth - 1].name : "(none)";
}

// Clears by_call on the innermost frame, so the ancestor searches never stop on it.
void stack_mark_not_call() {
    if (recomp_stack.depth > 0) recomp_stack.frames[recomp_stack.depth - 1].by_call = 0;
}

// Searches outward from the caller of the innermost frame for a frame entered by a call whose
// entry S equals j. The result counts the frames in between: with depth 5 and a match at index 2
// it is 5-1-2 = 2. The innermost frame is never a candidate, and the result is -1 when depth is
// below 2 or nothing matches.
int ancestor_for_return(uint16_t j) {
    int result = -1;
    int depth = recomp_stack.depth;
    if (depth >= 2 && depth <= kRecompStackCapacity) {
        for (int i = depth - 2; i >= 0; i--) {
            const RecompFrame& f = recomp_stack.frames[i];
            if (f.by_call && f.entry_s == j) {
                result = depth - 1 - i;
                break;
            }
        }
    }
    report_ancestor_trap(j, result);
    return result;
}

// Like ancestor_for_return, but compares entry S plus ret_bytes, wrapped to 16 bits: entry_s $01F0
// with ret_bytes 3 matches s $01F3.
int ancestor_for_stack(uint16_t s) {
    int depth = recomp_stack.depth;
    if (depth < 2 || depth > kRecompStackCapacity) return -1;
    for (int i = depth - 2; i >= 0; i--) {
        const RecompFrame& f = recomp_stack.frames[i];
        if (f.by_call && uint16_t(f.entry_s + f.ret_bytes) == s) return depth - 1 - i;
    }
    return -1;
}

void stack_clear() {
    if (function_write_log_on) {
        // Each stored frame's write-log entry is popped, innermost first, before the stack is
        // emptied.
        for (int i = recomp_stack.depth - 1; i >= 0; i--) function_write_log_pop(i);
    }
    recomp_stack.depth = 0;
    recomp_stack.unrecorded = 0;
    recomp_stack.last_name = "(none)";
}

void stack_dump(FILE* stream) {
    std::fprintf(stream, "Recomp call stack (%d deep):\n", recomp_stack.depth);
    // Numbered from 0 at the innermost frame. Unrecorded pushes are not listed.
    for (int i = recomp_stack.depth - 1, n = 0; i >= 0; i--, n++) {
        std::fprintf(stream, "  [%d] %s\n", n, recomp_stack.frames[i].name ? recomp_stack.frames[i].name : "?");
    }
}
