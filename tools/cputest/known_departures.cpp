#include "known_departures.h"

bool operator==(const CaseRegisters& l, const CaseRegisters& r)
{
    return l.pc == r.pc && l.s == r.s && l.a == r.a && l.x == r.x && l.y == r.y && l.d == r.d && l.p == r.p &&
           l.dbr == r.dbr && l.pbr == r.pbr && l.e == r.e;
}

namespace {

bool cycles_match(const VectorCase& v) { return !v.cycles_checked || v.got_cycles == v.expected_cycles; }

bool pea_c2ae(const VectorCase& v) { return v.code[0] == 0xF4 && v.code[1] == 0xAE && v.code[2] == 0xC2; }

// Y reads 0 afterwards; every other register, the stack bytes and the cycle
// count are as the vector has them.
bool pea_c2ae_clears_only_y(const VectorCase& v)
{
    CaseRegisters with_y = v.got;
    with_y.y = v.expected.y;
    return v.got.y == 0 && with_y == v.expected && v.ram_match && cycles_match(v);
}

bool taken_short_branch_across_page(const VectorCase& v)
{
    const bool short_branch = (v.code[0] & 0x1F) == 0x10 || v.code[0] == 0x80;
    const uint16_t fall_through = uint16_t(v.pc + 2);
    return v.emulation && short_branch && ((fall_through ^ v.expected.pc) & 0xFF00);
}

// The branch lands where the vector says, one cycle short of its count.
bool one_cycle_short(const VectorCase& v)
{
    return v.got == v.expected && v.ram_match && v.cycles_checked && v.got_cycles == v.expected_cycles - 1;
}

uint16_t dp_indexed_pointer(const VectorCase& v) { return uint16_t(v.d + v.code[1] + (v.x & 0xFF)); }

bool dp_indexed_indirect_at_page_end(const VectorCase& v)
{
    return v.emulation && (v.code[0] & 0x1F) == 0x01 && (v.d & 0xFF) && (dp_indexed_pointer(v) & 0xFF) == 0xFF;
}

// The chip takes the pointer's high byte from the start of the pointer's
// page, the vectors from the next page: with that byte made the same in both
// places the case must match the vector in every respect.
bool pointer_high_byte_from_page_start(const VectorCase& v)
{
    const uint16_t low = dp_indexed_pointer(v);
    return v.matches_with_byte_copied && v.matches_with_byte_copied(uint16_t(low + 1), uint16_t(low & 0xFF00));
}

}  // namespace

std::vector<DepartureTally> departure_tallies()
{
    return {
        {"pea-c2ae", "PEA $C2AE clears Y", pea_c2ae, pea_c2ae_clears_only_y, false, 0, {}},
        {"short-branch", "a taken short branch costs one extra cycle, nothing more", taken_short_branch_across_page,
         one_cycle_short, false, 0, {}},
        {"dx-erratum", "vector erratum: emulation-mode (d,X) pointer high byte wraps in its page on the chip",
         dp_indexed_indirect_at_page_end, pointer_high_byte_from_page_start, false, 0, {}},
    };
}

DepartureTally* rule_covering(std::vector<DepartureTally>& tallies, const VectorCase& facts)
{
    for (DepartureTally& tally : tallies)
        if (tally.covers(facts)) return &tally;
    return nullptr;
}
