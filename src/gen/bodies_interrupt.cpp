// $00:8678: the interrupt vector's handler is a lone RTI (7 CPU cycles).
#include "gen/recomp/funcs.h"
#include "guest/body_runtime.h"
#include "guest/guest_cpu.h"

namespace {

// If body_enter or body_block yields a result, that result is returned at once; otherwise the
// 7-cycle block ends in body_rti.
int interrupt_rti(GuestCpu& cpu, const char* name) {
    BodyFrame frame;
    int result;
    if (body_enter(cpu, frame, name, 0x8678, &result)) return result;
    if (body_block(cpu, 0x8678, 7, 1, &result)) return result;
    return body_rti(cpu);
}

}  // namespace

// All four entry points run the same handler and differ only in the name they pass.
int I_IRQ_M0X0(GuestCpu& cpu) { return interrupt_rti(cpu, "I_IRQ_M0X0"); }
int I_IRQ_M0X1(GuestCpu& cpu) { return interrupt_rti(cpu, "I_IRQ_M0X1"); }
int I_IRQ_M1X0(GuestCpu& cpu) { return interrupt_rti(cpu, "I_IRQ_M1X0"); }
int I_IRQ_M1X1(GuestCpu& cpu) { return interrupt_rti(cpu, "I_IRQ_M1X1"); }
