/*
 * Carries out the shared steps of compiled bodies against GuestCpu state and the recomp call
 * stack. body_enter pushes a frame and records the entry S, the call kind and the expected return
 * address. body_call and body_return then use that frame to decide whether control stays compiled,
 * goes to the interpreter through the bridge, or unwinds. Every path that ends a body pops the
 * frame exactly once, either through finish or directly.
 */
#include "guest/body_runtime.h"

#include "guest/bridge.h"
#include "guest/guest_cpu.h"
#include "guest/recomp_stack.h"
#include "guest/scheduler.h"
#include "machine/bus.h"

uint64_t body_instructions_executed;

namespace {

bool finish(int value, int* result) {
    stack_pop();
    *result = value;
    return true;
}

}  // namespace

// A deadline already passed at entry yields at the entry address before the frame records anything
// else.
bool body_enter(GuestCpu& cpu, BodyFrame& frame, const char* name, uint16_t address, int* result) {
    stack_push_call(name);
    frame.entry = uint32_t(cpu.pb) << 16 | address;
    if (scheduler.deadline && cpu.master >= scheduler.deadline && deadline_check(cpu)) {
        int code = yield_to(cpu, frame.entry);
        return finish(code, result);
    }
    frame.entry_s = cpu.s;
    frame.kind = cpu.call_kind;
    frame.expected_return = -1;
    // Entered by JSR (kind 2) or JSL (kind 3): the pushed return address sits just above S, and
    // JSR takes its bank from PB. For example, bytes $34 and $12 at S+1 and S+2 under JSR in bank
    // $C0 give $C0:1235.
    if (frame.kind == 2 || frame.kind == 3) {
        const uint16_t s = cpu.s;
        uint8_t saved_open_bus = cpu.open_bus;
        uint32_t low = read8(cpu, 0, uint16_t(s + 1));
        uint32_t high = read8(cpu, 0, uint16_t(s + 2));
        uint32_t bank = frame.kind == 3 ? read8(cpu, 0, uint16_t(s + 3)) : cpu.pb;
        cpu.open_bus = saved_open_bus;
        frame.expected_return = int32_t(bank << 16 | uint16_t((high << 8 | low) + 1));
    }
    watchdog_tick();
    return false;
}

bool body_block_yield(GuestCpu& cpu, uint16_t block_address, int* result) {
    if (!deadline_check(cpu)) return false;
    const int code = yield_to(cpu, uint32_t(cpu.pb) << 16 | block_address);
    return finish(code, result);
}

bool body_call(GuestCpu& cpu, uint32_t site, uint32_t target, bool long_call, const CompiledBody* callee, int* result) {
    // Pushes the address of the call's last byte, site + 2 for JSR and site + 3 for JSL, with the
    // bank pushed first for JSL.
    const uint16_t return_address = uint16_t(site + (long_call ? 3 : 2));
    if (long_call) body_push8(cpu, cpu.pb);
    body_push8(cpu, uint8_t(return_address >> 8));
    body_push8(cpu, uint8_t(return_address));
    if (long_call) cpu.pb = uint8_t(target >> 16);
    cpu.call_kind = long_call ? 3 : 2;
    CompiledBody body = callee ? callee[guest_cpu_mode_index(cpu)] : nullptr;
    int r;
    if (body) {
        r = body(cpu);
    } else {
        uint32_t returned_to = 0;
        r = interp_call_kind(target, site, long_call ? 3 : 2, &returned_to);
    }
    // A nonzero result ends this body with one less, so a callee result of 2 ends this body and
    // its caller, and the caller's caller carries on.
    if (r != 0) return finish(r - 1, result);
    watchdog_tick();
    return false;
}

int body_return(GuestCpu& cpu, const BodyFrame& frame, bool long_return, uint32_t site) {
    const uint16_t j = cpu.s;
    uint32_t low = body_pull8(cpu);
    uint32_t high = body_pull8(cpu);
    uint32_t bank = cpu.pb;
    if (long_return) {
        bank = body_pull8(cpu);
        cpu.pb = uint8_t(bank);
    }
    const uint32_t l = bank << 16 | uint16_t((high << 8 | low) + 1);
    const uint16_t e = frame.entry_s;
    const uint16_t n = long_return ? 3 : 2;
    const uint16_t after = uint16_t(e + n);
    const bool kind_matches = frame.kind == (long_return ? 3 : 2);
    const bool expected = int32_t(l) == frame.expected_return;
    int r;
    // S is back at the entry S, so the return pops this body's own entry frame.
    if (j == e) {
        if (kind_matches && expected) r = 0;
        else if (kind_matches && !has_entry(l)) r = interp_resume(l, site);
        else r = dispatch_goto(l, after, site);
        stack_pop();
        return r;
    }
    // Failing an exact match, a compiled ancestor may own the new S; otherwise a matching return
    // that left S at or above the entry S still ends the body normally.
    int skip = ancestor_for_return(j);
    if (skip >= 0) {
        stack_pop();
        return skip;
    }
    if (kind_matches && expected && int16_t(j - e) >= 0) {
        stack_pop();
        return 0;
    }
    // The bridge decides the rest: a yield when a bounce owner's frame lies below the current S,
    // otherwise an interpreter resume, call or goto chosen by where S stands against the entry S.
    const int index = bridge.bounce_stack_index;
    const bool owned = bridge.bounce_owner > 0;
    if (owned && bridge.s_enter_valid && index >= 0 && index < recomp_stack.depth &&
        j > recomp_stack.frames[index].entry_s && (cpu.s <= bridge.s_enter || bridge.s_enter_sched)) {
        r = yield_to(cpu, l);
        stack_pop();
        return r;
    }
    bool shared = true;
    if (index >= 0 && index < recomp_stack.depth) {
        for (int i = index + 1; i < recomp_stack.depth; i++) {
            if (recomp_stack.frames[i].entry_s != recomp_stack.frames[index].entry_s) shared = false;
        }
    }
    if (owned && shared) r = interp_resume(l, site);
    else if (j < e && cpu.s > e) r = interp_resume(l, site);
    else if (j < e && !has_entry(l)) r = interp_call(l, site, after);
    else r = dispatch_goto(l, after, site);
    stack_pop();
    return r;
}

// Widths are forced to 8 bits in emulation mode and the index high bytes cleared before P is
// repacked; the return address is dropped, with its bank byte only in native mode.
int body_rti(GuestCpu& cpu) {
    guest_cpu_unpack_p(cpu, body_pull8(cpu));
    if (cpu.flag_e) {
        cpu.flag_m = 1;
        cpu.flag_x = 1;
    }
    if (cpu.flag_x) {
        cpu.x &= 0xFF;
        cpu.y &= 0xFF;
    }
    cpu.p = guest_cpu_pack_p(cpu);
    body_pull8(cpu);
    body_pull8(cpu);
    if (!cpu.flag_e) body_pull8(cpu);
    stack_pop();
    return 0;
}

int body_resume(GuestCpu& cpu, uint32_t address) {
    const int r = interp_resume(address, address);
    stack_pop();
    return r;
}
