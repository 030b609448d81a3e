#include "gen/codegen.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "guest/cpu65816.h"
#include "machine/cartridge.h"

namespace {

// Addressing modes, by how the operand bytes are read and used.
enum Am : uint8_t {
    kImp,      // implied or accumulator
    kImmM,     // immediate, width of the accumulator
    kImmX,     // immediate, width of the index registers
    kImm8,     // one operand byte (REP, SEP, WDM, BRK, COP)
    kDp,
    kDpX,
    kDpY,
    kDpInd,    // (d)
    kDpIndX,   // (d,X)
    kDpIndY,   // (d),Y
    kDpIndL,   // [d]
    kDpIndLY,  // [d],Y
    kAbs,
    kAbsX,
    kAbsY,
    kLong,
    kLongX,
    kSr,       // d,S
    kSrIndY,   // (d,S),Y
    kRel8,
    kRel16,
    kAbsInd,   // JMP (a)
    kAbsIndX,  // JMP/JSR (a,X)
    kAbsIndL,  // JML [a]
    kBlock,    // MVN, MVP
    kImm16,    // PEA
};

// Opcode -> addressing mode, a row per high nibble.
constexpr Am kModes[256] = {
    kImm8, kDpIndX, kImm8,  kSr, kDp,    kDp,  kDp,  kDpIndL,  kImp, kImmM, kImp, kImp, kAbs,     kAbs,  kAbs,  kLong,
    kRel8, kDpIndY, kDpInd, kSrIndY, kDp, kDpX, kDpX, kDpIndLY, kImp, kAbsY, kImp, kImp, kAbs,     kAbsX, kAbsX, kLongX,
    kAbs,  kDpIndX, kLong,  kSr, kDp,    kDp,  kDp,  kDpIndL,  kImp, kImmM, kImp, kImp, kAbs,     kAbs,  kAbs,  kLong,
    kRel8, kDpIndY, kDpInd, kSrIndY, kDpX, kDpX, kDpX, kDpIndLY, kImp, kAbsY, kImp, kImp, kAbsX,  kAbsX, kAbsX, kLongX,
    kImp,  kDpIndX, kImm8,  kSr, kBlock, kDp,  kDp,  kDpIndL,  kImp, kImmM, kImp, kImp, kAbs,     kAbs,  kAbs,  kLong,
    kRel8, kDpIndY, kDpInd, kSrIndY, kBlock, kDpX, kDpX, kDpIndLY, kImp, kAbsY, kImp, kImp, kLong, kAbsX, kAbsX, kLongX,
    kImp,  kDpIndX, kRel16, kSr, kDp,    kDp,  kDp,  kDpIndL,  kImp, kImmM, kImp, kImp, kAbsInd,  kAbs,  kAbs,  kLong,
    kRel8, kDpIndY, kDpInd, kSrIndY, kDpX, kDpX, kDpX, kDpIndLY, kImp, kAbsY, kImp, kImp, kAbsIndX, kAbsX, kAbsX, kLongX,
    kRel8, kDpIndX, kRel16, kSr, kDp,    kDp,  kDp,  kDpIndL,  kImp, kImmM, kImp, kImp, kAbs,     kAbs,  kAbs,  kLong,
    kRel8, kDpIndY, kDpInd, kSrIndY, kDpX, kDpX, kDpY, kDpIndLY, kImp, kAbsY, kImp, kImp, kAbs,   kAbsX, kAbsX, kLongX,
    kImmX, kDpIndX, kImmX,  kSr, kDp,    kDp,  kDp,  kDpIndL,  kImp, kImmM, kImp, kImp, kAbs,     kAbs,  kAbs,  kLong,
    kRel8, kDpIndY, kDpInd, kSrIndY, kDpX, kDpX, kDpY, kDpIndLY, kImp, kAbsY, kImp, kImp, kAbsX,  kAbsX, kAbsY, kLongX,
    kImmX, kDpIndX, kImm8,  kSr, kDp,    kDp,  kDp,  kDpIndL,  kImp, kImmM, kImp, kImp, kAbs,     kAbs,  kAbs,  kLong,
    kRel8, kDpIndY, kDpInd, kSrIndY, kDp, kDpX, kDpX, kDpIndLY, kImp, kAbsY, kImp, kImp, kAbsIndL, kAbsX, kAbsX, kLongX,
    kImmX, kDpIndX, kImm8,  kSr, kDp,    kDp,  kDp,  kDpIndL,  kImp, kImmM, kImp, kImp, kAbs,     kAbs,  kAbs,  kLong,
    kRel8, kDpIndY, kDpInd, kSrIndY, kImm16, kDpX, kDpX, kDpIndLY, kImp, kAbsY, kImp, kImp, kAbsIndX, kAbsX, kAbsX, kLongX,
};

int operand_bytes(Am am, bool m8, bool x8) {
    switch (am) {
    case kImp: return 0;
    case kImmM: return m8 ? 1 : 2;
    case kImmX: return x8 ? 1 : 2;
    case kAbs: case kAbsX: case kAbsY: case kRel16: case kAbsInd: case kAbsIndX: case kAbsIndL: case kBlock:
    case kImm16:
        return 2;
    case kLong: case kLongX: return 3;
    default: return 1;
    }
}

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string body_name(uint32_t address, int mode) {
    char text[32];
    std::snprintf(text, sizeof text, "bank_%02X_%04X_M%dX%d", address >> 16, address & 0xFFFF, mode >> 1, mode & 1);
    return text;
}

// One place in a body: an instruction address decoded under a width mode.
struct Node {
    uint32_t address;
    int mode;
    bool operator<(const Node& o) const { return address != o.address ? address < o.address : mode < o.mode; }
    bool operator==(const Node& o) const { return address == o.address && mode == o.mode; }
};

enum class Flow : uint8_t {
    kNext,        // falls through
    kBranch,      // conditional: target or fall-through
    kJump,        // always to the target
    kCall,        // JSR/JSL: the callee, then the return site
    kReturn,      // RTS/RTL
    kIndirect,    // JMP (a), JMP (a,X), JML [a]: to a target read at run time
    kModeChange,  // PLP, XCE: the widths after it are only known at run time
    kBlockMove,   // MVN/MVP: repeats itself
    kInterpret,   // left to the interpreter, before it runs
};

struct Decoded {
    uint8_t opcode = 0;
    uint8_t bytes[4] = {};
    int length = 1;
    Flow flow = Flow::kInterpret;
    uint32_t target = 0;   // branch, jump or call target (24-bit)
    int next_mode = 0;     // width mode after the instruction (REP/SEP)
    uint32_t operand = 0;  // the operand bytes as a number
};

// The ALU groups: ORA, AND, EOR, ADC, STA, LDA, CMP, SBC on an
// accumulator-width operand in memory or immediate.
bool alu_group(uint8_t op) {
    if (op == 0x89) return false;  // BIT #
    return (op & 0x03) == 0x01 || ((op & 0x03) == 0x03 && kModes[op] != kImp) || (op & 0x1F) == 0x12;
}

// CPU cycles of an instruction that the mode fixes: the base count plus the
// cycles of 16-bit operands. The rest is charged at run time where it falls.
uint32_t static_cycles(uint8_t op, int mode) {
    const bool m8 = mode >> 1, x8 = mode & 1;
    const uint32_t cycles = cpu_base_cycles[op];
    if (alu_group(op)) return cycles + (m8 ? 0 : 1);
    switch (op) {
    // Index-width loads, stores, compares, pushes and pulls.
    case 0xA0: case 0xA2: case 0xA4: case 0xA6: case 0xAC: case 0xAE: case 0xB4: case 0xB6: case 0xBC: case 0xBE:
    case 0x84: case 0x86: case 0x8C: case 0x8E: case 0x94: case 0x96:
    case 0xC0: case 0xC4: case 0xCC: case 0xE0: case 0xE4: case 0xEC:
    case 0xDA: case 0x5A: case 0xFA: case 0x7A:
        return cycles + (x8 ? 0 : 1);
    // Accumulator-width stores of zero, BIT, pushes and pulls.
    case 0x64: case 0x74: case 0x9C: case 0x9E: case 0x24: case 0x2C: case 0x34: case 0x3C: case 0x89:
    case 0x48: case 0x68:
        return cycles + (m8 ? 0 : 1);
    // Read-modify-write on memory.
    case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x36: case 0x3E:
    case 0x46: case 0x4E: case 0x56: case 0x5E: case 0x66: case 0x6E: case 0x76: case 0x7E:
    case 0xE6: case 0xEE: case 0xF6: case 0xFE: case 0xC6: case 0xCE: case 0xD6: case 0xDE:
    case 0x04: case 0x0C: case 0x14: case 0x1C:
        return cycles + (m8 ? 0 : 2);
    default:
        return cycles;
    }
}

// The statement of each instruction, with placeholders: $R / $W the operand
// pair of a read / a write, $A / $I the operand value at accumulator / index
// width, $M / $X the widths, $1 / $2 the operand as 2 / 4 hex digits, $P
// the address PER pushes. Null: nothing beyond the control flow.
const char* instruction_template(uint8_t op) {
    if (alu_group(op)) {
        switch (op & 0xE0) {
        case 0x00: return "set_a(cpu, uint16_t(cpu.a | $A), $M);";
        case 0x20: return "set_a(cpu, uint16_t(cpu.a & $A), $M);";
        case 0x40: return "set_a(cpu, uint16_t(cpu.a ^ $A), $M);";
        case 0x60: return "adc(cpu, $A, false, $M);";
        case 0x80: return "store(cpu, $W, cpu.a, $M);";
        case 0xA0: return "set_a(cpu, $A, $M);";
        case 0xC0: return "compare(cpu, cpu.a, $A, $M);";
        default: return "adc(cpu, $A, true, $M);";
        }
    }
    switch (op) {
    case 0x06: case 0x0E: case 0x16: case 0x1E: return "modify_memory<Rmw::asl>(cpu, $W, $M);";
    case 0x26: case 0x2E: case 0x36: case 0x3E: return "modify_memory<Rmw::rol>(cpu, $W, $M);";
    case 0x46: case 0x4E: case 0x56: case 0x5E: return "modify_memory<Rmw::lsr>(cpu, $W, $M);";
    case 0x66: case 0x6E: case 0x76: case 0x7E: return "modify_memory<Rmw::ror>(cpu, $W, $M);";
    case 0xE6: case 0xEE: case 0xF6: case 0xFE: return "modify_memory<Rmw::inc>(cpu, $W, $M);";
    case 0xC6: case 0xCE: case 0xD6: case 0xDE: return "modify_memory<Rmw::dec>(cpu, $W, $M);";
    case 0x04: case 0x0C: return "modify_memory<Rmw::tsb>(cpu, $W, $M);";
    case 0x14: case 0x1C: return "modify_memory<Rmw::trb>(cpu, $W, $M);";
    case 0x0A: return "modify_a<Rmw::asl>(cpu, $M);";
    case 0x2A: return "modify_a<Rmw::rol>(cpu, $M);";
    case 0x4A: return "modify_a<Rmw::lsr>(cpu, $M);";
    case 0x6A: return "modify_a<Rmw::ror>(cpu, $M);";
    case 0x1A: return "modify_a<Rmw::inc>(cpu, $M);";
    case 0x3A: return "modify_a<Rmw::dec>(cpu, $M);";
    case 0x89: return "bit_immediate(cpu, $A, $M);";
    case 0x24: case 0x2C: case 0x34: case 0x3C: return "bit(cpu, $A, $M);";
    case 0xA2: case 0xA6: case 0xAE: case 0xB6: case 0xBE: return "set_index(cpu, cpu.x, $I, $X);";
    case 0xA0: case 0xA4: case 0xAC: case 0xB4: case 0xBC: return "set_index(cpu, cpu.y, $I, $X);";
    case 0x86: case 0x8E: case 0x96: return "store(cpu, $W, cpu.x, $X);";
    case 0x84: case 0x8C: case 0x94: return "store(cpu, $W, cpu.y, $X);";
    case 0x64: case 0x74: case 0x9C: case 0x9E: return "store(cpu, $W, 0, $M);";
    case 0xE0: case 0xE4: case 0xEC: return "compare(cpu, cpu.x, $I, $X);";
    case 0xC0: case 0xC4: case 0xCC: return "compare(cpu, cpu.y, $I, $X);";
    case 0xAA: return "set_index(cpu, cpu.x, cpu.a, $X);";
    case 0xA8: return "set_index(cpu, cpu.y, cpu.a, $X);";
    case 0xBA: return "set_index(cpu, cpu.x, cpu.s, $X);";
    case 0x9B: return "set_index(cpu, cpu.y, cpu.x, $X);";
    case 0xBB: return "set_index(cpu, cpu.x, cpu.y, $X);";
    case 0x8A: return "set_a(cpu, cpu.x, $M);";
    case 0x98: return "set_a(cpu, cpu.y, $M);";
    case 0x9A: return "txs(cpu);";
    case 0x1B: return "tcs(cpu);";
    case 0x3B: return "cpu.a = cpu.s; nz16(cpu, cpu.a);";
    case 0x5B: return "cpu.d = cpu.a; nz16(cpu, cpu.d);";
    case 0x7B: return "cpu.a = cpu.d; nz16(cpu, cpu.a);";
    case 0xEB: return "cpu.a = uint16_t(cpu.a << 8 | cpu.a >> 8); nz8(cpu, uint8_t(cpu.a));";
    case 0xE8: return "set_index(cpu, cpu.x, uint16_t(cpu.x + 1), $X);";
    case 0xC8: return "set_index(cpu, cpu.y, uint16_t(cpu.y + 1), $X);";
    case 0xCA: return "set_index(cpu, cpu.x, uint16_t(cpu.x - 1), $X);";
    case 0x88: return "set_index(cpu, cpu.y, uint16_t(cpu.y - 1), $X);";
    case 0x48: return "push_register(cpu, cpu.a, $M);";
    case 0xDA: return "push_register(cpu, cpu.x, $X);";
    case 0x5A: return "push_register(cpu, cpu.y, $X);";
    case 0x08: return "push8(cpu, status_byte(cpu));";
    case 0x8B: return "push8(cpu, cpu.db);";
    case 0x4B: return "push8(cpu, cpu.pb);";
    case 0x0B: return "phd(cpu);";
    case 0xF4: return "pea(cpu, 0x$2);";
    case 0xD4: return "pei(cpu, 0x$1);";
    case 0x62: return "push16_linear(cpu, uint16_t(0x$P)); stack_end(cpu);";
    case 0x68: return "set_a(cpu, pull_register(cpu, $M), $M);";
    case 0xFA: return "set_index(cpu, cpu.x, pull_register(cpu, $X), $X);";
    case 0x7A: return "set_index(cpu, cpu.y, pull_register(cpu, $X), $X);";
    case 0xAB: return "plb(cpu);";
    case 0x2B: return "pld(cpu);";
    case 0x18: return "cpu.flag_c = 0;";
    case 0x38: return "cpu.flag_c = 1;";
    case 0x58: return "cpu.flag_i = 0;";
    case 0x78: return "cpu.flag_i = 1;";
    case 0xD8: return "cpu.flag_d = 0;";
    case 0xF8: return "cpu.flag_d = 1;";
    case 0xB8: return "cpu.flag_v = 0;";
    case 0xC2: return "rep_sep(cpu, 0x$1, 0);";
    case 0xE2: return "rep_sep(cpu, 0x$1, 1);";
    case 0x28: return "set_status(cpu, pull8(cpu));";
    case 0xFB:
        return "{ const uint8_t carry = cpu.flag_c; cpu.flag_c = cpu.flag_e; cpu.flag_e = carry; "
               "set_status(cpu, status_byte(cpu)); }";
    default: return nullptr;
    }
}

// The operand pair expression of an addressing mode.
std::string pair_expr(Am am, const Decoded& d, bool is_read, bool x8) {
    char text[96];
    const char* rd = is_read ? "true" : "false";
    const char* xs = x8 ? "true" : "false";
    const unsigned op = d.operand;
    switch (am) {
    case kDp: std::snprintf(text, sizeof text, "am_dp(cpu, 0x%02X)", op); break;
    case kDpX: std::snprintf(text, sizeof text, "am_dp_indexed(cpu, 0x%02X, cpu.x)", op); break;
    case kDpY: std::snprintf(text, sizeof text, "am_dp_indexed(cpu, 0x%02X, cpu.y)", op); break;
    case kDpInd: std::snprintf(text, sizeof text, "am_dp_indirect(cpu, 0x%02X)", op); break;
    case kDpIndX: std::snprintf(text, sizeof text, "am_dp_indexed_indirect(cpu, 0x%02X)", op); break;
    case kDpIndY: std::snprintf(text, sizeof text, "am_dp_indirect_y(cpu, 0x%02X, %s, %s)", op, rd, xs); break;
    case kDpIndL: std::snprintf(text, sizeof text, "am_dp_indirect_long(cpu, 0x%02X, 0)", op); break;
    case kDpIndLY: std::snprintf(text, sizeof text, "am_dp_indirect_long(cpu, 0x%02X, cpu.y)", op); break;
    case kAbs: std::snprintf(text, sizeof text, "am_abs(cpu, 0x%04X)", op); break;
    case kAbsX: std::snprintf(text, sizeof text, "am_abs_indexed(cpu, 0x%04X, cpu.x, %s, %s)", op, rd, xs); break;
    case kAbsY: std::snprintf(text, sizeof text, "am_abs_indexed(cpu, 0x%04X, cpu.y, %s, %s)", op, rd, xs); break;
    case kLong: std::snprintf(text, sizeof text, "am_long(0x%06X, 0)", op); break;
    case kLongX: std::snprintf(text, sizeof text, "am_long(0x%06X, cpu.x)", op); break;
    case kSr: std::snprintf(text, sizeof text, "am_stack_relative(cpu, 0x%02X)", op); break;
    case kSrIndY: std::snprintf(text, sizeof text, "am_stack_relative_indirect_y(cpu, 0x%02X)", op); break;
    default: return {};
    }
    return text;
}

std::string expand(const char* text, const Decoded& d, const Node& n) {
    const bool m8 = n.mode >> 1, x8 = n.mode & 1;
    const Am am = kModes[d.opcode];
    std::string out;
    for (const char* p = text; *p; p++) {
        if (*p != '$') {
            out += *p;
            continue;
        }
        switch (*++p) {
        case 'R': out += pair_expr(am, d, true, x8); break;
        case 'W': out += pair_expr(am, d, false, x8); break;
        case 'M': out += m8 ? "true" : "false"; break;
        case 'X': out += x8 ? "true" : "false"; break;
        case '1': out += hex(d.operand & 0xFF, 2); break;
        case '2': out += hex(d.operand & 0xFFFF, 4); break;
        case 'P': out += hex(uint16_t(n.address + 3 + d.operand), 4); break;
        case 'A':
        case 'I': {
            const bool w8 = *p == 'A' ? m8 : x8;
            if (am == kImmM || am == kImmX) {
                out += "uint16_t(0x" + hex(d.operand, w8 ? 2 : 4) + ")";
            } else {
                out += "load(cpu, " + pair_expr(am, d, true, x8) + (w8 ? ", true)" : ", false)");
            }
            break;
        }
        default: break;
        }
    }
    return out;
}

class Generator {
public:
    Generator(const Cartridge& cart, const CaptureFacts& facts) : cart_(cart), facts_(facts) {}
    GeneratedModule run(const uint8_t rom_sha256[32]);

private:
    struct Body {
        Node entry;
        std::map<Node, Decoded> code;
        std::set<Node> heads;
        std::map<Node, int> expected_after;  // mode assumed after a call, PLP or XCE
    };

    const Cartridge& cart_;
    const CaptureFacts& facts_;
    std::map<Node, Body> bodies_;
    std::map<uint32_t, int> entry_index_;

    bool rom_byte(uint32_t address, uint8_t* out) const {
        const uint8_t* p = rom_byte_pointer(cart_, uint8_t(address >> 16), uint16_t(address));
        if (!p) return false;
        *out = *p;
        return true;
    }

    // The captures saw the interpreter run this address in another mode and
    // never in this one: the width flow says one thing, the run another.
    bool contradicts_capture(const Node& n) const {
        auto it = facts_.executed.find(n.address);
        return it != facts_.executed.end() && !(it->second & (1u << n.mode));
    }

    // The mode to expect at `address` after a point whose widths are only
    // known at run time: the one before it when the captures allow it, else
    // the only one they saw there; -1 when they saw several.
    int expected_mode(uint32_t address, int before) const {
        auto it = facts_.executed.find(address);
        if (it == facts_.executed.end() || (it->second & (1u << before))) return before;
        for (int m = 0; m < 4; m++) {
            if (it->second == (1u << m)) return m;
        }
        return -1;
    }

    std::string label(const Node& n) const { return "L_" + hex(n.address, 6) + "_" + char('0' + n.mode); }
    bool decode(const Node& n, Decoded& d) const;
    void build_body(Body& body) const;
    std::string emit_body(const Body& body) const;
    std::string emit_instruction(const Body& body, const Node& n, const Decoded& d, bool& ends_block) const;
    std::string continue_with_known_mode(const Body& body, const Node& n, const Node& fall) const;
    std::string emit_indirect_jump(const Node& n, const Decoded& d) const;
};

bool Generator::decode(const Node& n, Decoded& d) const {
    const uint8_t bank = uint8_t(n.address >> 16);
    const uint16_t pc = uint16_t(n.address);
    if (!rom_byte(n.address, &d.opcode)) return false;
    const bool m8 = n.mode >> 1, x8 = n.mode & 1;
    d.length = 1 + operand_bytes(kModes[d.opcode], m8, x8);
    d.bytes[0] = d.opcode;
    d.operand = 0;
    for (int i = 1; i < d.length; i++) {
        // Operand bytes follow the program counter, which wraps inside its bank.
        if (!rom_byte(uint32_t(bank) << 16 | uint16_t(pc + i), &d.bytes[i])) return false;
        d.operand |= uint32_t(d.bytes[i]) << (8 * (i - 1));
    }
    d.next_mode = n.mode;
    d.flow = Flow::kNext;
    const uint16_t next = uint16_t(pc + d.length);
    const uint32_t code_bank = uint32_t(bank) << 16;
    switch (d.opcode) {
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0:
        d.flow = Flow::kBranch;
        d.target = code_bank | uint16_t(next + int8_t(d.operand));
        break;
    case 0x80:
        d.flow = Flow::kJump;
        d.target = code_bank | uint16_t(next + int8_t(d.operand));
        break;
    case 0x82:
        d.flow = Flow::kJump;
        d.target = code_bank | uint16_t(next + d.operand);
        break;
    case 0x4C:
        d.flow = Flow::kJump;
        d.target = code_bank | d.operand;
        break;
    case 0x5C:
        d.flow = Flow::kJump;
        d.target = d.operand;
        break;
    case 0x20:
        d.flow = Flow::kCall;
        d.target = code_bank | d.operand;
        break;
    case 0x22:
        d.flow = Flow::kCall;
        d.target = d.operand;
        break;
    case 0x60: case 0x6B: d.flow = Flow::kReturn; break;
    case 0x6C: case 0x7C: case 0xDC: d.flow = Flow::kIndirect; break;
    case 0x28: case 0xFB: d.flow = Flow::kModeChange; break;
    case 0x44: case 0x54: d.flow = Flow::kBlockMove; break;
    case 0xC2: d.next_mode = n.mode & ~int(((d.operand >> 5 & 1) << 1) | (d.operand >> 4 & 1)); break;
    case 0xE2: d.next_mode = n.mode | int(((d.operand >> 5 & 1) << 1) | (d.operand >> 4 & 1)); break;
    // Software interrupts, their returns, waits, stops and JSR (a,X): the interpreter's.
    case 0x00: case 0x02: case 0x40: case 0xCB: case 0xDB: case 0xFC: d.flow = Flow::kInterpret; break;
    default: break;
    }
    return true;
}

// Walks the body's code from its entry: every (address, mode) it can reach
// without leaving through a return, a call's callee or the interpreter.
void Generator::build_body(Body& body) const {
    constexpr size_t kMaxInstructions = 4000;
    std::vector<Node> work{body.entry};
    std::map<Node, int> predecessors;
    body.heads.insert(body.entry);
    auto reach = [&](const Node& n, bool head) {
        if (head || ++predecessors[n] > 1) body.heads.insert(n);
        if (!body.code.count(n)) work.push_back(n);
    };
    while (!work.empty()) {
        const Node n = work.back();
        work.pop_back();
        if (body.code.count(n)) continue;
        Decoded d;
        if (body.code.size() >= kMaxInstructions || contradicts_capture(n) || !decode(n, d)) d = Decoded{};
        body.code[n] = d;
        if (d.flow == Flow::kInterpret) {
            body.heads.insert(n);
            continue;
        }
        const Node fall{(n.address & 0xFF0000) | uint16_t(n.address + d.length), d.next_mode};
        switch (d.flow) {
        case Flow::kNext: reach(fall, false); break;
        case Flow::kBranch:
            reach({d.target, n.mode}, true);
            reach(fall, true);
            break;
        case Flow::kJump: reach({d.target, n.mode}, true); break;
        case Flow::kCall:
        case Flow::kModeChange: {
            const int expected = expected_mode(fall.address, n.mode);
            if (expected < 0) break;  // the widths there vary: the interpreter continues
            body.expected_after[n] = expected;
            reach({fall.address, expected}, true);
            break;
        }
        case Flow::kIndirect: {
            auto it = facts_.jump_targets.find(n.address);
            if (it == facts_.jump_targets.end()) break;
            for (uint32_t target : it->second) reach({target, n.mode}, true);
            break;
        }
        case Flow::kBlockMove:
            body.heads.insert(n);
            reach(fall, true);
            break;
        case Flow::kReturn:
        case Flow::kInterpret: break;
        }
    }
}

std::string Generator::emit_instruction(const Body& body, const Node& n, const Decoded& d, bool& ends_block) const {
    const uint8_t op = d.opcode;
    const uint16_t pc = uint16_t(n.address);
    const Node fall{(n.address & 0xFF0000) | uint16_t(pc + d.length), d.next_mode};
    const std::string here = "uint32_t(cpu.pb) << 16 | 0x" + hex(pc, 4);
    std::string s = "    // $" + hex(n.address, 6) + ":";
    for (int i = 0; i < d.length; i++) s += " " + hex(d.bytes[i], 2);
    // The interpreter's fetches leave the last code byte on the bus; data accesses replace it.
    s += "\n    cpu.open_bus = 0x" + hex(d.bytes[d.length - 1], 2) + ";\n";
    if (const char* text = instruction_template(op)) s += "    " + expand(text, d, n) + "\n";
    ends_block = true;
    switch (d.flow) {
    case Flow::kNext:
        ends_block = body.heads.count(fall) != 0;
        if (ends_block) s += "    goto " + label(fall) + ";\n";
        break;
    case Flow::kBranch: {
        static const char* const conditions[8] = {"!cpu.flag_n", "cpu.flag_n", "!cpu.flag_v", "cpu.flag_v",
                                                  "!cpu.flag_c", "cpu.flag_c", "!cpu.flag_z", "cpu.flag_z"};
        s += std::string("    if (") + conditions[op >> 5] + ") {\n        extra_cycle(cpu);\n        goto " +
             label({d.target, n.mode}) + ";\n    }\n    goto " + label(fall) + ";\n";
        break;
    }
    case Flow::kJump:
        if (op == 0x5C) s += "    cpu.pb = 0x" + hex(d.target >> 16, 2) + ";\n";
        s += "    goto " + label({d.target, n.mode}) + ";\n";
        break;
    case Flow::kCall: {
        const bool is_long = op == 0x22;
        auto it = entry_index_.find(d.target);
        const std::string callee =
            it == entry_index_.end() ? "nullptr" : "entries[" + std::to_string(it->second) + "].body";
        const std::string target =
            is_long ? "0x" + hex(d.target, 6) : "uint32_t(cpu.pb) << 16 | 0x" + hex(d.operand, 4);
        s += "    if (body_call(cpu, " + here + ", " + target + (is_long ? ", true, " : ", false, ") + callee +
             ", &result)) return result;\n";
        s += continue_with_known_mode(body, n, fall);
        break;
    }
    case Flow::kModeChange: s += continue_with_known_mode(body, n, fall); break;
    case Flow::kReturn:
        s += std::string("    return body_return(cpu, frame, ") + (op == 0x6B ? "true" : "false") + ", " + here +
             ");\n";
        break;
    case Flow::kIndirect: s += emit_indirect_jump(n, d); break;
    case Flow::kBlockMove:
        s += "    if (block_move_step(cpu, 0x" + hex(d.bytes[1], 2) + ", 0x" + hex(d.bytes[2], 2) +
             (op == 0x54 ? ", 1)) goto " : ", -1)) goto ") + label(n) + ";\n    goto " + label(fall) + ";\n";
        break;
    case Flow::kInterpret: ends_block = false; break;
    }
    return s;
}

// After a call, PLP or XCE the widths are the run's: the body goes on where
// they are the ones it was decoded for, else the interpreter does.
std::string Generator::continue_with_known_mode(const Body& body, const Node& n, const Node& fall) const {
    const std::string resume =
        "body_resume(cpu, uint32_t(cpu.pb) << 16 | 0x" + hex(uint16_t(fall.address), 4) + ");\n";
    auto it = body.expected_after.find(n);
    if (it == body.expected_after.end()) return "    return " + resume;
    return "    if (cpu.flag_e || guest_cpu_mode_index(cpu) != " + std::to_string(it->second) + ") return " + resume +
           "    goto " + label({fall.address, it->second}) + ";\n";
}

// JMP (a), JMP (a,X), JML [a]: the targets the captures saw continue in this
// body; any other goes to the interpreter.
std::string Generator::emit_indirect_jump(const Node& n, const Decoded& d) const {
    const uint8_t op = d.opcode;
    std::string s;
    if (op == 0x6C) {
        s += "    {\n        const uint16_t pointer = 0x" + hex(d.operand, 4) + ";\n";
        s += "        const uint32_t target = uint32_t(cpu.pb) << 16 | rd16(cpu, pointer, next16(pointer));\n";
    } else if (op == 0x7C) {
        s += "    {\n        const uint16_t pointer = uint16_t(0x" + hex(d.operand, 4) + " + cpu.x);\n";
        s += "        const uint32_t code_bank = uint32_t(cpu.pb) << 16;\n";
        s += "        const uint32_t target = code_bank | rd16(cpu, code_bank | pointer, code_bank | next16(pointer));\n";
    } else {
        s += "    {\n        const uint32_t target = long_pointer(cpu, 0x" + hex(d.operand, 4) + ");\n";
        s += "        cpu.pb = uint8_t(target >> 16);\n";
    }
    s += "        switch (target) {\n";
    auto it = facts_.jump_targets.find(n.address);
    if (it != facts_.jump_targets.end()) {
        for (uint32_t t : it->second) {
            // Within a bank only the targets of that bank can come (the code may run in its mirror).
            if (op != 0xDC && (t & 0xFF0000) != (n.address & 0xFF0000)) continue;
            s += "        case 0x" + hex(t, 6) + ": goto " + label({t, n.mode}) + ";\n";
        }
    }
    s += "        default: return body_resume(cpu, target);\n        }\n    }\n";
    return s;
}

std::string Generator::emit_body(const Body& body) const {
    const std::string name = body_name(body.entry.address, body.entry.mode);
    const std::string entry16 = "0x" + hex(body.entry.address & 0xFFFF, 4);
    std::string s = "int " + name + "(GuestCpu& cpu) {\n    BodyFrame frame;\n    int result;\n";
    s += "    if (body_enter(cpu, frame, \"" + name + "\", " + entry16 + ", &result)) return result;\n";
    // The widths the body was decoded for hold only in native mode.
    s += "    if (cpu.flag_e) return body_resume(cpu, uint32_t(cpu.pb) << 16 | " + entry16 + ");\n";
    std::vector<Node> heads(body.heads.begin(), body.heads.end());
    std::stable_partition(heads.begin(), heads.end(), [&](const Node& n) { return n == body.entry; });
    for (const Node& head : heads) {
        const Decoded& first = body.code.at(head);
        s += label(head) + ":\n";
        if (first.flow == Flow::kInterpret) {
            s += "    return body_resume(cpu, uint32_t(cpu.pb) << 16 | 0x" + hex(head.address & 0xFFFF, 4) + ");\n";
            continue;
        }
        // The block: straight-line instructions up to the next head or transfer.
        std::vector<Node> members;
        uint32_t cycles = 0;
        for (Node n = head;;) {
            const Decoded& d = body.code.at(n);
            members.push_back(n);
            cycles += static_cycles(d.opcode, n.mode);
            if (d.flow != Flow::kNext) break;
            const Node fall{(n.address & 0xFF0000) | uint16_t(n.address + d.length), d.next_mode};
            if (body.heads.count(fall)) break;
            n = fall;
        }
        s += "    if (body_block(cpu, 0x" + hex(head.address & 0xFFFF, 4) + ", " + std::to_string(cycles) + ", " +
             std::to_string(members.size()) + ", &result)) return result;\n";
        for (const Node& n : members) {
            bool ends = false;
            s += emit_instruction(body, n, body.code.at(n), ends);
        }
    }
    s += "}\n\n";
    // Labels nothing jumps to are left out.
    for (const Node& head : heads) {
        const std::string name_of = label(head);
        if (s.find("goto " + name_of + ";") != std::string::npos) continue;
        const size_t at = s.find("\n" + name_of + ":\n");
        if (at != std::string::npos) s.erase(at + 1, name_of.size() + 2);
    }
    return s;
}

std::string hex_lower(const uint8_t* bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

std::string sha256_hex(const std::string& text) {
    uint8_t digest[32];
    SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    return hex_lower(digest, 32);
}

GeneratedModule Generator::run(const uint8_t rom_sha256[32]) {
    constexpr size_t kMaxBodies = 6000;
    // Entries the captures name, in ROM; callees the bodies reach under a
    // mode the captures confirm join them until nothing new turns up.
    std::set<Node> pending;
    for (const auto& [address, mask] : facts_.entries) {
        uint8_t byte;
        if (!rom_byte(address, &byte)) continue;
        for (int m = 0; m < 4; m++) {
            if (mask & (1u << m)) pending.insert({address, m});
        }
    }
    while (!pending.empty() && bodies_.size() < kMaxBodies) {
        const Node entry = *pending.begin();
        pending.erase(pending.begin());
        if (bodies_.count(entry)) continue;
        Body& body = bodies_[entry];
        body.entry = entry;
        build_body(body);
        for (const auto& [n, d] : body.code) {
            if (d.flow != Flow::kCall) continue;
            auto seen = facts_.executed.find(d.target);
            if (seen == facts_.executed.end() || !(seen->second & (1u << n.mode))) continue;
            const Node callee{d.target, n.mode};
            if (!bodies_.count(callee)) pending.insert(callee);
        }
    }
    for (const auto& [node, body] : bodies_) entry_index_.emplace(node.address, 0);
    int index = 0;
    for (auto& [address, i] : entry_index_) i = index++;

    const std::string sha = hex_lower(rom_sha256, 32);
    const std::string ns = "generated_" + sha.substr(0, 12);
    const std::string banner = "// Generated by corvane-codegen from the ROM " + sha + "; do not edit.\n";
    GeneratedModule out;
    out.id = "generated-" + sha.substr(0, 12);
    out.entry_count = uint32_t(entry_index_.size());
    out.body_count = uint32_t(bodies_.size());

    std::string header = banner + "#pragma once\n#include \"guest/module_registry.h\"\n\nstruct GuestCpu;\n\nnamespace " +
                         ns + " {\n\nextern const EntryRow entries[];\n";
    for (const auto& [node, body] : bodies_) header += "int " + body_name(node.address, node.mode) + "(GuestCpu& cpu);\n";
    header += "\n}  // namespace " + ns + "\n";
    out.files.push_back({"bodies.h", header});

    // Bodies in files of a bounded size, so that a build spreads them over its jobs.
    constexpr size_t kBodiesPerFile = 150;
    std::string text;
    size_t in_file = 0;
    auto flush = [&]() {
        text += "}  // namespace " + ns + "\n";
        char name[32];
        std::snprintf(name, sizeof name, "bodies_%03zu.cpp", out.files.size() - 1);
        out.files.push_back({name, text});
        text.clear();
        in_file = 0;
    };
    for (const auto& [node, body] : bodies_) {
        if (text.empty()) {
            text = banner + "#include \"bodies.h\"\n#include \"gen/body_ops.h\"\n\nnamespace " + ns +
                   " {\n\nusing namespace body_ops;\n\n";
        }
        text += emit_body(body);
        if (++in_file == kBodiesPerFile) flush();
    }
    if (!text.empty()) flush();

    std::string listing;
    std::string module = banner + "#include \"bodies.h\"\n\nnamespace " + ns + " {\n\nconst EntryRow entries[] = {\n";
    for (const auto& [address, i] : entry_index_) {
        module += "    {0x" + hex(address, 6) + ", {";
        listing += hex(address, 6) + ":";
        for (int m = 0; m < 4; m++) {
            const bool has = bodies_.count({address, m}) != 0;
            module += (has ? body_name(address, m) : "nullptr") + (m < 3 ? ", " : "");
            listing += (has ? body_name(address, m) : "-") + (m < 3 ? "," : "\n");
        }
        module += "}, 0},\n";
    }
    if (entry_index_.empty()) module += "    {0xFFFFFFFFu, {nullptr, nullptr, nullptr, nullptr}, 0},\n";
    module += "};\n\n// Code in work RAM is left to the interpreter: no guard row matches.\n"
              "const GuardRow guards[] = {\n    {0xFFFFFFFFu, 0, 0},\n};\n\n";
    std::string program_text;
    for (const GeneratedFile& f : out.files) program_text += f.name + "\n" + f.text;
    const std::string program_digest = sha256_hex(program_text);
    const std::string generation_digest = sha256_hex(listing + "rom=" + sha + " flags=100000");
    module += "const ProgramModule module = {\n    \"" + out.id + "\",\n    \"generated\",\n    entries,\n    " +
              std::to_string(entry_index_.size()) + ",\n    guards,\n    1,\n    0x100000,\n    {";
    for (int i = 0; i < 32; i++) module += "0x" + hex(rom_sha256[i], 2) + (i < 31 ? ", " : "");
    module += "},\n    \"" + program_digest + "\",\n    \"" + generation_digest + "\",\n};\n\n";
    module += "const bool registered = register_module(&module);\n\n}  // namespace " + ns + "\n";
    out.files.push_back({"module.cpp", module});
    return out;
}

}  // namespace

int instruction_length(uint8_t opcode, bool m8, bool x8) { return 1 + operand_bytes(kModes[opcode], m8, x8); }

GeneratedModule generate_module(const Cartridge& cart, const uint8_t rom_sha256[32], const CaptureFacts& facts) {
    return Generator(cart, facts).run(rom_sha256);
}
