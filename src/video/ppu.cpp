// The Ppu record's lifetime, reset and the hooks the beam and scheduler call.
#include "video/ppu.h"

#include <cstring>
#include <new>

#include "machine/machine.h"

void (*ppu_vram_written)(uint16_t word_address) = nullptr;

Ppu* ppu_create(Machine* machine) {
    // nothrow new returns null on allocation failure, which is passed on to the caller.
    Ppu* ppu = new (std::nothrow) Ppu();
    if (!ppu) return nullptr;
    ppu->machine = machine;
    ppu->layer_mask = 0xFF;
    ppu_reset(*ppu);
    // The newest PPU becomes the one the frame write log records.
    frame_write_log.ppu = ppu;
    return ppu;
}

void ppu_destroy(Ppu* ppu) {
    if (!ppu) return;
    // The log is detached first so that later log calls, which check log.ppu, do not touch freed
    // memory.
    if (frame_write_log.ppu == ppu) frame_write_log.ppu = nullptr;
    delete ppu;
}

void ppu_reset(Ppu& ppu) {
    uint32_t* output = ppu.output;
    int pitch = ppu.pitch;
    int render_flags = ppu.render_flags;
    bool pal = ppu.pal;
    uint8_t layer_mask = ppu.layer_mask;  // read once from the environment by the renderer
    Machine* machine = ppu.machine;
    // Everything is zeroed, video memories included, and only the saved host and machine fields
    // are put back.
    std::memset(static_cast<void*>(&ppu), 0, sizeof(Ppu));
    ppu.output = output;
    ppu.pitch = pitch;
    ppu.render_flags = render_flags;
    ppu.pal = pal;
    ppu.layer_mask = layer_mask;
    ppu.machine = machine;
    ppu.vram_step = 1;
}

void ppu_set_pal(Ppu& ppu, bool pal) { ppu.pal = pal; }

void ppu_latch_counters(Ppu& ppu) {
    if (ppu.machine) {
        // h_pos is divided by 4: an h_pos of 1364 latches 341.
        ppu.h_latch = static_cast<uint16_t>(ppu.machine->h_pos / 4);
        ppu.v_latch = ppu.machine->v_pos;
    }
    ppu.h_toggle = false;
    ppu.v_toggle = false;
    ppu.counters_latched = true;
}

void ppu_active_area_ended(Ppu& ppu) {
    if (frame_write_log.ppu == &ppu) log_flip();
}

void oam_frame_reload(Ppu& ppu) {
    // While bit 7 of INIDISP is set, the OAM address is left where it is.
    if (ppu.regs.inidisp & 0x80) return;
    ppu.oam_addr = ppu.regs.oam_addr_low;
    ppu.oam_high_table = ppu.regs.oam_addr_high & 1;
    ppu.oam_latch = false;
}

void ppu_state_loaded(Ppu& ppu) {
    ppu.brightness_built_for = -1;
    ppu.mosaic_built_for = -1;
}
