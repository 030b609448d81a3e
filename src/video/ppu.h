#pragma once
// The PPU record: register image, VRAM, CGRAM, OAM and the frame write log.
// The functions below are what the bus calls; the rest of the PPU's interface
// lives with the record.
#include <cstdint>

struct Ppu;
struct Machine;

enum WriteSource : uint8_t { kSourceCpu = 0, kSourceDma = 1, kSourceHdma = 2, kSourceReplay = 3 };

Ppu* ppu_create(Machine* machine);
void ppu_destroy(Ppu* ppu);
void ppu_reset(Ppu& ppu);
uint8_t ppu_read_register(Ppu& ppu, uint8_t reg, uint8_t open_bus);
void ppu_write_register(Ppu& ppu, uint8_t reg, uint8_t value, WriteSource source);
void ppu_write_vram_word(Ppu& ppu, uint16_t value);
void ppu_latch_counters(Ppu& ppu);
// The beam left line 224: the frame's active area ended.
void ppu_active_area_ended(Ppu& ppu);
void ppu_set_pal(Ppu& ppu, bool pal);
void ppu_log_hdmaen(Ppu& ppu, uint16_t line, uint8_t value);
