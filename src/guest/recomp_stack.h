#pragma once
// The recomp call stack: names and entry stack pointers of the compiled bodies
// and bridge calls now active. Control flow relies on it (ancestor searches
// decide how many native frames an unusual return unwinds); diagnostics print it.
#include <cstdint>
#include <cstdio>

constexpr int kRecompStackCapacity = 64;

struct RecompFrame {
    const char* name;
    uint16_t entry_s;
    uint8_t ret_bytes;  // call_kind at the push when 2 or 3, else 0
    uint8_t by_call;    // entered by a call (compiled bodies)
};

struct RecompStack {
    RecompFrame frames[kRecompStackCapacity];
    int depth;
    const char* last_name;  // current recompiled function; "(none)" when empty
    // Pushes beyond the capacity: not recorded, and each one's pop removes
    // nothing, so the live entries below survive a deep chain's unwinding.
    int unrecorded;
};

extern RecompStack recomp_stack;

void stack_push_call(const char* name);
void stack_push_bridge(const char* name);
void stack_pop();
void stack_mark_not_call();
// Skip count for a body whose return pops from J, or -1.
int ancestor_for_return(uint16_t j);
// Skip count for the frame whose caller's stack pointer was S, or -1.
int ancestor_for_stack(uint16_t s);
void stack_clear();
void stack_dump(FILE* stream);
