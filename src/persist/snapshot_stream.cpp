#include "persist/snapshot_stream.h"

#include <cstring>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_state.h"
#include "audio/apu_sync.h"
#include "gen/game_info.h"
#include "guest/bridge.h"
#include "guest/guest_cpu.h"
#include "guest/scheduler.h"
#include "machine/bus.h"
#include "machine/cartridge.h"
#include "machine/cpu_registers.h"
#include "machine/machine.h"
#include "persist/state_stream.h"
#include "video/dma.h"
#include "video/ppu.h"

namespace {

// Bit 0 of the machine byte: the exact-resumption block follows it.
constexpr uint8_t kMachineFlagExact = 0x01;

// Offset of the DMA block from the start of the stream.
constexpr size_t kDmaBlockOffset = kStreamHeaderSize + kCpuRegsStateSize + kApuUnitStateSize + kDspStateSize +
                                   kSpcStateSize;

// A block the file's version lacks loads as zeros, through its own routine.
template <class Block>
void load_zeros(size_t size, Block block) {
    static const uint8_t zeros[kBusLatchStateSize] = {};
    StateStream zero = StateStream::memory_reader(zeros, size);
    block(zero);
}

// The SuperFX block came with version 9: an older file's GSU loads as zeros.
void superfx_block(StateStream& s, Cartridge& cart, uint32_t version) {
    if (version >= 9) {
        cart_superfx_state(cart, s);
        return;
    }
    if (!s.loading()) return;
    StateStream counter = StateStream::memory_writer(nullptr, 0);
    cart_superfx_state(cart, counter);
    if (counter.position() == 0) return;
    const std::vector<uint8_t> zeros(counter.position());
    StateStream zero = StateStream::memory_reader(zeros.data(), zeros.size());
    cart_superfx_state(cart, zero);
}

void cartridge_ram_block(StateStream& s, Cartridge& cart) {
    if (cart.sram) s.transfer(cart.sram, cart.sram_size);
}

void io_block(StateStream& s, Machine& m, bool legacy) {
    if (!legacy || s.saving()) {
        io_register_state(s, m);
        return;
    }
    uint8_t widened[kIoStateSize] = {};
    s.transfer(widened, kIoLegacyStateSize);
    if (!s.ok()) return;
    StateStream reader = StateStream::memory_reader(widened, sizeof widened);
    io_register_state(reader, m);
}

void guest_clock_block(StateStream& s) {
    ApuGuestClock clock = apu_guest_clock();
    apu_guest_clock_state(s, clock, false);
    if (s.loading() && s.ok()) apu_set_guest_clock(clock);
}

// What a continuation needs beyond the machine's memories and registers: the
// CPU as it stood, where the main thread resumes, and every clock and queue
// that follows the guest's time.
void resumption_block(StateStream& s, Machine& m) {
    s.tag("RSM1");
    if (!m.cpu) {
        s.fail();
        return;
    }
    guest_cpu_state(s, *m.cpu);
    scheduler_state(s);
    s.i64(m.master_clock);
    s.flag(bus_fastrom);
    bridge_state(s);
    apu_sync_state(s, *m.apu);
    guest_clock_block(s);
    s.u8(m.dma->hdmaInitPending);
    ppu_access_state(s, *m.ppu);
    frame_write_log_state(s, *m.ppu);
}

void title_block(StateStream& s) {
    const GameInfo* info = scheduler_game_info();
    if (!info || !info->state_extra) return;
    if (s.saving() || s.remaining() > 0) info->state_extra(s);
}

}  // namespace

const char* state_magic(const Cartridge& cart) {
    return cart.board_type == kBoardDsp1 || cart.board_type == kBoardDsp1HiRom ? "SLP1" : "SLTR";
}

bool machine_blocks(StateStream& s, Machine& m, const StreamLayout& layout) {
    const uint32_t version = state_format_version();
    cpu_regs_state(s, m);
    apu_unit_state(s, *m.apu);
    dsp_state(s, *m.apu, layout.keep_ring);
    spc_state(s, *m.apu);
    dma_state(s, *m.dma, layout.legacy_dma ? kDmaLegacyStateSize : kDmaStateSize);
    ppu_state(s, *m.ppu);
    cartridge_ram_block(s, *m.cart);
    // Each chip's block is empty on boards without it.
    superfx_block(s, *m.cart, version);
    cart_cx4_state(*m.cart, s);
    cart_dsp1_state(*m.cart, s);
    cart_sdd1_state(*m.cart, s);
    cart_sa1_state(*m.cart, s);
    io_block(s, m, layout.legacy_dma);
    wram_state(s, m);
    wram_port_state(s, m);
    if (version >= 7) bus_latch_state(s, m);
    else if (s.loading()) load_zeros(kBusLatchStateSize, [&](StateStream& z) { bus_latch_state(z, m); });
    // Controllers missing from an older file stay plugged in as after a reset.
    if (version >= 8) controller_port_state(s, m);
    else if (s.loading()) reset_ports(m);
    uint8_t machine_flags = kMachineFlagExact;
    if (version >= 10) s.u8(machine_flags);
    else machine_flags = 0;
    const bool exact = (machine_flags & kMachineFlagExact) != 0;
    if (exact) resumption_block(s, m);
    title_block(s);
    return exact;
}

bool stream_has_legacy_dma(const uint8_t* stream, size_t length, uint32_t version) {
    if (version > 7) return false;
    StateStream probe = StateStream::memory_reader(stream, length);
    probe.pad(kDmaBlockOffset);
    char tag[4];
    return probe.peek(kDmaLegacyStateSize, tag, sizeof tag) && std::memcmp(tag, "PPU0", 4) == 0;
}
