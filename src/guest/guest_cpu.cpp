#include "guest/guest_cpu.h"

#include <initializer_list>

#include "persist/state_stream.h"

void guest_cpu_power_on(GuestCpu& cpu)
{
    cpu.a = 0;
    cpu.x = 0;
    cpu.y = 0;
    cpu.s = 0x01FF;
    cpu.d = 0;
    cpu.db = 0;
    cpu.pb = 0;
    cpu.call_kind = 0;
    cpu.open_bus = 0;
    cpu.cpu_cycles = 0;
    cpu.master = 0;
    cpu.block_start = 0;
    cpu.hdma_enable_last = 0;
    cpu.flag_e = 1;
    cpu.stopped = 0;
    guest_cpu_unpack_p(cpu, 0x34);
}

void guest_cpu_state(StateStream& s, GuestCpu& cpu)
{
    s.u16(cpu.a);
    s.u16(cpu.x);
    s.u16(cpu.y);
    s.u16(cpu.s);
    s.u16(cpu.d);
    s.u8(cpu.db);
    s.u8(cpu.pb);
    s.u8(cpu.call_kind);
    s.u8(cpu.p);
    for (uint8_t* flag : {&cpu.flag_m, &cpu.flag_x, &cpu.flag_e, &cpu.flag_n, &cpu.flag_v, &cpu.flag_z, &cpu.flag_c,
                          &cpu.flag_i, &cpu.flag_d})
        s.flag(*flag);
    s.u8(cpu.open_bus);
    s.pad(8);  // where the record keeps its work-RAM pointer, which stays the process's own
    s.u64(cpu.cpu_cycles);
    s.u64(cpu.master);
    s.u64(cpu.block_start);
    s.u8(cpu.hdma_enable_last);
    s.flag(cpu.stopped);
    // The packed byte follows the flag bytes, whatever a damaged block says.
    if (s.loading()) cpu.p = guest_cpu_pack_p(cpu);
}
