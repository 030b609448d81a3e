#include "known_departures.h"

namespace {

bool pea_c2ae(const VectorCase& v) { return v.code[0] == 0xF4 && v.code[1] == 0xAE && v.code[2] == 0xC2; }

// The 65816's own stack instructions do not wrap inside page 1 on the chip;
// this core keeps every emulation-mode push and pull in page 1.
bool emulation_stack_wrap(const VectorCase& v)
{
    if (!v.emulation) return false;
    int low = v.s & 0xFF;
    switch (v.code[0]) {
    case 0x0B: case 0xF4: case 0xD4: case 0x62: case 0xFC: return low < 1;  // two bytes pushed
    case 0x22: return low < 2;                                               // three bytes pushed
    case 0x2B: return low + 2 > 0xFF;
    case 0xAB: return low + 1 > 0xFF;
    case 0x6B: return low + 3 > 0xFF;
    default: return false;
    }
}

bool rti_pulls_bank(const VectorCase& v) { return v.emulation && v.code[0] == 0x40; }

bool cop_native_frame(const VectorCase& v) { return v.emulation && v.code[0] == 0x02; }

bool branch_page_cross(const VectorCase& v)
{
    bool short_branch = (v.code[0] & 0x1F) == 0x10 || v.code[0] == 0x80;
    uint16_t fall_through = uint16_t(v.pc + 2);
    return v.emulation && v.registers_match && short_branch && ((fall_through ^ v.final_pc) & 0xFF00);
}

bool dp_indexed_indirect_erratum(const VectorCase& v)
{
    return v.emulation && (v.code[0] & 0x1F) == 0x01 && (v.d & 0xFF) && ((v.d + v.code[1] + v.x) & 0xFF) == 0xFF;
}

}  // namespace

std::vector<DepartureTally> departure_tallies()
{
    return {
        {"PEA $C2AE clears Y", pea_c2ae, 0, {}},
        {"emulation-mode pushes and pulls stay in page 1", emulation_stack_wrap, 0, {}},
        {"RTI pulls the program bank in emulation mode", rti_pulls_bank, 0, {}},
        {"COP pushes the program bank and uses the native vector", cop_native_frame, 0, {}},
        {"a taken short branch costs one extra cycle, nothing more", branch_page_cross, 0, {}},
        {"vector erratum: emulation-mode (d,X) pointer high byte wraps in its page on the chip",
         dp_indexed_indirect_erratum, 0, {}},
    };
}

DepartureTally* classify_departure(std::vector<DepartureTally>& tallies, const VectorCase& facts)
{
    for (DepartureTally& tally : tallies)
        if (tally.applies(facts)) return &tally;
    return nullptr;
}
