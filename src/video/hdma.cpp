// HDMA: per-line table transfers into the B-bus.
#include "machine/bus.h"
#include "machine/machine.h"
#include "video/dma.h"
#include "video/ppu.h"

namespace {

// Tables and data in the B-bus or register windows read as 0, the machine bus's empty value.
inline uint8_t table_read(Machine& machine, uint8_t bank, uint16_t& offset) {
    uint8_t value =
        dma_a_bus_unreachable(bank, offset) ? 0 : bus_read(machine, static_cast<uint32_t>(bank) << 16 | offset);
    offset = static_cast<uint16_t>(offset + 1);
    return value;
}

// A count byte of 0 ends the channel for the frame; indirect entries then read a two-byte data
// address, low byte first.
void load_entry(Machine& machine, DmaChannel& c) {
    uint8_t count = table_read(machine, c.aBank, c.hdmaAdr);
    c.lineCount = count;
    c.hdmaEnded = count == 0;
    if (c.indirect && count != 0) {
        uint8_t low = table_read(machine, c.aBank, c.hdmaAdr);
        uint8_t high = table_read(machine, c.aBank, c.hdmaAdr);
        c.size = static_cast<uint16_t>(low | high << 8);
    }
    c.hdmaXfer = !c.hdmaEnded;
}

void restart_table(Machine& machine, DmaChannel& c) {
    c.hdmaAdr = c.aAdr;
    load_entry(machine, c);
    c.unitPos = 0;
}

void transfer_unit(Machine& machine, DmaChannel& c) {
    // The PPU sees these writes as HDMA; afterwards the source goes back to CPU.
    ppu_write_source = kSourceHdma;
    for (int j = 0; j < kHdmaUnitBytes[c.mode]; ++j) {
        // Indirect channels advance their data address in `size`, leaving the table pointer on the
        // next entry.
        uint8_t value = c.indirect ? table_read(machine, c.indBank, c.size) : table_read(machine, c.aBank, c.hdmaAdr);
        bbus_write(machine, static_cast<uint8_t>(c.bAdr + kDmaPattern[c.mode][j]), value, kSourceHdma);
    }
    ppu_write_source = kSourceCpu;
}

}  // namespace

void hdma_set_enable(Dma& dma, uint8_t value) {
    for (int n = 0; n < 8; ++n) {
        bool on = value >> n & 1;
        uint8_t bit = static_cast<uint8_t>(1 << n);
        if (!on) {
            dma.hdmaInitPending &= static_cast<uint8_t>(~bit);
        } else if (!dma.channels[n].hdmaActive) {
            dma.hdmaInitPending |= bit;
        }
        dma.channels[n].hdmaActive = on;
    }
}

void hdma_frame_start(Machine& machine) {
    Dma& dma = *machine.dma;
    for (int n = 0; n < 8; ++n) {
        DmaChannel& c = dma.channels[n];
        if (!c.hdmaActive) continue;
        dma.hdmaInitPending &= static_cast<uint8_t>(~(1 << n));
        restart_table(machine, c);
    }
}

// Count 0x03 transfers on its first line only and loads the next entry after three lines; count
// 0x83 keeps bit 7 set, so it transfers on each of its three lines.
void hdma_line_step(Machine& machine) {
    Dma& dma = *machine.dma;
    for (int n = 0; n < 8; ++n) {
        DmaChannel& c = dma.channels[n];
        if (!c.hdmaActive) continue;
        uint8_t bit = static_cast<uint8_t>(1 << n);
        if (dma.hdmaInitPending & bit) {
            // Switched on mid-frame: the table starts now, the first transfer comes a line later.
            dma.hdmaInitPending &= static_cast<uint8_t>(~bit);
            restart_table(machine, c);
            continue;
        }
        if (c.hdmaEnded) continue;
        if (c.hdmaXfer) transfer_unit(machine, c);
        c.lineCount = static_cast<uint8_t>(c.lineCount - 1);
        c.hdmaXfer = c.lineCount & 0x80;
        if ((c.lineCount & 0x7F) == 0) load_entry(machine, c);
    }
}

void hdma_first_line_preview(Machine& machine) {
    Dma& dma = *machine.dma;
    for (DmaChannel& c : dma.channels) {
        if (!c.hdmaActive || c.hdmaEnded || !c.hdmaXfer) continue;
        // The channel is restored afterwards, so table position and counters are untouched, but
        // the B-bus writes really happen.
        DmaChannel saved = c;
        transfer_unit(machine, c);
        c = saved;
    }
}
