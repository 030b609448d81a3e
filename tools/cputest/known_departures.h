#pragma once
// Places where the core departs from the hardware on purpose (or where the
// vectors themselves are known to be wrong): a failing case that matches one
// of these rules is counted under the rule's name instead of as a failure.
#include <cstdint>
#include <string>
#include <vector>

// What a rule may look at: the initial state, the instruction bytes, the
// expected final PC and whether everything but the cycle count matched.
struct VectorCase {
    bool emulation;
    uint16_t pc, d, x;
    uint16_t final_pc;
    uint8_t code[3];
    bool registers_match;
};

struct DepartureTally {
    const char* rule;
    bool (*applies)(const VectorCase&);
    long count;
    std::string first_case;
};

std::vector<DepartureTally> departure_tallies();
// The first rule that explains the failing case, or null.
DepartureTally* classify_departure(std::vector<DepartureTally>& tallies, const VectorCase& facts);
