#pragma once
// Places where the core departs from the hardware on purpose (or where the
// vectors themselves are known to be wrong). A failing case is excused under
// a rule only when it is the kind of case the rule is about and differs from
// the vector in exactly the way the rule says; and only when the run was told
// that its data set may contain such cases.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CaseRegisters {
    uint16_t pc, s, a, x, y, d;
    uint8_t p, dbr, pbr, e;
};
bool operator==(const CaseRegisters& l, const CaseRegisters& r);

// What a rule may look at: the initial state, the instruction bytes, the
// expected and actual outcome, and a rerun with one byte of bank 0 copied.
struct VectorCase {
    bool emulation;
    uint16_t pc, d, x;
    uint8_t code[3];
    CaseRegisters expected, got;
    bool ram_match;
    bool cycles_checked;
    int expected_cycles, got_cycles;
    // Runs the case again with the bank-0 byte at `to` first set to the one
    // at `from`; true when everything then matches the vector (the byte at
    // `to` itself aside).
    std::function<bool(uint16_t from, uint16_t to)> matches_with_byte_copied;
};

struct DepartureTally {
    const char* key;   // names the rule on the command line
    const char* rule;
    bool (*covers)(const VectorCase&);    // the kind of case the rule is about
    bool (*explains)(const VectorCase&);  // the difference is exactly the rule's
    bool expected;                        // the data set may show it
    long count;
    std::string first_case;
};

std::vector<DepartureTally> departure_tallies();
// The rule whose kind of case this is, or null. Whether it explains the
// difference is the caller's next question.
DepartureTally* rule_covering(std::vector<DepartureTally>& tallies, const VectorCase& facts);
