#pragma once
// The title's compiled bodies and its program module "main".
#include "guest/module_registry.h"

struct GuestCpu;

// $00:8678, the interrupt vector's RTI, one body per width mode.
int I_IRQ_M0X0(GuestCpu& cpu);
int I_IRQ_M0X1(GuestCpu& cpu);
int I_IRQ_M1X0(GuestCpu& cpu);
int I_IRQ_M1X1(GuestCpu& cpu);

extern const ProgramModule main_program_module;
