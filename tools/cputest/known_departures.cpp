#include "known_departures.h"

namespace {

bool pea_c2ae(const VectorCase& v) { return v.code[0] == 0xF4 && v.code[1] == 0xAE && v.code[2] == 0xC2; }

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
