#pragma once
// DMA controller: the $4300-$437F channel registers, general DMA and HDMA.
#include <cstdint>

struct Dma;
struct Machine;

Dma* dma_create(Machine* machine);
void dma_destroy(Dma* dma);
void dma_reset(Dma& dma);
uint8_t dma_read_register(Dma& dma, uint8_t low);   // low = address & $7F
void dma_write_register(Dma& dma, uint8_t low, uint8_t value);
// $420B after the cost was charged: runs the channels to completion.
void dma_start_general(Machine& machine, uint8_t channels);
// $420C.
void hdma_set_enable(Dma& dma, uint8_t value);
void hdma_frame_start(Machine& machine);
void hdma_line_step(Machine& machine);
