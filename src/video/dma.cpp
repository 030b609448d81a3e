// The DMA controller's channel registers, general DMA and the save-state block.
#include "video/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "guest/guest_cpu.h"
#include "machine/bus.h"
#include "machine/cartridge.h"
#include "machine/machine.h"
#include "persist/state_stream.h"
#include "video/ppu.h"

// Indexed by mode and unitPos, each entry is the offset added to bAdr. For example, mode 4 walks
// four consecutive registers, and patterns 5-7 repeat patterns 1-3.
const uint8_t kDmaPattern[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};
const uint8_t kHdmaUnitBytes[8] = {1, 2, 2, 4, 4, 4, 2, 4};

namespace {

// The function-local static reads the environment once, so setting or clearing the variable later
// has no effect.
bool dma_debug_enabled() {
    static const bool enabled = std::getenv("CORVANE_DMA_DEBUG") != nullptr;
    return enabled;
}

// One print budget per diagnostic kind.
struct DebugBudget {
    int used;
    int limit;
    // Counts one print and answers true until `limit` is reached, then false from then on; nothing
    // resets `used`.
    bool take() { return used < limit ? (++used, true) : false; }
};
// The budgets live at file scope and dma_reset does not touch them, so they are shared by every
// Dma and last for the whole process.
DebugBudget cfg_lo_budget{0, 40}, cfg_hi_budget{0, 40}, cfg_bank_budget{0, 40};
DebugBudget sdd1_arm_budget{0, 20}, channel_budget{0, 50}, sdd1_byte_budget{0, 30}, cgram_budget{0, 30};
bool guard_reported = false;

// Inverse of the $43x0 case in dma_write_register: mode in bits 0-2, then fixed, dec, spareBit,
// indirect and fromB in bits 3-7. dma_state depends on this round trip.
uint8_t control_byte(const DmaChannel& c) {
    return static_cast<uint8_t>(c.fromB << 7 | c.indirect << 6 | c.spareBit << 5 | c.dec << 4 | c.fixed << 3 |
                                c.mode);
}

// General DMA goes through the CPU's read and write paths so open bus and
// cartridge hooks see it; without a CPU the machine bus stands in. Where the
// A-bus reaches nothing, a read finds the data bus as the last byte left it
// (0 on the machine bus, which tracks no open bus) and a write is lost.
uint8_t cpu_path_read(Machine& machine, uint8_t bank, uint16_t offset) {
    if (dma_a_bus_unreachable(bank, offset)) return machine.cpu ? machine.cpu->open_bus : 0;
    if (machine.cpu) return read8(*machine.cpu, bank, offset);
    return bus_read(machine, static_cast<uint32_t>(bank) << 16 | offset);
}

void cpu_path_write(Machine& machine, uint8_t bank, uint16_t offset, uint8_t value) {
    if (dma_a_bus_unreachable(bank, offset)) {
        if (machine.cpu) machine.cpu->open_bus = value;
        return;
    }
    if (machine.cpu) {
        write8(*machine.cpu, bank, offset, value);
    } else {
        bus_write(machine, static_cast<uint32_t>(bank) << 16 | offset, value);
    }
}

// On LoRom and Dsp1 boards only, this reports the first selected A-to-B channel whose source is
// bank $80 or above with an offset below $8000. It prints without the debug variable, once per
// process.
void report_rom_guard(const Dma& dma, uint8_t channels) {
    const Cartridge* cart = dma.machine->cart;
    if (guard_reported || !cart || (cart->board_type != kBoardLoRom && cart->board_type != kBoardDsp1)) return;
    for (int n = 0; n < 8; ++n) {
        const DmaChannel& c = dma.channels[n];
        if (!(channels >> n & 1) || c.fromB || c.aBank < 0x80 || c.aAdr >= 0x8000) continue;
        std::fprintf(stderr,
                     "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to $21%02X)\n",
                     n, c.aBank, c.aAdr, static_cast<unsigned>(c.size), c.bAdr);
        guard_reported = true;
        return;
    }
}

// Only channels aimed at $2118/$2119 or $2121/$2122 are printed; the early return stops the loop
// once the budget is spent.
void print_channel_setup(const Dma& dma, uint8_t channels) {
    const Ppu* ppu = dma.machine->ppu;
    for (int n = 0; n < 8; ++n) {
        const DmaChannel& c = dma.channels[n];
        if (!(channels >> n & 1)) continue;
        if (c.bAdr != 0x18 && c.bAdr != 0x19 && c.bAdr != 0x21 && c.bAdr != 0x22) continue;
        if (!channel_budget.take()) return;
        std::fprintf(stderr,
                     "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d fromB=%d\n",
                     n, c.mode, c.bAdr, c.aBank, c.aAdr, c.size, ppu ? ppu->vmadd : 0, c.fixed, c.dec, c.fromB);
    }
}

// S-DD1 hand-off point: channels reading from banks $C0-$FF are offered to the decompressor.
void arm_sdd1(Dma& dma, uint8_t channels) {
    const Sdd1DmaLink* link = dma.sdd1;
    if (!link) return;
    // The budget is checked once per call and then counted per printed channel, so one call prints
    // every selected channel.
    if (dma_debug_enabled() && sdd1_arm_budget.used < sdd1_arm_budget.limit) {
        for (int n = 0; n < 8; ++n) {
            const DmaChannel& c = dma.channels[n];
            if (!(channels >> n & 1)) continue;
            ++sdd1_arm_budget.used;
            std::fprintf(stderr,
                         "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X r4801=$%02X\n",
                         n, c.mode, c.bAdr, c.aBank, c.aAdr, c.size, link->read_register(link->chip, 0x4800),
                         link->read_register(link->chip, 0x4801));
        }
    }
    // Only A-to-B channels sourcing bank $C0 or above are offered to the decompressor. Whether a
    // byte actually comes from it is decided per byte in transfer_byte through is_armed.
    for (int n = 0; n < 8; ++n) {
        const DmaChannel& c = dma.channels[n];
        if ((channels >> n & 1) && !c.fromB && c.aBank >= 0xC0) {
            link->arm(link->chip, n, static_cast<uint32_t>(c.aBank) << 16 | c.aAdr, c.size);
        }
    }
}

void transfer_byte(Dma& dma, int n) {
    Machine& machine = *dma.machine;
    DmaChannel& c = dma.channels[n];
    // Mode 1 with bAdr $18 gives $18, $19, $18, $19 for unitPos 0-3.
    uint8_t b_address = static_cast<uint8_t>(c.bAdr + kDmaPattern[c.mode][c.unitPos]);
    ppu_write_source = kSourceDma;
    if (c.fromB) {
        cpu_path_write(machine, c.aBank, c.aAdr, bbus_read(machine, b_address));
    } else if (dma.sdd1 && dma.sdd1->is_armed(dma.sdd1->chip, n)) {
        uint8_t value = dma.sdd1->dma_byte(dma.sdd1->chip, n);
        if (dma_debug_enabled() && sdd1_byte_budget.take()) {
            std::fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", n, b_address, value);
        }
        bbus_write(machine, b_address, value, kSourceDma);
    } else {
        uint8_t value = cpu_path_read(machine, c.aBank, c.aAdr);
        if ((b_address == 0x21 || b_address == 0x22) && dma_debug_enabled() && cgram_budget.take()) {
            std::fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", n,
                         b_address, value, c.aBank, c.aAdr, static_cast<unsigned>(c.aBank << 16 | c.aAdr));
        }
        bbus_write(machine, b_address, value, kSourceDma);
    }
    ppu_write_source = kSourceCpu;
    // Wraps every four bytes whatever the mode, matching the four entries of each pattern row.
    c.unitPos = (c.unitPos + 1) & 3;
    // fixed takes precedence over dec. Only the 16-bit offset moves and aBank never changes, so
    // $7E:FFFF + 1 continues at $7E:0000.
    if (!c.fixed) c.aAdr = static_cast<uint16_t>(c.dec ? c.aAdr - 1 : c.aAdr + 1);
    // A count of 0 wraps to $FFFF on the first byte, so it moves 65536 bytes before reaching 0
    // again.
    c.size = static_cast<uint16_t>(c.size - 1);
    // Clearing dmaArmed ends the while loop in dma_start_general, and resetting unitPos makes the
    // next transfer start at the beginning of its pattern.
    if (c.size == 0) {
        c.unitPos = 0;
        c.dmaArmed = false;
    }
}

}  // namespace

Dma* dma_create(Machine* machine) {
    // `new Dma()` value-initialises, so sdd1 starts null and every channel reads the A-bus until a
    // link is installed.
    Dma* dma = new (std::nothrow) Dma();
    if (!dma) return nullptr;
    dma->machine = machine;
    dma_reset(*dma);
    return dma;
}

void dma_destroy(Dma* dma) { delete dma; }

// Every channel register is set to all ones, while the HDMA run flags and unitPos are cleared by
// DmaChannel{}. machine and sdd1 are left as they were.
void dma_reset(Dma& dma) {
    for (DmaChannel& c : dma.channels) {
        c = DmaChannel{};
        c.mode = 7;
        c.fixed = c.dec = c.spareBit = c.indirect = c.fromB = true;
        c.bAdr = 0xFF;
        c.aAdr = 0xFFFF;
        c.aBank = 0xFF;
        c.size = 0xFFFF;
        c.indBank = 0xFF;
        c.hdmaAdr = 0xFFFF;
        c.lineCount = 0xFF;
        c.spareByte = 0xFF;
    }
    dma.hdmaInitPending = 0;
    dma.residual = 0;
    dma.dmaBusy = false;
}

uint8_t dma_read_register(Dma& dma, uint8_t low) {
    // Bits 4-6 of `low` choose the channel and bits 0-3 the register: $25 is channel 2, size low
    // byte. $43xC-$43xE read 0 here.
    const DmaChannel& c = dma.channels[(low >> 4) & 7];
    switch (low & 15) {
    case 0x0: return control_byte(c);
    case 0x1: return c.bAdr;
    case 0x2: return static_cast<uint8_t>(c.aAdr);
    case 0x3: return static_cast<uint8_t>(c.aAdr >> 8);
    case 0x4: return c.aBank;
    case 0x5: return static_cast<uint8_t>(c.size);
    case 0x6: return static_cast<uint8_t>(c.size >> 8);
    case 0x7: return c.indBank;
    case 0x8: return static_cast<uint8_t>(c.hdmaAdr);
    case 0x9: return static_cast<uint8_t>(c.hdmaAdr >> 8);
    case 0xA: return c.lineCount;
    // $43xB and $43xF share one byte, so a write to either reads back from both.
    case 0xB: case 0xF: return c.spareByte;
    default: return 0;
    }
}

void dma_write_register(Dma& dma, uint8_t low, uint8_t value) {
    int n = (low >> 4) & 7;
    DmaChannel& c = dma.channels[n];
    switch (low & 15) {
    case 0x0:
        c.mode = value & 7;
        c.fixed = value & 0x08;
        c.dec = value & 0x10;
        c.spareBit = value & 0x20;
        c.indirect = value & 0x40;
        c.fromB = value & 0x80;
        break;
    case 0x1: c.bAdr = value; break;
    case 0x2:
        // Each half-write keeps the other byte, so the low and high halves may be written in
        // either order.
        c.aAdr = static_cast<uint16_t>((c.aAdr & 0xFF00) | value);
        if (dma_debug_enabled() && cfg_lo_budget.take()) {
            std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", n, 2, value, c.aAdr);
        }
        break;
    case 0x3:
        c.aAdr = static_cast<uint16_t>((c.aAdr & 0x00FF) | value << 8);
        if (dma_debug_enabled() && cfg_hi_budget.take()) {
            std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", n, 3, value, c.aAdr);
        }
        break;
    case 0x4:
        // Printed before the assignment so that "was" shows the previous bank.
        if (dma_debug_enabled() && cfg_bank_budget.take()) {
            std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", n, 4, value,
                         c.aBank, value, c.aAdr);
        }
        c.aBank = value;
        break;
    case 0x5: c.size = static_cast<uint16_t>((c.size & 0xFF00) | value); break;
    case 0x6: c.size = static_cast<uint16_t>((c.size & 0x00FF) | value << 8); break;
    case 0x7: c.indBank = value; break;
    case 0x8: c.hdmaAdr = static_cast<uint16_t>((c.hdmaAdr & 0xFF00) | value); break;
    case 0x9: c.hdmaAdr = static_cast<uint16_t>((c.hdmaAdr & 0x00FF) | value << 8); break;
    case 0xA: c.lineCount = value; break;
    case 0xB: case 0xF: c.spareByte = value; break;
    default: break;
    }
}

// 12 cycles once, plus 8 per channel and 8 per byte. For example, channels of 16 and 0 (65536)
// bytes cost 12 + 136 + 524296 = 524444.
uint64_t dma_general_cost(const Dma& dma, uint8_t channels) {
    uint64_t cost = 12;
    for (int n = 0; n < 8; ++n) {
        if (!(channels >> n & 1)) continue;
        uint64_t bytes = dma.channels[n].size ? dma.channels[n].size : 65536;
        cost += 8 + 8 * bytes;
    }
    return cost;
}

// Uses the same per-channel and per-byte cycles as dma_general_cost, so `elapsed` is the time at
// which channel n's first byte would move. Example: until 100, elapsed 20 gives a budget of 10
// bytes, and size becomes 10.
uint8_t dma_cut_for_hdma(Dma& dma, uint8_t channels) {
    const Machine& machine = *dma.machine;
    uint64_t elapsed = 12;
    for (int n = 0; n < 8; ++n) {
        const uint8_t bit = static_cast<uint8_t>(1 << n);
        if (!(channels & bit)) continue;
        DmaChannel& c = dma.channels[n];
        elapsed += 8;
        uint64_t bytes = c.size ? c.size : 65536;
        if (c.hdmaActive) {
            uint64_t until = c.hdmaEnded ? cycles_until_line(machine, 0) : uint64_t(kMasterCyclesPerLine - machine.h_pos);
            if (until == 0) until = kMasterCyclesPerFrame;
            const uint64_t budget = until > elapsed ? (until - elapsed) / 8 : 0;
            if (budget < bytes) {
                bytes = budget;
                if (budget == 0) channels &= static_cast<uint8_t>(~bit);
                else c.size = static_cast<uint16_t>(budget);
            }
        }
        // The shortened count is added, so later channels are reckoned to start earlier; a dropped
        // channel still counts its 8-cycle overhead.
        elapsed += 8 * bytes;
    }
    return channels;
}

void dma_start_general(Machine& machine, uint8_t channels) {
    Dma& dma = *machine.dma;
    report_rom_guard(dma, channels);
    if (dma_debug_enabled()) print_channel_setup(dma, channels);
    // Every channel's flag is rewritten, so channels outside `channels` end up disarmed.
    for (int n = 0; n < 8; ++n) dma.channels[n].dmaArmed = channels >> n & 1;
    dma.dmaBusy = channels != 0;
    if (!dma.dmaBusy) return;
    // Arming happens before the first byte moves, so transfer_byte sees is_armed from the start of
    // the transfer.
    arm_sdd1(dma, channels);
    // Channels run to completion one after the other, lowest first. The residual
    // counter only ever drains to zero between bytes, so a finished transfer leaves it at 0.
    for (int n = 0; n < 8; ++n) {
        while (dma.channels[n].dmaArmed) transfer_byte(dma, n);
    }
    dma.residual = 0;
    dma.dmaBusy = false;
}

void dma_state(StateStream& s, Dma& dma, size_t block_size) {
    // The start position lets the final pad fill the block out to exactly `block_size`.
    const size_t start = s.position();
    for (int n = 0; n < 8; ++n) {
        DmaChannel& c = dma.channels[n];
        uint8_t control = control_byte(c);
        s.u8(control);
        // On load, the packed control byte goes through the register write to restore mode and the
        // five flags it holds.
        if (s.loading()) dma_write_register(dma, static_cast<uint8_t>(n << 4), control);
        s.u8(c.bAdr);
        s.u16(c.aAdr);
        s.u8(c.aBank);
        s.u16(c.size);
        s.u8(c.indBank);
        s.u16(c.hdmaAdr);
        s.u8(c.lineCount);
        s.u8(c.spareByte);
        s.flag(c.dmaArmed);
        s.flag(c.hdmaActive);
        s.flag(c.hdmaXfer);
        s.flag(c.hdmaEnded);
        s.u8(c.unitPos);
        // Keeps each channel record at kDmaChannelStateSize (26) bytes, whatever the fields before
        // it used.
        s.pad(kDmaChannelStateSize - 17);
        // Masking keeps a loaded value inside the four entries of a kDmaPattern row.
        if (s.loading()) c.unitPos &= 3;
    }
    s.u32(dma.residual);
    s.flag(dma.dmaBusy);
    // The records take 8 * 26 = 208 bytes; this pads whatever of block_size the counter and flag
    // leave unused.
    s.pad(block_size - (s.position() - start));
    if (s.loading() && block_size == kDmaLegacyStateSize) dma.hdmaInitPending = 0;
}

// Accessors for hdmaInitPending, which dma_state neither saves nor loads.
uint8_t hdma_init_pending(const Dma& dma) { return dma.hdmaInitPending; }
void hdma_set_init_pending(Dma& dma, uint8_t value) { dma.hdmaInitPending = value; }
